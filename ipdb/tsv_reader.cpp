/*
 * Turns the tab-separated dump back into a LocationTable. TsvReader checks each line's fields,
 * addresses, order and texts and hands each good range to a TableFiller, which keeps the byte
 * bound that Fits tests after every line. ReadLines cuts a buffer into lines and reports progress;
 * ReadRangesTsv gives it the whole text, while ReadRangesTsvFile gives it block by block and
 * carries a line cut by a block's end over in `pending`. Conclude runs last: any bad line, or no
 * range with a text, empties the table.
 */
#include "ipdb/tsv_reader.h"

#include <optional>
#include <vector>
#include <unordered_map>

#include "ipdb/db_file.h"
#include "ipdb/gbk_text.h"
#include "ipdb/numbers.h"
#include "platform/visible_text.h"

namespace ostrand {

namespace {

// Where the first byte lies that starts no valid UTF-8 sequence (overlong
// forms and surrogates included), or npos.
std::size_t FirstInvalidUtf8(std::string_view s) {
  // DecodeUtf8 gives 0 for a byte that starts no valid sequence; that byte's position is the
  // answer, so "a" followed by 0xC0 0x80 gives 1.
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t length = DecodeUtf8(s, i, codePoint);
    if (length == 0)
      return i;
    i += length;
  }
  return std::string_view::npos;
}

class TsvReader {
 public:
  // The filler writes into out.table, so `out` must outlive the reader.
  explicit TsvReader(TsvTable& out) : out_(out), filler_(out.table) {}

  void Line(std::size_t number, std::string_view line);
  // False once the ranges read cannot fit in a database (reported): the
  // rest need not be read.
  bool Fits(std::size_t number);

 private:
  void Bad(std::size_t number, const std::string& what) {
    // Only the first kBadLinesDescribed lines get a message; every bad line is counted.
    if (out_.errors.size() < kBadLinesDescribed)
      out_.errors.push_back("line " + std::to_string(number) + ": " + what);
    ++out_.badLines;
  }
  // The GBK text number of one escaped UTF-8 field, or nullopt (reported).
  std::optional<std::uint32_t> Text(std::size_t number, const char* name, std::string_view field);

  TsvTable& out_;
  TableFiller filler_;
  // UTF-8 texts to their numbers, seeded with the empty text as number 0, as LocationTable holds
  // it, so an empty field never reaches the filler.
  std::unordered_map<std::string, std::uint32_t> numbers_{{std::string(), 0}};
  // The end of the last line whose addresses passed, even when its texts were bad, so that order
  // is still checked against it.
  std::optional<std::uint32_t> previousEnd_;
  std::size_t previousLine_ = 0;
};

std::optional<std::uint32_t> TsvReader::Text(std::size_t number, const char* name,
                                             std::string_view field) {
  const std::string what = std::string("the ") + name + " text";
  // Checked before unescaping, so the byte number (counted from 1) points into the field as
  // written.
  if (const std::size_t bad = FirstInvalidUtf8(field); bad != std::string_view::npos) {
    Bad(number, what + " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
    return std::nullopt;
  }
  const VisibleReadBack read = ReadVisible(field, TextForm::kUtf8);
  if (!read.ok) {
    Bad(number,
        what + " has a bad escape at byte " + std::to_string(read.errorAt + 1) + ": " + read.error);
    return std::nullopt;
  }
  // An escape can stand for any byte, so the unescaped text is checked again.
  if (const std::size_t bad = FirstInvalidUtf8(read.text); bad != std::string_view::npos) {
    Bad(number, what + " escapes bytes that are not valid UTF-8");
    return std::nullopt;
  }
  // The same limits as UnstorableTextReason: the reader would cut the text short or follow it as a
  // redirect.
  if (read.text.find('\0') != std::string::npos || read.text.find('\x1A') != std::string::npos) {
    Bad(number, what + " holds U+0000 or U+001A, which would end it early");
    return std::nullopt;
  }
  if (!read.text.empty() && (read.text[0] == '\x01' || read.text[0] == '\x02')) {
    Bad(number, what + " begins with U+0001 or U+0002, which the reader takes for a redirect");
    return std::nullopt;
  }
  // Each distinct text is converted once, so `replaced` counts the "?" of a text only the first
  // time it appears.
  const auto found = numbers_.find(read.text);
  if (found != numbers_.end())
    return found->second;
  StoredGbk gbk = ToStoredGbk(read.text);
  out_.replaced += gbk.replaced;
  const std::uint32_t id = filler_.Text(std::move(gbk.text));
  numbers_.emplace(read.text, id);
  return id;
}

void TsvReader::Line(std::size_t number, std::string_view line) {
  // Hand-edited dumps hold blank lines and "#" notes; a range's line always
  // begins with its start address.
  if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#')
    return;
  std::string_view fields[4];
  std::size_t count = 0;
  // Every TAB is counted but only four fields are kept, so a line with extra fields reports its
  // true count: "a\tb\tc" gives 3.
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    if (count < 4)
      fields[count] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
    ++count;
    if (tab == std::string_view::npos)
      break;
    from = tab + 1;
  }
  if (count != 4) {
    Bad(number, std::to_string(count) + (count == 1 ? " field" : " fields") +
                    ", expected 4 (start, end, country, area) separated by TAB");
    return;
  }
  const auto start = ParseDottedQuad(fields[0]);
  const auto end = ParseDottedQuad(fields[1]);
  if (!start || !end) {
    Bad(number, "bad address \"" + MakeVisible(!start ? fields[0] : fields[1], TextForm::kUtf8) +
                    "\" (expected a.b.c.d, each part 0 to 255)");
    return;
  }
  // An end equal to the start is allowed: a range of one address.
  if (*end < *start) {
    Bad(number,
        "the range ends (" + DottedQuad(*end) + ") before it starts (" + DottedQuad(*start) + ")");
    return;
  }
  // Both texts are checked before the order, so their errors are reported even on a line that also
  // overlaps.
  const auto country = Text(number, "country", fields[2]);
  const auto area = Text(number, "area", fields[3]);
  if (previousEnd_ && *start <= *previousEnd_) {
    Bad(number, "the range starts at " + DottedQuad(*start) + ", not after the range of line " +
                    std::to_string(previousLine_) + " ends (" + DottedQuad(*previousEnd_) + ")");
    return;
  }
  // Recorded even when a text was bad, so the next line's order is judged against this range.
  previousEnd_ = *end;
  previousLine_ = number;
  if (!country || !area)
    return;
  filler_.Range({*start, *end, *country, *area});
}

// The stop is counted as a bad line, so Conclude treats the table as unusable.
bool TsvReader::Fits(std::size_t number) {
  if (filler_.Fits())
    return true;
  out_.errors.push_back("line " + std::to_string(number) +
                        ": reading stopped here: " + filler_.TooLarge());
  ++out_.badLines;
  return false;
}

// Reads the lines of `text`, which ends with a whole line; false once the
// rest need not be read. `number` counts the lines read before, `done` the
// bytes before text of the `total` that progress reports.
bool ReadLines(TsvReader& reader, std::string_view text, std::size_t& number, std::uint64_t done,
               std::uint64_t total, std::uint64_t& nextReport, const ProgressFn& progress) {
  // The bytes consumed so far are size minus what is left; progress adds them to `done`.
  const std::size_t size = text.size();
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is taken whole.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Lines ending in CR LF lose the CR.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    reader.Line(++number, line);
    if (!reader.Fits(number))
      return false;
    if (progress && done + size - text.size() >= nextReport) {
      progress(done + size - text.size(), total);
      // The next report moves 1 MiB per report, so after a long jump reports come on successive
      // lines until it catches up.
      nextReport += 1 << 20;
    }
  }
  return true;
}

void Conclude(TsvTable& out) {
  // A table of nothing but gaps would give no database, so it fails too.
  out.ok = out.badLines == 0;
  bool anyText = false;
  for (const LocationRange& r : out.table.ranges)
    anyText = anyText || r.country != 0 || r.area != 0;
  if (out.ok && !anyText) {
    out.ok = false;
    out.errors.emplace_back("no line holds a range with a text");
  }
  if (!out.ok)
    out.table = LocationTable();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

TsvTable ReadRangesTsv(std::string_view text, const ProgressFn& progress) {
  TsvTable out;
  TsvReader reader(out);
  // The total after the mark is removed is what progress counts against.
  if (text.substr(0, 3) == kByteOrderMark)
    text.remove_prefix(3);
  std::size_t number = 0;
  std::uint64_t nextReport = 0;
  // The result is not needed: a stop has already added a bad line that Conclude sees.
  ReadLines(reader, text, number, 0, text.size(), nextReport, progress);
  if (progress)
    progress(text.size(), text.size());
  Conclude(out);
  return out;
}

bool ReadRangesTsvFile(const std::string& path, TsvTable& out, std::string& error,
                       const ProgressFn& progress) {
  // Reset so that nothing from an earlier call remains.
  out = TsvTable();
  DbFile file = OpenFileForReading(path, &error);
  if (!file.IsOpen())
    return false;
  TsvReader reader(out);
  // No line of a table that fits is longer: two addresses, and two texts
  // below the offset limit, every byte of them written as an escape.
  constexpr std::size_t kLongestLine = 8 * std::size_t{kOffsetLimit} + 64;
  constexpr std::size_t kBlock = 1 << 20;
  const std::uint64_t total = file.source.size;
  std::string pending;
  std::vector<unsigned char> block(kBlock);
  std::uint64_t at = 0;
  std::size_t number = 0;
  std::uint64_t nextReport = 0;
  bool reading = true;
  while (reading) {
    const std::size_t got = file.source.readAt(file.source.context, at, block.data(), kBlock);
    std::string_view piece(reinterpret_cast<const char*>(block.data()), got);
    // A byte order mark is removed only at the very start of the file.
    if (at == 0 && piece.substr(0, 3) == kByteOrderMark)
      piece.remove_prefix(3);
    at += got;
    // At the end of the file `pending` holds the last line, one without a newline.
    if (got == 0) {
      reading =
          ReadLines(reader, pending, number, at - pending.size(), total, nextReport, progress);
      break;
    }
    const std::size_t lastNewline = piece.rfind('\n');
    if (lastNewline == std::string_view::npos) {
      // A block without a newline only lengthens the current line, which is bounded here.
      if (pending.size() + piece.size() > kLongestLine) {
        out.errors.push_back("line " + std::to_string(number + 1) + " is longer than the " +
                             std::to_string(kLongestLine) +
                             " bytes that a range of a database can take");
        ++out.badLines;
        break;
      }
      pending.append(piece);
    } else {
      // Only the line cut by the block before is joined up.
      const std::size_t firstNewline = piece.find('\n');
      // The cut line is completed up to and including the first newline and read on its own; the
      // lines up to the last newline are then read from the block without being copied.
      pending.append(piece.substr(0, firstNewline + 1));
      reading = ReadLines(reader, pending, number, at - got - pending.size(), total, nextReport,
                          progress) &&
                ReadLines(reader, piece.substr(firstNewline + 1, lastNewline - firstNewline),
                          number, at - got + firstNewline + 1, total, nextReport, progress);
      // What follows the last newline starts the next cut line.
      pending.assign(piece.substr(lastNewline + 1));
    }
  }
  if (progress)
    progress(total, total);
  Conclude(out);
  // True even for a bad table: `out.ok` tells whether the table can be used.
  return true;
}

}  // namespace ostrand
