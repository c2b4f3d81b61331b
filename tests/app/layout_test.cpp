/*
 * Runs LayoutMainWindow against fake controls. It checks that the list and the refresh button
 * follow the outer size while the label and link keep the rectangles they had after reset. It also
 * checks that a minimised size does not change the layout that follows. Finally it checks that
 * MoveControl counts only moves that change a rectangle.
 */
#include "app/layout.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake/fake_controls.h"

namespace ostrand {
namespace {

using fake::ControlRect;
using ui::Control;

TEST(LayoutMainWindow, FitsListAndButtonToTheOuterSize) {
  const struct {
    ui::OuterSize outer;
    ControlRect list;
    ControlRect button;
  } cases[] = {
      {{842, 500}, {5, 5, 817, 410}, {10, 420, 80, 32}},
      {{1000, 700}, {5, 5, 975, 610}, {10, 620, 80, 32}},
      {{842, 400}, {5, 5, 817, 310}, {10, 320, 80, 32}},
  };
  // Worked numbers: the list is 25 narrower and 90 shorter than the outer size (842×500 gives
  // 817×410), and the button top is 5 below the list's bottom (5+410+5 = 420).
  for (const auto& c : cases) {
    // Puts both sizes in one number, so 842×500 shows as 8420500.
    SCOPED_TRACE(c.outer.width * 10000 + c.outer.height);
    fake::ResetControls();
    // Read before layout, these show what reset placed, so any move of the label or link by the
    // layout fails.
    const ControlRect label = fake::Controls().rects[Control::PromoLabel];
    const ControlRect link = fake::Controls().rects[Control::SiteLink];
    fake::Controls().outerSize = c.outer;
    LayoutMainWindow();
    EXPECT_EQ(fake::Controls().rects[Control::ConnectionList], c.list);
    EXPECT_EQ(fake::Controls().rects[Control::RefreshButton], c.button);
    EXPECT_EQ(fake::Controls().rects[Control::PromoLabel], label);
    EXPECT_EQ(fake::Controls().rects[Control::SiteLink], link);
  }
}

TEST(LayoutMainWindow, RestoringGivesTheLayoutBeforeMinimising) {
  fake::ResetControls();
  LayoutMainWindow();
  const auto before = fake::Controls().rects;
  // The layout after this tiny size must leave nothing behind: restoring 842×500 must give exactly
  // the first rectangles.
  fake::Controls().outerSize = {160, 28};  // what a minimised window may report
  LayoutMainWindow();
  fake::Controls().outerSize = {842, 500};
  LayoutMainWindow();
  EXPECT_EQ(fake::Controls().rects, before);
}

// A move to the rectangle a control already has does not move it: a layout
// at an unchanged size, and a move of each control to where it is, count
// no move.
TEST(LayoutMainWindow, AMoveToThePresentRectangleMovesNothing) {
  fake::ResetControls();
  LayoutMainWindow();
  const int moves = fake::Controls().moves;
  EXPECT_GT(moves, 0);
  LayoutMainWindow();
  EXPECT_EQ(fake::Controls().moves, moves);
  for (const auto& [control, rect] : std::map(fake::Controls().rects)) {
    ui::MoveControl(control, rect.left, rect.top, rect.width, rect.height);
    // kKeepSize leaves width and height alone, so only the position is compared with the present
    // one.
    ui::MoveControl(control, rect.left, rect.top, ui::kKeepSize, ui::kKeepSize);
  }
  EXPECT_EQ(fake::Controls().moves, moves);
  // One pixel to the right of the button's left edge at 10 must count as exactly one move.
  ui::MoveControl(Control::RefreshButton, 11, 420, ui::kKeepSize, ui::kKeepSize);
  EXPECT_EQ(fake::Controls().moves, moves + 1);
}

}  // namespace
}  // namespace ostrand
