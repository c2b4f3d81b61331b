// MainWindow's geometry as it is created: its outer size, where each control
// starts, and the columns' widths. The Win32 window, the Qt window and the
// in-memory controls all build from these numbers; LayoutMainWindow moves
// the list and the button afterwards.
#pragma once

#include "platform/controls.h"

namespace ostrand::ui {

// Frame and title bar included.
inline constexpr OuterSize kMainWindowOuterSize{842, 500};

// A control's rectangle in MainWindow's client coordinates.
struct ControlRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

inline constexpr ControlRect kPromoLabelRect{168, 420, 568, 13};
inline constexpr ControlRect kSiteLinkRect{165, 432, 192, 25};
inline constexpr ControlRect kRefreshButtonRect{24, 408, 80, 32};
inline constexpr ControlRect kConnectionListRect{8, 8, 824, 368};

// ConnectionList's column widths in pixels, by column number.
inline constexpr int kColumnWidths[kColumnCount] = {100, 180, 180, 180, 100, 50};

}  // namespace ostrand::ui
