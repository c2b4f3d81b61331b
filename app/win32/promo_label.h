// PromoLabel, the program's own static text, and the drag of MainWindow that
// a press on the label or on the bare client area starts.
#pragma once

#include <windows.h>

namespace ostrand::win32 {

inline constexpr wchar_t kPromoLabelClass[] = L"OstrandPromoLabel";

// Registers the class once per process; false when that fails.
bool RegisterPromoLabelClass(HINSTANCE instance);

// Asks MainWindow to be dragged as by its title bar, from a press at the
// pointer's present position.
void StartDragging(HWND mainWindow);

}  // namespace ostrand::win32
