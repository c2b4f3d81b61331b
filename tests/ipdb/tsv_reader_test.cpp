// Ranges read back from dump text: escapes undone, gaps kept out, and every
// kind of bad line refused with its line number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipdb/tsv_reader.h"
#include "platform/text.h"

namespace ostrand {
namespace {

TEST(TsvReaderTest, ReadsRangesWithEscapedTexts) {
  // The input mixes LF and CRLF endings and ends without a newline, so all three line ends are
  // covered.
  const TsvTable read = ReadRangesTsv(
      "\xEF\xBB\xBF"  // a byte-order mark is skipped
      "1.0.0.0\t1.0.0.255\t中国\\t北京\tA\\\\B\n"
      "1.0.1.0\t1.0.1.255\t\t\n"  // both empty: a gap
      "2.0.0.0\t2.0.0.0\t\\u202e\\x7f\t中国\\t北京\r\n"
      "255.0.0.0\t255.255.255.255\t😀\tend");
  // If reading fails, only the first error is printed, and only when there is one.
  ASSERT_TRUE(read.ok) << (read.errors.empty() ? "" : read.errors[0]);
  ASSERT_EQ(read.table.ranges.size(), 4u);
  // Texts are stored in GBK and referred to by number, so this helper turns a number back into
  // UTF-8 for comparison.
  auto text = [&](std::uint32_t id) { return GbkToUtf8(read.table.texts[id]); };
  const LocationRange& first = read.table.ranges[0];
  EXPECT_EQ(first.start, 0x01000000u);
  EXPECT_EQ(first.end, 0x010000FFu);
  EXPECT_EQ(text(first.country), "中国\t北京");
  // In the dump the field is A, two backslashes, B; the escaped backslash is undone to a single
  // one.
  EXPECT_EQ(text(first.area), "A\\B");
  // The all-empty line still yields a range, with both numbers 0, the empty text.
  EXPECT_EQ(read.table.ranges[1].country, 0u);
  EXPECT_EQ(read.table.ranges[1].area, 0u);
  // U+202E has no GBK form and becomes "?", while the \x7f escape comes back as the byte 0x7F.
  EXPECT_EQ(text(read.table.ranges[2].country), "?\x7f");  // U+202E is not in GBK
  // Range 2's area unescapes to the same text as range 0's country, so it gets the same number:
  // numbers go by content, not by role.
  EXPECT_EQ(read.table.ranges[2].area, first.country);     // one number per text
  EXPECT_EQ(text(read.table.ranges[3].country), "?");
  // The two replacements are U+202E and the emoji on the last line.
  EXPECT_EQ(read.replaced, 2u);
}

TEST(TsvReaderTest, EachKindOfBadLineIsReportedWithItsNumber) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"1.0.0.0\t1.0.0.9\tA", "3 fields, expected 4"},
      {"1.0.0.0\t1.0.0.9\tA\tB\tC", "5 fields"},
      {"x", "1 field,"},
      {" #1.0.0.0\t1.0.0.9\tA\tB", "bad address \" #1.0.0.0\""},  // "#" only first
      {"1.0.0\t1.0.0.9\tA\tB", "bad address \"1.0.0\""},
      {"1.0.0.0\t1.0.0.256\tA\tB", "bad address \"1.0.0.256\""},
      {"1.0.0.0\t1.0.0.9 \tA\tB", "bad address"},
      {"1.0.0.9\t1.0.0.0\tA\tB", "ends (1.0.0.0) before it starts (1.0.0.9)"},
      {"0.0.0.200\t1.0.0.9\tA\tB", "not after the range of line 1 ends (0.0.0.255)"},
      {"0.0.0.255\t1.0.0.9\tA\tB", "not after the range of line 1"},
      {"1.0.0.0\t1.0.0.9\t\xD6\xD0\tB", "country text is not valid UTF-8"},
      {"1.0.0.0\t1.0.0.9\tA\tB\\q", "area text has a bad escape at byte 2"},
      {"1.0.0.0\t1.0.0.9\tA\\\tB", "bad escape"},
      {"1.0.0.0\t1.0.0.9\t\\xD6\\xD0\tB", "not valid UTF-8"},
      {"1.0.0.0\t1.0.0.9\tA\\x00B\tB", "U+0000 or U+001A"},
      {"1.0.0.0\t1.0.0.9\tA\tB\\x1a", "U+0000 or U+001A"},
      {"1.0.0.0\t1.0.0.9\t\\x01A\tB", "takes for a redirect"},
      {"1.0.0.0\t1.0.0.9\tA\t\\x02", "takes for a redirect"},
  };
  for (const auto& c : cases) {
    const TsvTable read =
        ReadRangesTsv(std::string("0.0.0.0\t0.0.0.255\tfirst\tline\n") + c.line + "\n");
    EXPECT_FALSE(read.ok) << c.line;
    EXPECT_EQ(read.badLines, 1u) << c.line;
    ASSERT_EQ(read.errors.size(), 1u) << c.line;
    // rfind with position 0 returns 0 only when the error starts with the prefix, so this is a
    // starts-with test.
    EXPECT_EQ(read.errors[0].rfind("line 2: ", 0), 0u) << read.errors[0];
    EXPECT_NE(read.errors[0].find(c.error), std::string::npos) << read.errors[0];
    // One bad line is enough for no ranges at all to come back, not even the valid first line.
    EXPECT_TRUE(read.table.ranges.empty()) << c.line;
  }
}

// Hand-edited dumps: blank lines and "#" notes are skipped wherever they
// stand, and a bad line keeps its number in the file.
TEST(TsvReaderTest, BlankAndCommentLinesAreSkippedAndLinesKeepTheirNumbers) {
  const std::string range1 = "1.0.0.0\t1.0.0.255\tA\tB";
  const std::string range2 = "2.0.0.0\t2.0.0.255\tC\t";
  const struct {
    std::string text;
    const char* error;  // nullptr: two ranges read
  } cases[] = {
      {range1 + "\n" + range2 + "\n\n", nullptr},
      {range1 + "\n" + range2 + "\n\n\n", nullptr},
      {range1 + "\r\n\r\n" + range2 + "\r\n\r\n", nullptr},
      {"\n\n" + range1 + "\n  \t \n" + range2, nullptr},
      {"# start\tend\tcountry\tarea\n" + range1 + "\n#\n# note, with \\q\n" + range2 + "\n",
       nullptr},
      {"\xEF\xBB\xBF# after a byte-order mark\r\n" + range1 + "\r\n" + range2 + "\r\n#end",
       nullptr},
      {"# one\n\n" + range1 + "\nnot a range\n" + range2, "line 4: 1 field,"},
      {range1 + "\n\n\n" + range2 + "\n#\n" + range1 + "\n", "line 6: the range starts"},
      {"\r\n#\r\n" + range1 + "\r\n\r\n2.0.0.0\t2.0.0\tC\tD\r\n", "line 5: bad address"},
  };
  for (const auto& c : cases) {
    const TsvTable read = ReadRangesTsv(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.ok) << c.text << (read.errors.empty() ? "" : read.errors[0]);
      ASSERT_EQ(read.table.ranges.size(), 2u) << c.text;
      EXPECT_EQ(read.table.ranges[1].start, 0x02000000u) << c.text;
      EXPECT_EQ(read.table.ranges[1].area, 0u) << c.text;
      continue;
    }
    EXPECT_FALSE(read.ok) << c.text;
    ASSERT_EQ(read.errors.size(), 1u) << c.text;
    EXPECT_EQ(read.errors[0].rfind(c.error, 0), 0u) << read.errors[0];
  }
}

TEST(TsvReaderTest, ManyBadLinesAreCountedAndTheFirstDescribed) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "not a range\n";
  const TsvTable read = ReadRangesTsv(text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.badLines, 100u);
  EXPECT_EQ(read.errors.size(), kBadLinesDescribed);
  EXPECT_EQ(read.errors.back().rfind("line 20: ", 0), 0u);
}

TEST(TsvReaderTest, NothingButGapsIsNoTable) {
  // An empty text, a lone newline, a line whose texts are both empty, and notes with a blank line:
  // none gives a range with a text, so each fails with at least one error.
  for (const char* text : {"", "\n", "1.0.0.0\t1.0.0.9\t\t\n", "# only a note\n\n"}) {
    const TsvTable read = ReadRangesTsv(text);
    EXPECT_FALSE(read.ok) << text;
    EXPECT_FALSE(read.errors.empty()) << text;
  }
}

}  // namespace
}  // namespace ostrand
