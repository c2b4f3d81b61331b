// Files the tools write: a new file written beside the one it replaces and
// renamed over it, so that the path holds either its old content or all of
// the new one. One implementation per system (platform/<system>/replace.cpp);
// every file the programs write goes through here.
//
// The temporary lives in the same folder as the target (the followed link's
// target, when the target is a link), because only a rename within one file
// system is atomic. Its name is the target's file name, a random part and
// ".partial"; it is created exclusively and never through a link, so nothing
// planted at a name that someone could predict is written through or
// replaced. A target whose folder is missing or is no folder is an error.
//
// Paths are as the system's file functions take them (GBK on Windows, the
// bytes given on Linux); messages name the path and give the system's reason.
//
// Interruption: the first BeginFileReplacement installs, for the rest of the
// process, a handler of SIGINT, SIGTERM and SIGHUP (on Windows, of Ctrl-C,
// Ctrl-Break and the console's closing) that removes every temporary still
// open and then lets the signal end the process as it would have. A signal
// the process ignores stays ignored; a handler installed before is called
// after the temporaries are removed. Commands need not do anything for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrand {

// A new file being written beside the file it will replace.
struct PendingFile {
  std::string target;         // the path that the commit replaces (a followed link's target)
  std::string temporary;      // the temporary's own path
  std::intptr_t handle = -1;  // the system's descriptor or HANDLE; -1 when none is open
};

// Creates a temporary beside target: exclusively, under a random name, following no link. Refuses
// a target that exists and is not a regular file. A symlink to a regular file is followed: the file
// it names is replaced, and *note (when given) says so. False with a message in error otherwise.
// The replaced file's permissions carry over to the new one.
bool BeginFileReplacement(const std::string& target, PendingFile& file, std::string& error,
                          std::string* note = nullptr);

// Appends size bytes to the temporary. False with a message in error; the
// caller then abandons the replacement.
bool WritePendingFile(PendingFile& file, const void* data, std::size_t size, std::string& error);

// Flushes the temporary to disk, closes it and renames it over the target (the rename itself made
// durable too); the last commit of several writers wins with a whole file. The target is checked
// again first: if something other than a regular file has appeared there meanwhile, nothing is
// replaced. On failure the temporary is removed and the target is as it was.
bool CommitFileReplacement(PendingFile& file, std::string& error);

// Closes and removes the temporary; harmless after a commit or when nothing was begun.
void AbandonFileReplacement(PendingFile& file);

// The whole in one: bytes become target's new content, or nothing changes.
bool ReplaceFileContents(const std::string& target, std::string_view bytes, std::string& error,
                         std::string* note = nullptr);

}  // namespace ostrand
