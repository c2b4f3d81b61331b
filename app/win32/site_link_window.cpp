// SiteLink: the caption painted as a web link, hot while the pointer is over
// it, visited once its address was opened.
#include "app/win32/own_controls.h"

#include <string>

#include "app/site_link.h"
#include "app/win32/window_class.h"
#include "platform/controls.h"
#include "platform/texts.h"
#include "platform/win32/wide.h"

namespace ostrand::win32 {

namespace {

// Per-window state, stored in GWLP_USERDATA from WM_NCCREATE until WM_NCDESTROY. hot means the
// pointer is over the link. visited holds the result of the latest open.
struct SiteLinkState {
  bool hot = false;
  bool visited = false;
};

// Returns null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so
// every caller checks for null.
SiteLinkState* StateOf(HWND window) {
  return reinterpret_cast<SiteLinkState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

COLORREF ColorOf(const SiteLinkState& state) {
  const Rgb color = LinkTextColor(state.hot, state.visited);
  return RGB(color.r, color.g, color.b);
}

// Fills only the asked-for area, but centres the caption in the whole client rectangle. An empty
// window text falls back to the site address, and DT_NOPREFIX shows any '&' as written.
void PaintSiteLink(HWND window, const SiteLinkState& state, HDC dc, const RECT& area) {
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  RECT client{};
  GetClientRect(window, &client);
  // One extra character makes room for the terminator. The string is then cut to the count
  // GetWindowTextW actually copied.
  std::wstring caption(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(
      GetWindowTextW(window, caption.data(), static_cast<int>(caption.size()))));
  if (caption.empty())
    caption = GbkToWide(texts::kSiteAddress);
  // The old font is selected back before returning, so a DC lent by WM_PRINTCLIENT goes back to
  // its owner unchanged.
  const HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorOf(state));
  DrawTextW(dc, caption.data(), static_cast<int>(caption.size()), &client,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
  SelectObject(dc, oldFont);
}

void Repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);  // the paint fills the background
}

LRESULT HandleSiteLinkMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SiteLinkState* state = StateOf(window);
  switch (message) {
    case WM_NCCREATE:
      // break, not return, so DefWindowProcW still handles WM_NCCREATE and creation goes on.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new SiteLinkState));
      break;
    case WM_NCDESTROY:
      // The slot is cleared before the delete, so no later message can reach the freed state.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete state;
      break;
    case WM_ERASEBKGND:
      // Claims the background as erased; WM_PAINT fills it itself, so nothing is drawn twice.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      if (state != nullptr)
        PaintSiteLink(window, *state, dc, paint.rcPaint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(window, &client);
      if (state != nullptr)
        PaintSiteLink(window, *state, reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (state == nullptr)
        return 0;
      // The capture tells when the pointer leaves: moves outside the link
      // keep arriving here while it holds the mouse.
      const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      RECT client{};
      GetClientRect(window, &client);
      // The first move sets hot and takes capture. A move outside drops both, and a move inside
      // after capture was lost takes capture again.
      if (!state->hot) {
        state->hot = true;
        Repaint(window);
        SetCapture(window);
      } else if (!PtInRect(&client, point)) {
        state->hot = false;
        ReleaseCapture();
        Repaint(window);
      } else if (GetCapture() != window) {
        SetCapture(window);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (state != nullptr) {
        // A failed open clears visited, even after an earlier success.
        state->visited = ui::OpenLinkTarget(texts::kSiteAddress);
        Repaint(window);
      }
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool RegisterSiteLinkClass(HINSTANCE instance) {
  WindowClassLook look;
  look.systemCursor = 32649;  // IDC_HAND: the pointing hand, hot spot at the fingertip
  return RegisterWindowClass<HandleSiteLinkMessage>(instance, kSiteLinkClass, look);
}

COLORREF SiteLinkTextColor(HWND siteLink) {
  const SiteLinkState* state = StateOf(siteLink);
  // Falls back to pure blue for a window without state.
  return state != nullptr ? ColorOf(*state) : RGB(0, 0, 255);
}

}  // namespace ostrand::win32
