#include "ipdb/gbk_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/text.h"

namespace ostrand {

namespace {

bool IsLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

bool IsTrailByte(unsigned char b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// The two-byte codes that GB18030 and code page 936 read as different
// characters. GB18030 assigns them (the euro sign at A2E3, vertical forms,
// "ḿ" and "ǹ", ideographic description characters, CJK radicals and
// ideographs at FE50..FEA0), while code page 936 reads them as private-use
// characters and writes the euro sign as the single byte 0x80. A text holding
// one would show another character in the Windows window, and Linux (GB18030)
// and Windows (code page 936) would store different bytes; every other
// two-byte code means one character on both.
constexpr struct {
  std::uint16_t first;
  std::uint16_t last;
} kCodesOutsideCodePage936[] = {
    {0xA2E3, 0xA2E3}, {0xA6D9, 0xA6DF}, {0xA6EC, 0xA6ED}, {0xA6F3, 0xA6F3},
    {0xA8BC, 0xA8BC}, {0xA8BF, 0xA8BF}, {0xA989, 0xA995}, {0xFE50, 0xFEA0},
};

bool IsSharedTwoByteCode(unsigned char lead, unsigned char trail) {
  if (!IsLeadByte(lead) || !IsTrailByte(trail))
    return false;
  const unsigned code = lead << 8 | trail;
  for (const auto& range : kCodesOutsideCodePage936) {
    if (code >= range.first && code <= range.last)
      return false;
  }
  return true;
}

}  // namespace

StoredGbk ToStoredGbk(std::string_view utf8) {
  // GBK has no character beyond U+FFFF. Those become one "?" each here, so
  // that no host turns one into two (a UTF-16 surrogate pair each).
  std::string basic;
  basic.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0xF0 && b <= 0xF4 && i + 3 < utf8.size() &&
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 3]) & 0xC0) == 0x80) {
      basic.push_back('?');
      i += 3;
    } else {
      basic.push_back(utf8[i]);
    }
  }
  // The host converts to GB18030 or to code page 936; either way, what is
  // not a two-byte code that both read alike is one that code page 936 lacks
  // (or shows as something else).
  const std::string converted = Utf8ToGbk(basic);
  StoredGbk out;
  out.text.reserve(converted.size());
  for (std::size_t i = 0; i < converted.size();) {
    const auto b = static_cast<unsigned char>(converted[i]);
    if (b < 0x80) {
      out.text.push_back(converted[i]);
      ++i;
    } else if (i + 1 < converted.size() &&
               IsSharedTwoByteCode(b, static_cast<unsigned char>(converted[i + 1]))) {
      out.text.append(converted, i, 2);
      i += 2;
    } else if (i + 1 < converted.size() && IsLeadByte(b) &&
               IsTrailByte(static_cast<unsigned char>(converted[i + 1]))) {
      out.text.push_back('?');
      i += 2;
    } else {
      // A four-byte form (its second byte a digit) or a stray byte.
      out.text.push_back('?');
      const bool fourBytes = i + 3 < converted.size() && IsLeadByte(b) && converted[i + 1] >= '0' &&
                             converted[i + 1] <= '9';
      i += fourBytes ? 4 : 1;
    }
  }
  const auto marks = [](std::string_view s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '?'));
  };
  const std::size_t before = marks(utf8);
  const std::size_t after = marks(out.text);
  out.replaced = after > before ? after - before : 0;
  return out;
}

std::size_t FirstNonGbkByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80)
      continue;
    if (!IsLeadByte(b) || i + 1 >= text.size() ||
        !IsTrailByte(static_cast<unsigned char>(text[i + 1])))
      return i;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace ostrand
