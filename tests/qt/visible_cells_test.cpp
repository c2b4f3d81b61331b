/*
 * Checks that the connection list model shows control and direction-changing characters as
 * escapes, shows GBK Chinese as readable text, and still hands back each cell's original bytes
 * through Text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/qt/connection_list.h"
#include "platform/text.h"

namespace ostrand::qt {
namespace {

// A name that would recolour a terminal, and one that would read backwards.
TEST(VisibleCellsTest, ControlCharactersShowAsEscapesWhileTheCellKeepsItsBytes) {
  ConnectionListModel model;
  // One column per ui::kColumnCount, so the cells set below at columns 1 and 3 fall inside the
  // model.
  for (int column = 0; column < ui::kColumnCount; ++column)
    model.AppendColumn("c");
  const std::string hostile = "ev\x1B[31mRED\x07";
  const std::string reversed = Utf8ToGbk("abc\u202Eexe.txt");
  const std::string chinese = "\xD6\xD0\xB9\xFA";  // 中国
  const int row = model.Append(hostile);
  model.SetText(row, 1, reversed);
  model.SetText(row, 3, chinese);

  // The ESC and BEL bytes appear as literal backslash-x escapes, and the override as a backslash-u
  // escape.
  EXPECT_EQ(model.data(model.index(row, 0), Qt::DisplayRole).toString(),
            QString("ev\\x1B[31mRED\\x07"));
  EXPECT_EQ(model.data(model.index(row, 1), Qt::DisplayRole).toString(),
            QString("abc\\u202Eexe.txt"));
  // Ordinary non-ASCII text is converted for display, not escaped.
  EXPECT_EQ(model.data(model.index(row, 3), Qt::DisplayRole).toString(), QString::fromUtf8("中国"));
  // Escaping happens only on the display path; the stored bytes stay unchanged.
  EXPECT_EQ(model.Text(row, 0), hostile);
  EXPECT_EQ(model.Text(row, 1), reversed);
}

}  // namespace
}  // namespace ostrand::qt
