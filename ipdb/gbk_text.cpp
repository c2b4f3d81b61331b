#include "ipdb/gbk_text.h"

#include <algorithm>

#include "platform/text.h"

namespace ostrand {

namespace {

bool IsLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

bool IsTrailByte(unsigned char b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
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
  // not a GBK character here is one that code page 936 lacks.
  const std::string converted = Utf8ToGbk(basic);
  StoredGbk out;
  out.text.reserve(converted.size());
  for (std::size_t i = 0; i < converted.size();) {
    const auto b = static_cast<unsigned char>(converted[i]);
    if (b < 0x80) {
      out.text.push_back(converted[i]);
      ++i;
    } else if (i + 1 < converted.size() && IsLeadByte(b) &&
               IsTrailByte(static_cast<unsigned char>(converted[i + 1]))) {
      out.text.append(converted, i, 2);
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
