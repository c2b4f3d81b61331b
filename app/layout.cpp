#include "app/layout.h"

#include "platform/controls.h"

namespace ostrand {

void LayoutMainWindow() {
  const ui::OuterSize size = ui::MainWindowOuterSize();
  // Kept on purpose: docs/compatibility.md, "The layout from the outer size".
  ui::MoveControl(ui::Control::ConnectionList, 5, 5, size.width - 25, size.height - 90);
  ui::MoveControl(ui::Control::RefreshButton, 10, size.height - 80, ui::kKeepSize, ui::kKeepSize);
}

}  // namespace ostrand
