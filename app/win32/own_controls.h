// The program's own controls beside the list: PromoLabel, its static text,
// with the drag of MainWindow that a press on the label or on the bare
// client area starts; and SiteLink, its link.
#pragma once

#include <windows.h>

namespace ostrand::win32 {

inline constexpr wchar_t kPromoLabelClass[] = L"OstrandPromoLabel";
inline constexpr wchar_t kSiteLinkClass[] = L"OstrandSiteLink";

// Each registers its class once per process; false when that fails.
bool RegisterPromoLabelClass(HINSTANCE instance);
bool RegisterSiteLinkClass(HINSTANCE instance);

// Asks MainWindow to be dragged as by its title bar, from a press at the
// pointer's present position.
void StartDragging(HWND mainWindow);

// The colour SiteLink paints its caption in now.
COLORREF SiteLinkTextColor(HWND siteLink);

}  // namespace ostrand::win32
