/*
 * DbFile reads a database either from bytes in memory or through a host source's readAt callback.
 * ViewAt hands out the contiguous bytes at a position: straight from memory, from a block in a
 * small least-recently-used cache, or with the cache off from a fresh 64-byte scratch read.
 * ReadFileBytesFromHost and ReadFileText build on it, advance file.position and count one
 * operation per call. ReadWholeFile and CopyDatabase pull a host file into memory, and
 * OpenDatabaseCopy then reads that copy as a memory file.
 */
#include "ipdb/db_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace ostrand {

namespace {

// Bytes available without another host read; a length of 0 means nothing is there.
struct View {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
};

// The contiguous bytes that can be had from pos on: to the end of the memory,
// or to the end of the cached block that holds pos. Empty at or past the end.
View ViewAt(DbFile& file, std::int64_t pos) {
  // A negative position yields an empty view, so every read there returns nothing.
  if (pos < 0)
    return {};
  const auto upos = static_cast<std::uint64_t>(pos);
  if (file.source.bytes != nullptr) {
    if (upos >= file.source.size)
      return {};
    return {file.source.bytes + upos, static_cast<std::size_t>(file.source.size - upos)};
  }
  if (file.source.readAt == nullptr)
    return {};
  // The block array is created on the first host read; memory files never allocate it.
  if (!file.blocks)
    file.blocks = std::make_unique_for_overwrite<std::array<DbFile::Block, DbFile::kBlockCount>>();
  if (file.cache == BlockCache::kOff) {
    constexpr std::size_t kTextChunk = 64;
    DbFile::Block& scratch = (*file.blocks)[0];
    // Index -1 keeps the scratch read from ever matching a cached block's index.
    scratch.index = -1;
    scratch.length = file.source.readAt(file.source.context, upos, scratch.data, kTextChunk);
    return {scratch.data, scratch.length};
  }
  // The position splits as index * kBlockSize + offset; a whole block is fetched and the offset
  // selects within it.
  const auto index = static_cast<std::int64_t>(upos / DbFile::kBlockSize);
  const auto offset = static_cast<std::size_t>(upos % DbFile::kBlockSize);
  DbFile::Block* slot = nullptr;
  for (auto& block : *file.blocks) {
    if (block.index == index) {
      slot = &block;
      break;
    }
  }
  if (slot == nullptr) {
    // On a miss the block with the smallest lastUse, the least recently used one, is replaced. A
    // short read at the end of the file leaves its length below kBlockSize.
    slot = &*std::min_element(file.blocks->begin(), file.blocks->end(),
                              [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
    slot->index = index;
    slot->length = file.source.readAt(file.source.context,
                                      static_cast<std::uint64_t>(index) * DbFile::kBlockSize,
                                      slot->data, DbFile::kBlockSize);
  }
  // Every access stamps the block with a rising clock, which keeps the eviction order current.
  slot->lastUse = ++file.useClock;
  if (offset >= slot->length)
    return {};
  return {slot->data + offset, slot->length - offset};
}

}  // namespace

// Emptying other's source means only this object's destructor closes the host handle.
DbFile::DbFile(DbFile&& other) noexcept
    : source(std::exchange(other.source, {})),
      position(other.position),
      operations(other.operations),
      blocks(std::move(other.blocks)),
      useClock(other.useClock),
      cache(other.cache) {}

DbFile& DbFile::operator=(DbFile&& other) noexcept {
  if (this != &other) {
    // The current source is closed before the other's is taken, so its handle is released.
    CloseFile(*this);
    source = std::exchange(other.source, {});
    position = other.position;
    operations = other.operations;
    blocks = std::move(other.blocks);
    useClock = other.useClock;
    cache = other.cache;
  }
  return *this;
}

DbFile::~DbFile() {
  CloseFile(*this);
}

DbFile OpenFileForReading(const std::string& path, std::string* error, BlockCache cache) {
  DbFile file;
  file.cache = cache;
  // An empty path returns an unopened file without asking the host.
  if (path.empty()) {
    if (error != nullptr)
      *error = "empty path";
    return file;
  }
  OpenHostFile(path, file.source, error);
  return file;
}

DbFile OpenMemoryFile(const unsigned char* data, std::size_t size) {
  static const unsigned char kNothing = 0;
  DbFile file;
  // Null data maps to a static byte with size 0, so the memory branch still applies and each read
  // finds end of file.
  file.source.bytes = data != nullptr ? data : &kNothing;
  file.source.size = data != nullptr ? size : 0;
  return file;
}

void CloseFile(DbFile& file) {
  if (file.source.close != nullptr)
    file.source.close(file.source.context);
  // Clearing the source makes a second CloseFile, for example from the destructor after an
  // explicit close, find no close callback.
  file.source = {};
  file.blocks.reset();
}

int ReadFileBytesFromHost(DbFile& file, unsigned char* out, int n) {
  ++file.operations;
  if (file.cache == BlockCache::kOff) {
    // Without the cache, one readAt goes straight into out, and the host's short count is returned
    // as is.
    if (file.position < 0 || n <= 0 || file.source.readAt == nullptr)
      return 0;
    const std::size_t got =
        file.source.readAt(file.source.context, static_cast<std::uint64_t>(file.position), out,
                           static_cast<std::size_t>(n));
    file.position += static_cast<std::int64_t>(got);
    return static_cast<int>(got);
  }
  int copied = 0;
  // Views are copied until n bytes are in or the file ends. For example, with 6 bytes left in the
  // current block and n = 10, 6 are copied, the next block is loaded, and 4 more follow.
  while (copied < n) {
    const View view = ViewAt(file, file.position);
    if (view.length == 0)
      break;
    const auto take = std::min<std::size_t>(view.length, static_cast<std::size_t>(n - copied));
    std::memcpy(out + copied, view.data, take);
    copied += static_cast<int>(take);
    file.position += static_cast<std::int64_t>(take);
  }
  return copied;
}

std::string ReadFileText(DbFile& file) {
  // A byte of 0x80 or above leads a pair, and the next byte is taken as its trail whatever its
  // value, so 0x1A inside a pair does not end the text. Outside a pair, 0x00 or 0x1A ends it.
  ++file.operations;
  std::string text;
  bool awaitingTrail = false;  // the last byte taken leads a double-byte character
  for (;;) {
    const View view = ViewAt(file, file.position);
    if (view.length == 0)
      break;  // end of file ends the text, a lone lead byte included
    std::size_t i = 0;
    bool ended = false;
    for (; i < view.length; ++i) {
      const unsigned char b = view.data[i];
      if (awaitingTrail) {
        if (b == 0x00) {
          text.append(reinterpret_cast<const char*>(view.data), i);
          // The lead byte is always the text's last character at this point, even when it came
          // from the previous view, so a pair split across blocks is dropped whole.
          text.pop_back();  // the lead byte goes too: the text ends before the pair
          ended = true;
          break;
        }
        awaitingTrail = false;
        continue;
      }
      if (b == 0x00 || b == 0x1A) {
        text.append(reinterpret_cast<const char*>(view.data), i);
        ended = true;
        break;
      }
      if (b >= 0x80)
        awaitingTrail = true;
    }
    if (ended) {
      // The position stops on the terminator, not past it.
      file.position += static_cast<std::int64_t>(i);
      break;
    }
    // No terminator in this view, so all of it is kept and the next view continues; awaitingTrail
    // carries across.
    text.append(reinterpret_cast<const char*>(view.data), view.length);
    file.position += static_cast<std::int64_t>(view.length);
  }
  return text;
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string* error) {
  DbFile file = OpenFileForReading(path, error);
  if (!file.IsOpen())
    return false;
  try {
    // Sized from the host's answer at open (one byte more shows a file that
    // grew meanwhile), so the content is neither copied on growth nor read in
    // more system calls than it takes.
    content.resize(file.source.size > 0 ? static_cast<std::size_t>(file.source.size) + 1 : 1 << 20);
    std::size_t pos = 0;
    for (;;) {
      if (pos == content.size())
        content.resize(content.size() * 2);
      const std::size_t got = file.source.readAt(
          file.source.context, pos, reinterpret_cast<unsigned char*>(content.data()) + pos,
          content.size() - pos);
      if (got == 0)
        break;
      pos += got;
    }
    // Trimmed to the bytes actually read; a readAt of 0 ends the loop.
    content.resize(pos);
  } catch (const std::bad_alloc&) {
    content = std::string();
    if (error != nullptr)
      *error = "out of memory";
    return false;
  }
  return true;
}

void DatabaseCopy::Free::operator()(unsigned char* p) const {
  std::free(p);
}

bool CopyDatabase(const std::string& path, DatabaseCopy& copy, std::string* error) {
  // Reset first, so a failure leaves an empty copy.
  copy = DatabaseCopy();
  DbFile file = OpenFileForReading(path, error);
  if (!file.IsOpen())
    return false;
  const ByteSource& source = file.source;
  copy.fileSize = source.size;
  unsigned char header[8];
  const std::size_t headerBytes = source.readAt(source.context, 0, header, sizeof header);
  auto le32 = [&](int at) {
    return static_cast<std::int32_t>(
        std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
        std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24);
  };
  // The index lies where the header's 4-byte offsets say, anywhere in the
  // first 2 GiB; records and texts lie where 3-byte offsets reach.
  const std::uint64_t head = std::min<std::uint64_t>(source.size, kOffsetLimit);
  std::uint64_t indexFrom = head;
  std::uint64_t indexTo = head;
  // The header holds two little-endian offsets, used only if non-negative and ordered. For
  // example, 1000 and 1070 give an index from 1000 to 1077, taking the last 7-byte entry whole,
  // clipped to the file size.
  if (headerBytes == sizeof header && le32(0) >= 0 && le32(0) <= le32(4)) {
    indexFrom = std::min<std::uint64_t>(static_cast<std::uint64_t>(le32(0)), source.size);
    indexTo = std::min<std::uint64_t>(static_cast<std::uint64_t>(le32(4)) + 7, source.size);
  }
  const std::uint64_t size = std::max(head, indexTo);
  // calloc: the pages between the two parts are never touched.
  auto* bytes = static_cast<unsigned char*>(std::calloc(size > 0 ? size : 1, 1));
  if (bytes == nullptr) {
    if (error != nullptr)
      *error = "out of memory";
    return false;
  }
  copy.bytes.reset(bytes);
  copy.size = static_cast<std::size_t>(size);
  // A file cut short meanwhile ends the copy where its bytes end.
  auto read = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t got =
          source.readAt(source.context, from, bytes + from, static_cast<std::size_t>(to - from));
      if (got == 0) {
        copy.size = static_cast<std::size_t>(from);
        return false;
      }
      from += got;
    }
    return true;
  };
  // An index starting inside the head is covered by one read of the whole buffer; otherwise the
  // head and index are read apart and the gap stays zero.
  if (indexFrom <= head)
    read(0, size);
  else if (read(0, head))
    read(indexFrom, indexTo);
  // A shortened file still returns true, with copy.size marking where the bytes ended.
  return true;
}

// copy and file change only on success, and file points into copy's bytes, so copy must outlive
// it.
bool OpenDatabaseCopy(const std::string& path, DatabaseCopy& copy, DbFile& file) {
  DatabaseCopy made;
  if (!CopyDatabase(path, made))
    return false;
  copy = std::move(made);
  file = OpenMemoryFile(copy.bytes.get(), copy.size);
  return true;
}

}  // namespace ostrand
