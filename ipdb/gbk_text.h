// GBK as the database stores it: what the Windows window reads with code
// page 936, so no GB18030 four-byte forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrand {

struct StoredGbk {
  std::string text;
  std::size_t replaced = 0;  // characters that GBK lacks, written as "?"
};

// UTF-8 to GBK; a character without a two-byte form in code page 936 that
// GB18030 reads alike (or a byte that is not UTF-8) becomes "?", so Linux and
// Windows store the same bytes.
StoredGbk ToStoredGbk(std::string_view utf8);

// Where the first byte lies that is not part of a GBK character (a single
// byte below 0x80, or a lead byte 0x81..0xFE and a trail byte 0x40..0xFE other
// than 0x7F), or npos when the whole text is GBK.
std::size_t FirstNonGbkByte(std::string_view text);

}  // namespace ostrand
