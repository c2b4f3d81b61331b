// Texts stored for the database: only two-byte codes that code page 936 (the
// Windows window, Windows' build) and GB18030 (Linux's build) read as the same
// character; the same bytes on both systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ipdb/gbk_text.h"

namespace ostrand {
namespace {

TEST(StoredGbkTest, OnlyCharactersThatCodePage936SharesWithGb18030AreKept) {
  const struct {
    const char* what;
    std::string utf8;
    std::string gbk;
    std::size_t replaced;
  } cases[] = {
      {"euro sign: GB18030 A2E3, code page 936 the byte 0x80", "€", "?", 1},
      {"CJK radical at FE50 in GB18030 only", "\u2E81", "?", 1},
      {"CJK ideograph at FE59 in GB18030 only", "\u9FB4", "?", 1},
      {"last of FE50..FEA0", "\u9FBB", "?", 1},
      {"vertical form at A6D9 in GB18030 only", "\uFE10", "?", 1},
      {"m with acute at A8BC in GB18030 only", "\u1E3F", "?", 1},
      {"n with grave at A8BF in GB18030 only", "\u01F9", "?", 1},
      {"ideographic description character at A98A", "\u2FF0", "?", 1},
      {"private use at FE50 in code page 936 only", "\uE815", "?", 1},
      {"private use at A2E3 in code page 936 only", "\uE76C", "?", 1},
      {"private use that both put at AAA1", "\uE000", "\xAA\xA1", 0},
      {"private use at A6D9 in code page 936, none in glibc's GB18030", "\uE78D", "?", 1},
      {"Chinese", "中国", "\xD6\xD0\xB9\xFA", 0},
      {"letters both have", "é·—", "\xA8\xA6\xA1\xA4\xA1\xAA", 0},
      {"four-byte only in GB18030", "À", "?", 1},
      {"best fit would write 2", "²", "?", 1},
      {"beyond U+FFFF", "\U00020000", "?", 1},
      {"a question mark already there", "a?b", "a?b", 0},
      {"mixed", "€中\u1E3F国", "?\xD6\xD0?\xB9\xFA", 2},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       "a?b", 1},
  };
  for (const auto& c : cases) {
    const StoredGbk stored = ToStoredGbk(c.utf8);
    EXPECT_EQ(stored.text, c.gbk) << c.what;
    EXPECT_EQ(stored.replaced, c.replaced) << c.what;
  }
}

// Every character of the Basic Multilingual Plane, one at a time: how many
// keep a two-byte form and a digest of all the bytes stored. Linux (GB18030
// through iconv) and Windows (code page 936) must arrive at the same figures.
TEST(StoredGbkTest, LinuxAndWindowsStoreTheSameBytesForEveryCharacter) {
  std::size_t kept = 0;
  std::uint64_t digest = 14695981039346656037u;  // FNV-1a
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      utf8 += static_cast<char>(0xE0 | (cp >> 12));
      utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    const StoredGbk stored = ToStoredGbk(utf8);
    kept += stored.replaced == 0 ? 1 : 0;
    for (const char c : stored.text + '\n')
      digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  EXPECT_EQ(kept, 23834u);
  EXPECT_EQ(digest, 8310147692476310356u);
}

}  // namespace
}  // namespace ostrand
