#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "platform/visible_text.h"

namespace ostrand {
namespace {

struct Case {
  const char* what;
  std::string text;
  TextForm form;
  std::string visible;
};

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
        Case{"escape sequences of a hostile name", "ev\x1B[31mRED\x1B]0;title\x07",
             TextForm::kUtf8, "ev\\x1B[31mRED\\x1B]0;title\\x07"},
        Case{"NUL, 0x1A and DEL", std::string("a\0b\x1A\x7F", 5), TextForm::kUtf8,
             "a\\x00b\\x1A\\x7F"},
        Case{"backslash doubled", "C:\\x41", TextForm::kUtf8, "C:\\\\x41"},
        Case{"C1 controls", "\xC2\x80\xC2\x9B" "1m\xC2\x9F", TextForm::kUtf8,
             "\\u0080\\u009B1m\\u009F"},
        Case{"first character after C1 stays", "\xC2\xA0", TextForm::kUtf8, "\xC2\xA0"},
        Case{"bidirectional controls", "a\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9z",
             TextForm::kUtf8, "a\\u200E\\u200F\\u202A\\u202E\\u2066\\u2069z"},
        Case{"neighbours of the bidirectional controls stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
             TextForm::kUtf8, "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        Case{"invalid UTF-8 bytes", "a\xFF\xC3(\xE4\xB8", TextForm::kUtf8, "a\\xFF\\xC3(\\xE4\\xB8"},
        Case{"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", TextForm::kUtf8,
             "\\xC0\\xAF\\xED\\xA0\\x80"},
        Case{"four-byte character stays", "\xF0\x9F\x98\x80", TextForm::kUtf8, "\xF0\x9F\x98\x80"},
        Case{"GBK pairs kept, trail 0x5C is no backslash", "\xB4\x5C\xD6\xD0", TextForm::kGbk,
             "\xB4\x5C\xD6\xD0"},
        Case{"GBK single bytes escaped", "a\\b\t\x1B\x7F", TextForm::kGbk, "a\\\\b\\t\\x1B\\x7F"},
        Case{"GBK lead byte before a control stands alone", "\xB4\x1B[2J", TextForm::kGbk,
             "\xB4\\x1B[2J"},
        Case{"GBK lead byte at the end", "ab\xB4", TextForm::kGbk, "ab\xB4"},
        Case{"JSON keeps its own escapes and adds the rest",
             "{\"a\":\"x\\u001b\x7F\xC2\x85\xE2\x80\xAE\\\\ 中\"}", TextForm::kJson,
             "{\"a\":\"x\\u001b\\u007F\\u0085\\u202E\\\\ 中\"}"}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Names from Linux come in through GB18030; Windows' texts are code page 936,
// which has no four-byte form, so there these bytes are no characters at all.
TEST(MakeVisibleGb18030Test, FourByteControlsAreEscapedAndLettersStay) {
  if (GbkToUtf8("\x81\x36\xA7\x31") != "\xE2\x80\xAE")
    GTEST_SKIP() << "this host's conversion has no GB18030 four-byte form";
  // U+202E and U+0085, then U+00A5.
  EXPECT_EQ(MakeVisible("a\x81\x36\xA7\x31z\x81\x30\x81\x35", TextForm::kGbk),
            "a\\u202Ez\\u0085");
  EXPECT_EQ(MakeVisible("\x81\x30\x84\x36", TextForm::kGbk), "\x81\x30\x84\x36");
}

TEST(ReadVisibleTest, ReadsBackWhatEveryFormWrote) {
  const std::string texts[] = {
      std::string("ev\x1B[31m\x07\0end", 11), "a\tb\rc\nd\\e", "\xC2\x9B\xE2\x80\xAE中文",
      "C:\\x41\\u0041", "\xFF\xFE broken \xC3",
  };
  for (const std::string& text : texts) {
    const VisibleReadBack back = ReadVisible(MakeVisible(text, TextForm::kUtf8));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.text, text);
  }
  const std::string gbk = "\xB4\x5C\\\t\x1B\xD6\xD0\x81\x36\xA7\x31";
  const VisibleReadBack back = ReadVisible(MakeVisible(gbk, TextForm::kGbk), TextForm::kGbk);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.text, gbk);
}

TEST(ReadVisibleTest, NamesTheOffsetOfABadEscape) {
  struct Bad {
    std::string text;
    std::size_t at;
  };
  const Bad cases[] = {
      {"abc\\", 3}, {"a\\q", 1}, {"\\x4", 0}, {"ab\\xG1", 2}, {"\\u20", 0}, {"x\\u12Z4", 1},
      {"\\uD800", 0}, {"ok\\\\then\\a", 8},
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
