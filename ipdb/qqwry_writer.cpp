#include "ipdb/qqwry_writer.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "ipdb/numbers.h"

namespace ostrand {

std::string Le32(std::uint32_t value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return s;
}

std::string Le24(std::uint32_t value) {
  return Le32(value).substr(0, 3);
}

QqwryWriter::QqwryWriter() : bytes_(8, '\0') {}

std::int32_t QqwryWriter::Raw(std::string_view bytes) {
  const std::int32_t at = Here();
  bytes_ += bytes;
  return at;
}

std::int32_t QqwryWriter::Text(std::string_view gbk, char terminator) {
  const std::int32_t at = Raw(gbk);
  bytes_.push_back(terminator);
  return at;
}

std::int32_t QqwryWriter::Redirect(unsigned char marker, std::int32_t target) {
  const std::int32_t at = Here();
  bytes_.push_back(static_cast<char>(marker));
  bytes_ += Le24(static_cast<std::uint32_t>(target));
  return at;
}

std::int32_t QqwryWriter::RecordStart(std::uint32_t endIp) {
  return Raw(Le32(endIp));
}

std::int32_t QqwryWriter::DirectRecord(std::uint32_t endIp, std::string_view country,
                                       std::string_view area) {
  const std::int32_t at = RecordStart(endIp);
  Text(country);
  Text(area);
  return at;
}

void QqwryWriter::Range(std::uint32_t startIp, std::int32_t recordOffset) {
  index_.emplace_back(startIp, recordOffset);
}

std::string QqwryWriter::Finish() {
  std::string out = std::move(bytes_);
  const auto first = static_cast<std::uint32_t>(out.size());
  out.reserve(out.size() + 7 * index_.size());
  for (const auto& [start, offset] : index_) {
    out += Le32(start);
    out += Le24(static_cast<std::uint32_t>(offset));
  }
  const std::uint32_t last = index_.empty() ? first : first + 7 * std::uint32_t(index_.size() - 1);
  out.replace(0, 4, Le32(first));
  out.replace(4, 4, Le32(last));
  bytes_.assign(8, '\0');
  index_.clear();
  return out;
}

const char* UnstorableTextReason(std::string_view gbk) {
  if (!gbk.empty() && (gbk[0] == '\x01' || gbk[0] == '\x02'))
    return "it begins with a byte 0x01 or 0x02, which the reader takes for a redirect";
  for (const char c : gbk) {
    if (c == '\0' || c == '\x1A')
      return "it holds a byte 0x00 or 0x1A, which would end it early";
  }
  return nullptr;
}

std::uint32_t TableFiller::Text(std::string gbk) {
  if (gbk.empty())
    return 0;
  const auto id = static_cast<std::uint32_t>(table_.texts.size());
  if (gbk.find('?') != std::string::npos) {
    const auto [it, added] = withQuestionMarks_.try_emplace(gbk, id);
    if (!added)
      return it->second;
  }
  leastBytes_ += gbk.size() + 1;
  table_.texts.push_back(std::move(gbk));
  return id;
}

void TableFiller::Range(const LocationRange& range) {
  auto& ranges = table_.ranges;
  const bool gap = range.country == 0 && range.area == 0;
  const bool joins = !ranges.empty() && ranges.back().end != 0xFFFFFFFFu &&
                     ranges.back().end + 1 == range.start &&
                     ranges.back().country == range.country && ranges.back().area == range.area;
  if (!gap && !joins)
    leastBytes_ += 4;
  ranges.push_back(range);
}

std::string TableFiller::TooLarge() const {
  return "its ranges and texts need more than the " + std::to_string(kOffsetLimit) +
         " bytes that 3-byte offsets reach (at least " + std::to_string(leastBytes_) +
         " by the input read so far)";
}

namespace {

// A redirect costs four bytes; a text that takes no more than that (an empty
// one, one double-byte character) is cheaper stored again.
constexpr std::size_t kRedirectSize = 4;

// Checks the table and gives its ranges with each text numbered by its
// content, adjacent equal ranges joined and empty ones left out.
bool NormalisedRanges(const LocationTable& table, std::vector<LocationRange>& ranges,
                      std::string& error) {
  std::vector<std::uint32_t> canonical(table.texts.size());
  std::unordered_map<std::string_view, std::uint32_t> byContent;
  byContent.reserve(table.texts.size());
  for (std::size_t i = 0; i < table.texts.size(); ++i)
    canonical[i] = byContent.emplace(table.texts[i], static_cast<std::uint32_t>(i)).first->second;
  const std::uint32_t empty = byContent.emplace(std::string_view(), 0).first->second;

  ranges.clear();
  ranges.reserve(table.ranges.size());
  for (std::size_t i = 0; i < table.ranges.size(); ++i) {
    const LocationRange& r = table.ranges[i];
    const std::string where = "range " + DottedQuad(r.start) + "-" + DottedQuad(r.end);
    if (r.end < r.start) {
      error = where + ": it ends before it starts";
      return false;
    }
    if (i > 0 && r.start <= table.ranges[i - 1].end) {
      error = where + ": it does not start after the range before it ends";
      return false;
    }
    if (r.country >= table.texts.size() || r.area >= table.texts.size()) {
      error = where + ": it names a text that the table does not hold";
      return false;
    }
    LocationRange c{r.start, r.end, canonical[r.country], canonical[r.area]};
    if (c.country == empty && c.area == empty)
      continue;
    for (const std::uint32_t text : {c.country, c.area}) {
      if (const char* reason = UnstorableTextReason(table.texts[text])) {
        error = where + ": a text cannot be stored: " + reason;
        return false;
      }
    }
    if (!ranges.empty()) {
      LocationRange& before = ranges.back();
      if (before.end + 1 == c.start && before.end != 0xFFFFFFFFu && before.country == c.country &&
          before.area == c.area) {
        before.end = c.end;
        continue;
      }
    }
    ranges.push_back(c);
  }
  if (ranges.empty()) {
    error = "there is no range to write: every range is empty";
    return false;
  }
  return true;
}

}  // namespace

BuildResult BuildDatabase(const LocationTable& table, std::uint32_t offsetLimit,
                          const ProgressFn& progress) {
  BuildResult result;
  std::vector<LocationRange> ranges;
  if (!NormalisedRanges(table, ranges, result.error))
    return result;
  const std::uint64_t limit = std::min(offsetLimit, kOffsetLimit);

  // Positions are counted apart from the bytes: once they pass the limit the
  // build has failed, and the rest is only counted, to say how much it needs.
  QqwryWriter w;
  auto size = static_cast<std::uint64_t>(w.Here());
  bool fits = true;
  auto emit = [&](std::string_view bytes) {
    size += bytes.size();
    if (fits && size > limit) {
      fits = false;
      w = QqwryWriter();
    }
    if (fits)
      w.Raw(bytes);
  };
  auto emitText = [&](const std::string& text) {
    emit(text);
    emit(std::string_view("\0", 1));
  };
  auto emitRedirect = [&](char marker, std::uint64_t target) {
    emit(std::string_view(&marker, 1));
    emit(Le24(static_cast<std::uint32_t>(target)));
  };

  std::vector<std::int64_t> textAt(table.texts.size(), -1);
  // Country data: the text itself, or 0x02 and where it is stored. Area data:
  // the same with 0x01. Neither text begins with 0x01 or 0x02 (checked
  // above), so a text read at either place is never taken for a redirect.
  auto emitTextData = [&](std::uint32_t id, char marker) {
    const std::string& text = table.texts[id];
    if (textAt[id] >= 0 && text.size() + 1 > kRedirectSize) {
      emitRedirect(marker, static_cast<std::uint64_t>(textAt[id]));
      return;
    }
    textAt[id] = static_cast<std::int64_t>(size);
    emitText(text);
  };

  // Where the location data of the first record with each pair of texts
  // lie: country data, then area data. A later record with that pair is one
  // mode-1 redirect there, which the reader takes as country data followed
  // by area data. The first record's own data may begin with 0x02 (its
  // country redirected), which the reader takes as mode 2: the country from
  // the redirect, the area right after it, the same texts.
  std::unordered_map<std::uint64_t, std::uint64_t> pairAt;
  pairAt.reserve(ranges.size() / 4);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> index;
  index.reserve(ranges.size());
  constexpr std::size_t kProgressStep = 1 << 16;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (progress && i % kProgressStep == 0)
      progress(i, ranges.size());
    const LocationRange& r = ranges[i];
    index.emplace_back(r.start, size);
    emit(Le32(r.end));
    const std::uint64_t key = (std::uint64_t{r.country} << 32) | r.area;
    const auto [it, first] = pairAt.emplace(key, size);
    if (!first) {
      emitRedirect('\x01', it->second);
      continue;
    }
    emitTextData(r.country, '\x02');
    emitTextData(r.area, '\x01');
  }
  if (progress)
    progress(ranges.size(), ranges.size());

  result.dataBytes = size;
  if (!fits) {
    result.error = "the ranges do not fit: their records and texts need " + std::to_string(size) +
                   " bytes, but 3-byte offsets reach only the first " + std::to_string(limit) +
                   " bytes of the file";
    return result;
  }
  for (const auto& [start, at] : index)
    w.Range(start, static_cast<std::int32_t>(at));
  result.bytes = w.Finish();
  result.ranges = ranges.size();
  for (std::size_t id = 1; id < textAt.size(); ++id)
    result.distinctTexts += textAt[id] >= 0 && !table.texts[id].empty() ? 1 : 0;
  result.ok = true;
  return result;
}

}  // namespace ostrand
