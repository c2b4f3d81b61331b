// The database file as the reader sees it: a position, positional reads and
// three operations (seek, read bytes, read a text), over a host file or over
// bytes in memory. The reader code is the same for both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace ostrand {

// Records and every text that a 3-byte offset names must lie below this
// position; only the index (named by the header's 4-byte offsets) may lie above.
inline constexpr std::uint32_t kOffsetLimit = 1u << 24;

enum class SeekOrigin { Start, Current };

// Whether a host file is read through the block cache. Without it, every read
// is one positional read of just the bytes asked for (texts in small chunks):
// the baseline that the benchmarks measure the cache against, and a second
// path that the fuzzers compare with the first.
enum class BlockCache { kOn, kOff };

struct DbFile {
  static constexpr std::size_t kBlockSize = 4096;
  static constexpr std::size_t kBlockCount = 16;
  struct Block {
    std::int64_t index = -1;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
    unsigned char data[kBlockSize];
  };

  ByteSource source;
  std::int64_t position = 0;
  // Counts SeekFile, ReadFileBytes and ReadFileText calls, so that tests can
  // bound the work one lookup does on a damaged file.
  std::uint64_t operations = 0;
  // Host files are read in whole blocks, so that the many small reads of one
  // lookup (most of them near each other) cost few system calls.
  std::unique_ptr<std::array<Block, kBlockCount>> blocks;
  std::uint64_t useClock = 0;
  // Chosen where the file is opened (OpenFileForReading).
  BlockCache cache = BlockCache::kOn;

  DbFile() = default;
  DbFile(DbFile&& other) noexcept;
  DbFile& operator=(DbFile&& other) noexcept;
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;
  ~DbFile();

  bool IsOpen() const { return source.bytes != nullptr || source.readAt != nullptr; }
};

// Opens a host file read-only (others may keep reading and writing it).
// The result is not open when the path is empty or the file cannot be opened;
// `error`, when given, then receives the reason.
DbFile OpenFileForReading(const std::string& path, std::string* error = nullptr,
                          BlockCache cache = BlockCache::kOn);

// A file over bytes that the caller keeps alive for as long as the file is used.
DbFile OpenMemoryFile(const unsigned char* data, std::size_t size);

// Closes the file; closing a closed file does nothing.
void CloseFile(DbFile& file);

// Moves the position; a move that would make it negative is refused and
// leaves the position where it was. Past the end is allowed.
inline void SeekFile(DbFile& file, SeekOrigin origin, std::int32_t distance) {
  ++file.operations;
  const std::int64_t target = (origin == SeekOrigin::Start ? 0 : file.position) + distance;
  if (target >= 0)
    file.position = target;
}

int ReadFileBytesFromHost(DbFile& file, unsigned char* out, int n);

// Copies up to n bytes from the position and advances by the number copied;
// fewer at the end of the file.
inline int ReadFileBytes(DbFile& file, unsigned char* out, int n) {
  if (file.source.bytes == nullptr)
    return ReadFileBytesFromHost(file, out, n);
  // In memory, the hot path of every lookup: a few bytes copied in place.
  ++file.operations;
  const auto pos = static_cast<std::uint64_t>(file.position);
  if (pos >= file.source.size || n <= 0)
    return 0;
  const std::uint64_t left = file.source.size - pos;
  const int take = static_cast<std::uint64_t>(n) < left ? n : static_cast<int>(left);
  const unsigned char* from = file.source.bytes + pos;
  for (int i = 0; i < take; ++i)
    out[i] = from[i];
  file.position += take;
  return take;
}

// The bytes from the position up to the first 0x00 or 0x1A or the end of the
// file. A byte of 0x80 or more takes the byte after it along as one
// character, unless that byte is 0x00: then the text ends before the pair.
std::string ReadFileText(DbFile& file);

// Reads the whole of a host file into memory (the command line's fast path).
bool ReadWholeFile(const std::string& path, std::string& content, std::string* error = nullptr);

// What the reader can reach of a database file, in memory at the file's own
// positions: the first kOffsetLimit bytes, where every record and every text
// that an offset names lies, and the index that the header names. Bytes
// between them are no copy of the file: they read as zero (and cost no
// memory until touched), so a file of any size costs what its database needs.
struct DatabaseCopy {
  struct Free {
    void operator()(unsigned char* p) const;
  };
  std::unique_ptr<unsigned char, Free> bytes;
  std::size_t size = 0;        // bytes in the copy
  std::uint64_t fileSize = 0;  // bytes in the file
  std::string_view View() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
};

// False, with the reason in `error`, when the file cannot be read or there is
// no memory for the copy; the file can then still be read where it lies.
bool CopyDatabase(const std::string& path, DatabaseCopy& copy, std::string* error = nullptr);

// Copies the database at path and points `file` at the copy; leaves both as
// they were when the copy cannot be made, so that reading goes on in place.
bool OpenDatabaseCopy(const std::string& path, DatabaseCopy& copy, DbFile& file);

}  // namespace ostrand
