// SiteLink, the program's own link control.
#pragma once

#include <windows.h>

namespace ostrand::win32 {

inline constexpr wchar_t kSiteLinkClass[] = L"OstrandSiteLink";

// Registers the class once per process; false when that fails.
bool RegisterSiteLinkClass(HINSTANCE instance);

// The colour SiteLink paints its caption in now.
COLORREF SiteLinkTextColor(HWND siteLink);

}  // namespace ostrand::win32
