#include "ipdb/verify.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "ipdb/numbers.h"
#include "ipdb/qqwry_writer.h"

namespace ostrand {

namespace {

constexpr std::int64_t kHeaderSize = 8;

std::uint32_t Le32At(std::string_view file, std::int64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(file[static_cast<std::size_t>(at) + i]);
  return v;
}

// What a text scan from some position meets, for every position at once:
// where the reader's text ends and whether it is sound.
enum TextFlag : unsigned char {
  kTerminated = 1,  // a 0x00 or 0x1A ends it inside the file
  kBadGbk = 2,      // a byte that is no part of a GBK character, or a cut character
};

class Verifier {
 public:
  Verifier(std::string_view file, VerifyReport& report) : file_(file), report_(report) {
    size_ = static_cast<std::int64_t>(file.size());
  }

  void Run(const ProgressFn& progress);

 private:
  unsigned char Byte(std::int64_t at) const {
    return static_cast<unsigned char>(file_[static_cast<std::size_t>(at)]);
  }
  bool IsMarkerAt(std::int64_t at) const {
    return at < size_ && (Byte(at) == 0x01 || Byte(at) == 0x02);
  }
  void Note(Damage damage, std::int64_t position) {
    DamageFound& found = report_.damages[static_cast<std::size_t>(damage)];
    ++found.count;
    if (found.positions.size() < kPositionsKept)
      found.positions.push_back(position);
  }
  void ScanTexts();
  struct TextScan {
    std::uint32_t end = 0;
    unsigned char flags = 0;
  };
  // The text from `at` as the pass from the end sees it, walked forward:
  // for the few texts that begin past the part kept in arrays.
  TextScan ScanFrom(std::int64_t at) const;
  TextScan TextAt(std::int64_t at);
  // Marks a position once; true the first time.
  static bool FirstTime(std::vector<bool>& kept, std::unordered_set<std::int64_t>& beyond,
                        std::int64_t at) {
    if (static_cast<std::size_t>(at) < kept.size()) {
      if (kept[static_cast<std::size_t>(at)])
        return false;
      kept[static_cast<std::size_t>(at)] = true;
      return true;
    }
    return beyond.insert(at).second;
  }
  // The 3-byte offset after the marker at `marker`, or -1 (noted) when it is
  // cut short by the end of the file or names a position past it.
  std::int64_t Offset(std::int64_t marker);
  // Checks the text the reader reads at `at`; gives its length.
  std::int64_t Text(std::int64_t at, bool countryAtFirstLevel);
  // Text data reached through a redirect: a text, or one more redirect.
  void Target(std::int64_t at);
  std::int64_t Country(std::int64_t at);
  void Area(std::int64_t at);
  void Location(std::int64_t at);

  std::string_view file_;
  VerifyReport& report_;
  std::int64_t size_ = 0;
  // Texts and redirects lie where 3-byte offsets reach, a few bytes past
  // them at most, unless a text runs on: the arrays cover that part only,
  // so that verify needs memory for at most that much, whatever the file.
  std::int64_t kept_ = 0;
  std::unordered_map<std::int64_t, TextScan> textsBeyond_;
  std::unordered_set<std::int64_t> textSeenBeyond_;
  std::unordered_set<std::int64_t> redirectSeenBeyond_;
  std::vector<std::uint32_t> textEnd_;
  std::vector<unsigned char> textFlags_;
  std::vector<bool> textSeen_;
  std::vector<bool> redirectSeen_;
  std::vector<bool> pairSeen_;
};

// One pass from the end: the reader's text from i ends where the text from
// i + 1 (or i + 2, after a double-byte character) ends, unless i itself ends
// it. So every text is known in time proportional to the file.
void Verifier::ScanTexts() {
  const auto n = static_cast<std::size_t>(size_);
  const auto m = static_cast<std::size_t>(kept_);
  textEnd_.assign(m + 2, static_cast<std::uint32_t>(n));
  textFlags_.assign(m + 2, 0);
  for (std::size_t i = m; i < m + 2; ++i) {
    const TextScan from = ScanFrom(static_cast<std::int64_t>(i));
    textEnd_[i] = from.end;
    textFlags_[i] = from.flags;
  }
  for (std::size_t i = m; i-- > 0;) {
    const auto b = static_cast<unsigned char>(file_[i]);
    if (b == 0x00 || b == 0x1A) {
      textEnd_[i] = static_cast<std::uint32_t>(i);
      textFlags_[i] = kTerminated;
    } else if (b < 0x80) {
      textEnd_[i] = textEnd_[i + 1];
      textFlags_[i] = textFlags_[i + 1];
    } else if (i + 1 >= n) {
      textEnd_[i] = static_cast<std::uint32_t>(n);  // a lead byte is the last byte
      textFlags_[i] = kBadGbk;
    } else {
      const auto trail = static_cast<unsigned char>(file_[i + 1]);
      if (trail == 0x00) {
        // The reader ends the text before a character cut by the terminator.
        textEnd_[i] = static_cast<std::uint32_t>(i);
        textFlags_[i] = kTerminated | kBadGbk;
        continue;
      }
      const bool character =
          b >= 0x81 && b <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
      textEnd_[i] = textEnd_[i + 2];
      textFlags_[i] = static_cast<unsigned char>(textFlags_[i + 2] | (character ? 0 : kBadGbk));
    }
  }
}

Verifier::TextScan Verifier::ScanFrom(std::int64_t at) const {
  unsigned char flags = 0;
  std::int64_t i = at;
  while (i < size_) {
    const unsigned char b = Byte(i);
    if (b == 0x00 || b == 0x1A)
      return {static_cast<std::uint32_t>(i), static_cast<unsigned char>(flags | kTerminated)};
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= size_)
      return {static_cast<std::uint32_t>(size_), static_cast<unsigned char>(flags | kBadGbk)};
    const unsigned char trail = Byte(i + 1);
    if (trail == 0x00)
      return {static_cast<std::uint32_t>(i),
              static_cast<unsigned char>(flags | kTerminated | kBadGbk)};
    if (!(b >= 0x81 && b <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F))
      flags |= kBadGbk;
    i += 2;
  }
  return {static_cast<std::uint32_t>(size_), flags};
}

Verifier::TextScan Verifier::TextAt(std::int64_t at) {
  if (at < kept_)
    return {textEnd_[static_cast<std::size_t>(at)], textFlags_[static_cast<std::size_t>(at)]};
  const auto found = textsBeyond_.find(at);
  if (found != textsBeyond_.end())
    return found->second;
  return textsBeyond_.emplace(at, ScanFrom(at)).first->second;
}

std::int64_t Verifier::Offset(std::int64_t marker) {
  const bool inside = marker + 4 <= size_;
  const std::int64_t target = inside ? Le32At(file_, marker) >> 8 : -1;
  if (target >= 0 && target < size_)
    return target;
  if (FirstTime(redirectSeen_, redirectSeenBeyond_, marker))
    Note(Damage::kRedirectOffset, marker);
  return -1;
}

std::int64_t Verifier::Text(std::int64_t at, bool pointsOnIsDamage) {
  const TextScan text = TextAt(at);
  if (FirstTime(textSeen_, textSeenBeyond_, at)) {
    if (pointsOnIsDamage && IsMarkerAt(at))
      Note(Damage::kPointsOn, at);
    if ((text.flags & kTerminated) == 0)
      Note(Damage::kUnterminated, at);
    if ((text.flags & kBadGbk) != 0)
      Note(Damage::kNotGbk, at);
  }
  return static_cast<std::int64_t>(text.end) - at;
}

void Verifier::Target(std::int64_t at) {
  if (IsMarkerAt(at)) {
    // The reader follows this one more redirect and reads whatever it finds.
    const std::int64_t second = Offset(at);
    if (second >= 0)
      Text(second, true);
    return;
  }
  Text(at, false);
}

std::int64_t Verifier::Country(std::int64_t at) {
  if (at < size_ && Byte(at) == 0x02) {
    const std::int64_t target = Offset(at);
    if (target >= 0)
      Target(target);
    return 4;
  }
  // Country data test only 0x02: a 0x01 here is read as part of the text.
  return Text(at, true) + 1;
}

void Verifier::Area(std::int64_t at) {
  if (at >= size_) {
    Note(Damage::kUnterminated, at);
    return;
  }
  if (IsMarkerAt(at)) {
    const std::int64_t target = Offset(at);
    if (target >= 0)
      Target(target);
    return;
  }
  Text(at, false);
}

void Verifier::Location(std::int64_t at) {
  const unsigned char m = Byte(at);
  if (m == 0x01) {
    const std::int64_t target = Offset(at);
    // Many records share one target: its country and area data are the
    // same for all of them.
    if (target < 0 || pairSeen_[static_cast<std::size_t>(target)])
      return;
    pairSeen_[static_cast<std::size_t>(target)] = true;
    const std::int64_t occupied = Country(target);
    Area(target + occupied);
  } else if (m == 0x02) {
    const std::int64_t target = Offset(at);
    if (target >= 0)
      Target(target);
    Area(at + 4);
  } else {
    const std::int64_t occupied = Country(at);
    Area(at + occupied);
  }
}

void Verifier::Run(const ProgressFn& progress) {
  const IndexHeader& header = report_.header;
  for (std::size_t k = 0; k < header.problems.size(); ++k)
    Note(Damage::kHeader, k == 0 ? 0 : 4);
  if (!header.readable)
    return;
  // Records begin below kOffsetLimit: their location data, redirects
  // included, begin within eight bytes past it.
  kept_ = std::min<std::int64_t>(size_, std::int64_t{kOffsetLimit} + 8);
  ScanTexts();
  const auto m = static_cast<std::size_t>(kept_);
  textSeen_.assign(m, false);
  redirectSeen_.assign(m, false);
  pairSeen_.assign(m, false);

  std::int64_t previousStart = -1;
  constexpr std::int64_t kProgressStep = 1 << 16;
  for (std::int64_t k = 0; k < header.countInFile; ++k) {
    if (progress && k % kProgressStep == 0)
      progress(static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(header.countInFile));
    const std::int64_t at = header.first + k * kIndexRecordSize;
    const std::int64_t start = Le32At(file_, at);
    if (start <= previousStart)
      Note(Damage::kIndexOrder, at);
    previousStart = start;
    const std::int64_t record = Le32At(file_, at + 3) >> 8;
    // The end address and at least the first byte of the location data.
    if (record + 5 > size_) {
      Note(Damage::kRecordOffset, at + 4);
      continue;
    }
    const std::int64_t end = Le32At(file_, record);
    if (end < start)
      Note(Damage::kEndBeforeStart, at);
    if (k + 1 < header.countInFile && end >= Le32At(file_, at + kIndexRecordSize))
      Note(Damage::kOverlap, at);
    Location(record + 4);
  }
  if (progress)
    progress(static_cast<std::uint64_t>(header.countInFile),
             static_cast<std::uint64_t>(header.countInFile));
}

}  // namespace

IndexHeader ReadIndexHeader(std::string_view file) {
  return ReadIndexHeader(file, file.size());
}

IndexHeader ReadIndexHeader(std::string_view file, std::uint64_t fileSize) {
  IndexHeader h;
  const auto size = static_cast<std::int64_t>(fileSize);
  const auto held = static_cast<std::int64_t>(file.size());
  if (size < kHeaderSize || held < kHeaderSize) {
    h.problems.emplace_back("the file is shorter than the 8-byte header");
    return h;
  }
  h.first = static_cast<std::int32_t>(Le32At(file, 0));
  h.last = static_cast<std::int32_t>(Le32At(file, 4));
  h.count = (h.last - h.first) / kIndexRecordSize + 1;
  if (h.first > h.last)
    h.problems.emplace_back("the first index record lies after the last");
  else if ((h.last - h.first) % kIndexRecordSize != 0)
    h.problems.emplace_back(
        "the distance from the first index record to the last is no "
        "multiple of 7");
  if (h.first < kHeaderSize || h.last + kIndexRecordSize > size)
    h.problems.push_back("the index (" + std::to_string(h.first) + " to " +
                         std::to_string(h.last + kIndexRecordSize) +
                         ") does not lie inside the file after the header (" +
                         std::to_string(size) + " bytes)");
  if (h.first >= kHeaderSize && h.first <= h.last && h.first < held) {
    h.countInFile = std::min(h.count, (held - h.first) / kIndexRecordSize);
    h.readable = h.countInFile > 0;
  }
  return h;
}

const char* DamageText(Damage damage) {
  switch (damage) {
    case Damage::kHeader:
      return "header";
    case Damage::kIndexOrder:
      return "index record not above the one before it in start address";
    case Damage::kRecordOffset:
      return "record offset outside the file";
    case Damage::kEndBeforeStart:
      return "range that ends before it starts";
    case Damage::kOverlap:
      return "range that reaches into the next one";
    case Damage::kRedirectOffset:
      return "redirect offset outside the file";
    case Damage::kPointsOn:
      return "text that still begins with a redirect marker where the reader stops following";
    case Damage::kUnterminated:
      return "text not terminated inside the file";
    case Damage::kNotGbk:
      return "text that is not valid GBK";
  }
  return "damage";
}

bool VerifyReport::Sound() const {
  for (const DamageFound& d : damages) {
    if (d.count > 0)
      return false;
  }
  return true;
}

VerifyReport VerifyDatabase(std::string_view file, const ProgressFn& progress) {
  return VerifyDatabase(file, file.size(), progress);
}

VerifyReport VerifyDatabase(std::string_view file, std::uint64_t fileSize,
                            const ProgressFn& progress) {
  VerifyReport report;
  report.fileSize = fileSize;
  report.header = ReadIndexHeader(file, fileSize);
  // Positions are kept in 32 bits; no reader position reaches further.
  if (file.size() >= (std::uint64_t{1} << 32)) {
    report.header.problems.emplace_back("the file is larger than 4 GiB");
    report.header.readable = false;
  }
  Verifier(file, report).Run(progress);
  return report;
}

}  // namespace ostrand
