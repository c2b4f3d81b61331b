// PromoLabel: one line of black text on the button face. A press on it drags
// MainWindow instead of reaching the label.
#include "app/win32/own_controls.h"

#include <string>

#include "app/win32/window_class.h"

namespace ostrand::win32 {

namespace {

std::wstring WindowText(HWND window) {
  // Makes room for the text plus its terminating null. The string is then cut to the count
  // GetWindowTextW returns, which is 0 when the read fails.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void PaintPromoLabel(HWND window, HDC dc, const RECT& area) {
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  RECT client{};
  GetClientRect(window, &client);
  // The old font is selected back after drawing, so the DC is returned as it came; this matters
  // for the DC a WM_PRINTCLIENT caller passes in.
  const HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, OPAQUE);
  std::wstring text = WindowText(window);
  // Draws into the whole client rectangle even when only area needs repainting. DT_VCENTER takes
  // effect here only because DT_SINGLELINE is set.
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &client,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
  SelectObject(dc, oldFont);
}

LRESULT HandlePromoLabelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // painting fills the background itself
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      PaintPromoLabel(window, dc, paint.rcPaint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(window, &client);
      // A print request paints the whole client area into the DC passed in wParam.
      PaintPromoLabel(window, reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_LBUTTONDOWN:
      StartDragging(GetParent(window));
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void StartDragging(HWND mainWindow) {
  // GetMessagePos gives the screen position of the message being handled, in the packed form that
  // WM_NCLBUTTONDOWN takes. HTCAPTION makes the default handling start a title-bar drag.
  const DWORD position = GetMessagePos();
  PostMessageW(mainWindow, WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>(position));
}

bool RegisterPromoLabelClass(HINSTANCE instance) {
  return RegisterWindowClass<HandlePromoLabelMessage>(instance, kPromoLabelClass, {});
}

}  // namespace ostrand::win32
