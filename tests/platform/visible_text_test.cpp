/*
 * Checks that MakeVisible rewrites control, format and separator characters, and bytes that do not
 * decode, as backslash escapes while letters pass through unchanged, and that ReadVisible turns
 * those escapes back into the original bytes. UTF-8, GBK and JSON inputs are each covered by table
 * cases. The GB18030 cases depend on the host's converter and skip where it lacks the four-byte
 * form. Round trips tie the two functions together, and malformed escapes must report the offset
 * where they begin. IsInvisibleControl is compared with python3's list of the Cc, Cf, Zl and Zp
 * categories.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/text.h"
#include "platform/visible_text.h"

namespace ostrand {
namespace {

// One table row: what labels a failure, text is the raw input, form chooses how its bytes are
// decoded, and visible is the exact expected output.
struct Case {
  const char* what;
  std::string text;
  TextForm form;
  std::string visible;
};

// The instantiation names each case by its index because the what strings hold spaces and
// non-ASCII characters, which gtest does not accept in test names.
class MakeVisibleTest : public testing::TestWithParam<Case> {};

TEST_P(MakeVisibleTest, ShowsEveryControlAsAnEscape) {
  const Case& c = GetParam();
  EXPECT_EQ(MakeVisible(c.text, c.form), c.visible) << c.what;
}

// "\xE2\x80\xAE" is U+202E, "\xC2\x9B" U+009B (CSI), 碶 is B4 5C in GBK.
INSTANTIATE_TEST_SUITE_P(
    Forms, MakeVisibleTest,
    testing::Values(
        Case{"plain ASCII and Chinese", "nginx 中国", TextForm::kUtf8, "nginx 中国"},
        Case{"tab, CR, LF", "a\tb\rc\nd", TextForm::kUtf8, "a\\tb\\rc\\nd"},
        Case{"escape sequences of a hostile name", "ev\x1B[31mRED\x1B]0;title\x07", TextForm::kUtf8,
             "ev\\x1B[31mRED\\x1B]0;title\\x07"},
        Case{"NUL, 0x1A and DEL", std::string("a\0b\x1A\x7F", 5), TextForm::kUtf8,
             "a\\x00b\\x1A\\x7F"},
        Case{"backslash doubled", "C:\\x41", TextForm::kUtf8, "C:\\\\x41"},
        Case{"C1 controls",
             "\xC2\x80\xC2\x9B"
             "1m\xC2\x9F",
             TextForm::kUtf8, "\\u0080\\u009B1m\\u009F"},
        Case{"first character after C1 stays", "\xC2\xA0", TextForm::kUtf8, "\xC2\xA0"},
        Case{"bidirectional controls",
             "a\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9z",
             TextForm::kUtf8, "a\\u200E\\u200F\\u202A\\u202E\\u2066\\u2069z"},
        Case{"neighbours of the format characters stay",
             "\u00AC\u00AE\u200A\u2010\u2027\u202F\u205F\u2070\uFEFC\uFFFC", TextForm::kUtf8,
             "\u00AC\u00AE\u200A\u2010\u2027\u202F\u205F\u2070\uFEFC\uFFFC"},
        Case{"invalid UTF-8 bytes", "a\xFF\xC3(\xE4\xB8", TextForm::kUtf8,
             "a\\xFF\\xC3(\\xE4\\xB8"},
        Case{"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", TextForm::kUtf8,
             "\\xC0\\xAF\\xED\\xA0\\x80"},
        Case{"four-byte character stays", "\xF0\x9F\x98\x80", TextForm::kUtf8, "\xF0\x9F\x98\x80"},
        Case{"GBK pairs kept, trail 0x5C is no backslash", "\xB4\x5C\xD6\xD0", TextForm::kGbk,
             "\xB4\x5C\xD6\xD0"},
        Case{"GBK single bytes escaped", "a\\b\t\x1B\x7F", TextForm::kGbk, "a\\\\b\\t\\x1B\\x7F"},
        Case{"GBK lead byte before a control stands alone", "\xB4\x1B[2J", TextForm::kGbk,
             "\xB4\\x1B[2J"},
        Case{"GBK lead byte at the end", "ab\xB4", TextForm::kGbk, "ab\xB4"},
        Case{"Arabic letter mark, a bidirectional control too", "a\u061Cb", TextForm::kUtf8,
             "a\\u061Cb"},
        Case{"a zero-width space hides in a name", "ss\u200Bhd", TextForm::kUtf8, "ss\\u200Bhd"},
        Case{"line and paragraph separators", "a\u2028b\u2029c", TextForm::kUtf8,
             "a\\u2028b\\u2029c"},
        Case{"byte-order mark, soft hyphen, joiners", "\uFEFFa\u00ADb\u200Dc\u2060d\u206A",
             TextForm::kUtf8, "\\uFEFFa\\u00ADb\\u200Dc\\u2060d\\u206A"},
        Case{"a format character above U+FFFF as its surrogate pair", "a\U000E0001\U000E0041z",
             TextForm::kUtf8, "a\\uDB40\\uDC01\\uDB40\\uDC41z"},
        Case{"Chinese, Japanese and Korean letters stay", "中文日本語한국어", TextForm::kUtf8,
             "中文日本語한국어"},
        Case{"JSON keeps its own escapes and adds the rest",
             "{\"a\":\"x\\u001b\x7F\xC2\x85\xE2\x80\xAE\\\\ 中\"}", TextForm::kJson,
             "{\"a\":\"x\\u001b\\u007F\\u0085\\u202E\\\\ 中\"}"},
        Case{"JSON escapes format characters and separators its own way",
             "[\"ss\u200Bhd\u061C\u2028\u2029\uFEFF\u00AD\U000E0001 中\"]", TextForm::kJson,
             "[\"ss\\u200Bhd\\u061C\\u2028\\u2029\\uFEFF\\u00AD\\uDB40\\uDC01 中\"]"}),
    [](const testing::TestParamInfo<Case>& test) { return "case" + std::to_string(test.index); });

// Names from Linux come in through GB18030; Windows' texts are code page 936,
// which has no four-byte form, so there these bytes are no characters at all.
TEST(MakeVisibleGb18030Test, FourByteControlsAreEscapedAndLettersStay) {
  if (GbkToUtf8("\x81\x36\xA7\x31") != "\xE2\x80\xAE")
    GTEST_SKIP() << "this host's conversion has no GB18030 four-byte form";
  // U+202E and U+0085, then U+00A5.
  EXPECT_EQ(MakeVisible("a\x81\x36\xA7\x31z\x81\x30\x81\x35", TextForm::kGbk), "a\\u202Ez\\u0085");
  // U+00A5 is no control, so its four GB18030 bytes come out raw rather than escaped.
  EXPECT_EQ(MakeVisible("\x81\x30\x84\x36", TextForm::kGbk), "\x81\x30\x84\x36");
  // U+200B, U+2028, U+FEFF, U+00AD, U+E0001, then U+4E2D (中, two bytes).
  const std::string formats =
      "\x81\x36\xA4\x37\x81\x36\xA6\x35\x84\x31\x95\x33"
      "\x81\x30\x85\x32\xD3\x36\x95\x39\xD6\xD0";
  EXPECT_EQ(MakeVisible(formats, TextForm::kGbk),
            "\\u200B\\u2028\\uFEFF\\u00AD\\uDB40\\uDC01\xD6\xD0");
  const VisibleReadBack back = ReadVisible(MakeVisible(formats, TextForm::kGbk), TextForm::kGbk);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.text, formats);
}

// A process name from Linux that is not UTF-8 comes in through GB18030 with
// U+FFFD for each bad byte, as a text's bytes that are not GBK read.
TEST(MakeVisibleGb18030Test, InvalidUtf8BecomesTheReplacementCharacter) {
  if (GbkToUtf8("\x81\x36\xA7\x31") != "\xE2\x80\xAE")
    GTEST_SKIP() << "this host's conversion has no GB18030 four-byte form";
  // utf8 may be malformed; shown is what MakeVisible must print after the text has gone to GBK and
  // back.
  const struct {
    std::string utf8;
    std::string shown;
  } cases[] = {
      {"ss\xFFhd", "ss\uFFFDhd"},
      {"\xC3(\xE4\xB8", "\uFFFD(\uFFFD\uFFFD"},
      {"\xED\xA0\x80中", "\uFFFD\uFFFD\uFFFD中"},
      {"ok?", "ok?"},
  };
  for (const auto& c : cases) {
    // In the second case, the invalid bytes \xC3 and the truncated \xE4\xB8 each become one
    // replacement character, while the ASCII '(' survives.
    const std::string gbk = Utf8ToGbk(c.utf8);
    EXPECT_EQ(MakeVisible(GbkToUtf8(gbk), TextForm::kUtf8), c.shown) << c.utf8;
    // The same bytes checked in GBK form must pass through untouched, because the replacement
    // character they now hold is an ordinary character.
    EXPECT_EQ(MakeVisible(gbk, TextForm::kGbk), gbk) << c.utf8;  // U+FFFD is no control
  }
}

// What JSON's parser gives back is the text itself, whatever was escaped.
TEST(MakeVisibleJsonTest, ParsedBackTheTextIsUnchanged) {
  const std::string texts[] = {
      "ss\u200Bhd",
      "\u061C\u2028\u2029\uFEFF\u00AD",
      "tag\U000E0001\U000E0041\U000E007F",
      "中文 \xF0\x9F\x98\x80 \u202E\x7F\xC2\x85",
      "plain",
  };
  for (const std::string& text : texts) {
    const std::string json = MakeVisible(nlohmann::json(text).dump(), TextForm::kJson);
    // 0xC2 leads UTF-8 for U+0080 to U+00BF, and none of the letters in these texts use it, so any
    // 0xC2 left means U+0085 or U+00AD went unescaped.
    EXPECT_EQ(json.find_first_of("\x7F\xC2"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text) << json;
  }
}

// The table of format characters is the Unicode Character Database's, of the
// version it names: python3's unicodedata, where it has that version, lists
// the same code points.
TEST(IsInvisibleControlTest, MatchesTheUnicodeCharacterDatabase) {
  const std::string listing = ::testing::TempDir() + "ostrand_unicode_categories.txt";
  // python prints its Unicode version on the first line, then every listed code point in hex;
  // stderr goes into the same file, so a failed run leaves no hex list.
  const std::string command =
      "python3 -c \"import unicodedata as u; print(u.unidata_version); "
      "print(' '.join('%X' % c for c in range(0x110000) "
      "if u.category(chr(c)) in ('Cc', 'Cf', 'Zl', 'Zp')))\" > \"" +
      listing + "\" 2>&1";
  std::string version;
  std::set<char32_t> listed;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(listing);
    in >> version;
    // The version is read first as a plain word; after that std::hex stays set for each code point
    // read.
    for (unsigned long cp; in >> std::hex >> cp;)
      listed.insert(static_cast<char32_t>(cp));
  }
  // The listing is removed whether or not python ran.
  std::remove(listing.c_str());
  if (listed.empty())
    GTEST_SKIP() << "no python3 here";
  // Another Unicode version assigns categories differently, so a mismatch skips the test instead
  // of failing it.
  if (version != kFormatCharactersUnicodeVersion)
    GTEST_SKIP() << "python3 has Unicode " << version << ", the table "
                 << kFormatCharactersUnicodeVersion;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogate code points are not characters and are left out of the comparison.
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    ASSERT_EQ(IsInvisibleControl(cp), listed.count(cp) == 1)
        << "U+" << std::hex << static_cast<unsigned long>(cp);
  }
}

TEST(ReadVisibleTest, ReadsBackWhatEveryFormWrote) {
  const std::string texts[] = {
      std::string("ev\x1B[31m\x07\0end", 11),
      "a\tb\rc\nd\\e",
      "\xC2\x9B\xE2\x80\xAE中文",
      "C:\\x41\\u0041",
      "\xFF\xFE broken \xC3",
      "ss\u200Bhd\u2028\U000E0001\U000E007F\uFEFF",
  };
  for (const std::string& text : texts) {
    const VisibleReadBack back = ReadVisible(MakeVisible(text, TextForm::kUtf8));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.text, text);
  }
  // The 0x5C trail byte of the first GBK pair must not be taken as the start of an escape when
  // read back.
  const std::string gbk = "\xB4\x5C\\\t\x1B\xD6\xD0\x81\x36\xA7\x31";
  const VisibleReadBack back = ReadVisible(MakeVisible(gbk, TextForm::kGbk), TextForm::kGbk);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.text, gbk);
}

// errorAt is the offset of the backslash that opens the first bad escape. For "ok\\\\then\\a", the
// doubled backslash at 2 is valid and the bad \a is at 8. A high surrogate that is not followed by
// a low one fails at the high surrogate's own offset.
TEST(ReadVisibleTest, NamesTheOffsetOfABadEscape) {
  struct Bad {
    std::string text;
    std::size_t at;
  };
  const Bad cases[] = {
      {"abc\\", 3},
      {"a\\q", 1},
      {"\\x4", 0},
      {"ab\\xG1", 2},
      {"\\u20", 0},
      {"x\\u12Z4", 1},
      {"\\uD800", 0},
      {"ok\\\\then\\a", 8},
      {"a\\uDC01", 1},
      {"\\uDB40", 0},
      {"ab\\uDB40x\\uDC01", 2},
      {"\\uDB40\\u0041", 0},
      {"\\uDB40\\uDB40\\uDC01", 0},
      {"\\uDB40\\uDC", 0},
  };
  for (const Bad& c : cases) {
    const VisibleReadBack back = ReadVisible(c.text);
    EXPECT_FALSE(back.ok) << c.text;
    EXPECT_EQ(back.errorAt, c.at) << c.text;
    EXPECT_FALSE(back.error.empty()) << c.text;
  }
}

}  // namespace
}  // namespace ostrand
