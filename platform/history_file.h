// The file where `ostrand-cli record` keeps the host's connections, and the
// hold that the recorder takes on it. The file holds every user's process
// history: only its owner may read it. One implementation per system
// (platform/linux/, platform/win32/, platform/fake/).
#pragma once

#include <cstdint>
#include <string>

namespace ostrand {

// $XDG_STATE_HOME/ostrand/history.sqlite, else
// ~/.local/state/ostrand/history.sqlite; the empty text where this system
// gives none.
std::string DefaultHistoryPath();

enum class HistoryFileProblem : std::uint8_t {
  kNone,
  kSystem,        // the system refused; `error` says why
  kUnsupported,   // this system keeps no history yet
  kSymbolicLink,  // the path, or its -wal or -shm, is a symbolic link
  kNotRegular,    // a folder, a device, a socket...
  kOtherOwner,    // the file or its folder belongs to another user
  kHardLinked,    // the file has other names besides this path
  kOpenFolder,    // users other than the owner may write into its folder
  kInUse,         // another process holds it (a second recorder)
};

struct HistoryFileHold {
  std::intptr_t handle = -1;  // held for as long as this is
};

// Readies the history file for one writer: makes its folder (0700) when it is
// missing, creates the file (0600) when it is missing, refuses a path that is
// a symbolic link or anything but a regular file of this user's with no other
// names, in a folder that only its owner may write to, and takes an exclusive
// hold that another process asking the same is refused. From here on every
// file this process creates is private to its user (the -wal and -shm that
// SQLite makes beside it). `error` is the system's code for kSystem.
HistoryFileProblem HoldHistoryFile(const std::string& path, HistoryFileHold& hold,
                                   std::int32_t& error);

// Lets the hold go; harmless on one that is not held.
void ReleaseHistoryFile(HistoryFileHold& hold);

}  // namespace ostrand
