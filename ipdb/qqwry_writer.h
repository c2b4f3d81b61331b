// Writes QQWry.dat files: byte by byte (QqwryWriter, which tests use to lay out
// every record form and every kind of damage exactly), or a whole table of
// ranges in the layout the window reads (BuildDatabase).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipdb/db_file.h"
#include "ipdb/progress.h"

namespace ostrand {

// Little-endian bytes of a value, the database's byte order.
std::string Le32(std::uint32_t value);
std::string Le24(std::uint32_t value);

class QqwryWriter {
 public:
  QqwryWriter();

  // Position of the next byte written.
  std::int32_t Here() const { return static_cast<std::int32_t>(bytes_.size()); }

  std::int32_t Raw(std::string_view bytes);
  // The text and its terminator (0x00 unless given).
  std::int32_t Text(std::string_view gbk, char terminator = '\0');
  // A marker byte (0x01 or 0x02) and a 3-byte offset.
  std::int32_t Redirect(unsigned char marker, std::int32_t target);
  // The 4-byte end address of a location record; its location data follow.
  std::int32_t RecordStart(std::uint32_t endIp);
  // A whole record with its two texts stored directly.
  std::int32_t DirectRecord(std::uint32_t endIp, std::string_view country, std::string_view area);

  // One index entry; entries are written in the order they are added.
  void Range(std::uint32_t startIp, std::int32_t recordOffset);

  // Appends the index, fills in the header and hands the bytes over; the
  // writer is empty afterwards.
  std::string Finish();

 private:
  std::string bytes_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> index_;
};

// One address range and its two texts, as numbers into LocationTable::texts.
struct LocationRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t country = 0;
  std::uint32_t area = 0;
};

// Ranges in ascending order, without overlaps; texts are GBK. Text 0 is the
// empty text. Addresses that no range holds are gaps, which the reader
// answers with the empty text.
struct LocationTable {
  std::vector<std::string> texts{std::string()};
  std::vector<LocationRange> ranges;
};

// A table as a reader fills it, with what it needs at least below the
// offset limit once BuildDatabase has laid it out: the header, each range's
// 4-byte end address, each distinct text once with its terminator. A reader
// can stop as soon as that passes kOffsetLimit, long before it has read all
// its input. Texts are numbered by their content as BuildDatabase numbers
// them (two texts that became the same with "?" are one), and ranges counted
// as it joins them, so that the bound never exceeds what a build takes.
class TableFiller {
 public:
  explicit TableFiller(LocationTable& table) : table_(table) {}

  // The number of a GBK text, added to the table when it is new.
  std::uint32_t Text(std::string gbk);
  // Appends a range (ranges ascend); one that joins the range before it, as
  // BuildDatabase will join it, adds nothing to the bound.
  void Range(const LocationRange& range);
  // The range before extends to `end`.
  void Extend(std::uint32_t end) { table_.ranges.back().end = end; }

  std::uint64_t LeastBytes() const { return leastBytes_; }
  bool Fits() const { return leastBytes_ <= kOffsetLimit; }
  // Why the table cannot become a database, for when it does not fit.
  std::string TooLarge() const;

 private:
  LocationTable& table_;
  // Texts that hold "?": the only ones that another text can become.
  std::unordered_map<std::string, std::uint32_t> withQuestionMarks_;
  std::uint64_t leastBytes_ = 8;
};

// Why the reader could not give this text back as it is stored, or null when
// it can: a 0x00 or 0x1A byte ends a text early, and a first byte of 0x01 or
// 0x02 is taken for a redirect.
const char* UnstorableTextReason(std::string_view gbk);

struct BuildResult {
  bool ok = false;
  std::string error;              // when not ok
  std::string bytes;              // the database, when ok
  std::size_t ranges = 0;         // index records written
  std::size_t distinctTexts = 0;  // non-empty texts, each stored once
  std::uint64_t dataBytes = 0;    // header, records and texts: what must fit below the limit
};

// Lays the table out as a database. Adjacent ranges with the same texts
// become one range and a range with both texts empty is left out. Every text
// is stored once, inside the first record that uses it, and later records
// point at it; a later record with the same two texts as an earlier one is
// one redirect to that record's location data. Fails, with no bytes, when
// the ranges are not ascending, a text cannot be stored, there is no range
// to write, or the records and texts do not fit below offsetLimit.
BuildResult BuildDatabase(const LocationTable& table, std::uint32_t offsetLimit = kOffsetLimit,
                          const ProgressFn& progress = {});

}  // namespace ostrand
