// MainWindow built in this process over the in-memory host, driven through
// its messages and, where the control must react as it does for a user,
// through real mouse and keyboard input.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/win32/main_window.h"
#include "app/win32/own_controls.h"
#include "app/win32/program.h"
#include "app/win32/resource.h"
#include "interaction/context_menu.h"
#include "interaction/sorting.h"
#include "ipdb/lookup.h"
#include "platform/controls.h"
#include "platform/fake/fake_host.h"
#include "platform/geometry.h"
#include "platform/texts.h"
#include "platform/win32/wide.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/sort_scenario.h"
#include "tests/win32/link_target_stub.h"

namespace ostrand::ui {

// How a failed expectation shows a rectangle.
void PrintTo(const ControlRect& r, std::ostream* out) {
  *out << "(" << r.left << ", " << r.top << ") " << r.width << " x " << r.height;
}

}  // namespace ostrand::ui

namespace ostrand::win32 {
namespace {

using Rect = ui::ControlRect;

// A control's rectangle in its parent's client coordinates.
Rect PlaceOf(HWND control) {
  RECT r{};
  // GetWindowRect gives screen coordinates; mapping them into the parent's client space lets the
  // result be compared with the layout rectangles, which the main window's client area measures
  // from.
  GetWindowRect(control, &r);
  // A RECT is two POINTs in a row, so one call with a count of 2 maps both corners from the screen
  // (nullptr) into the parent.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Unlike PlaceOf, this stays in screen coordinates and includes the frame, so it measures the
// outer size that SetWindowPos and the centring check work with.
Rect OuterOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Takes every waiting message as the program's loop does.
void Pump(HWND mainWindow) {
  // Drains the queue until PeekMessageW finds nothing, then returns; it never waits for a message
  // to arrive.
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is swallowed so that a destroyed window's quit request cannot leak into the next
    // test or end the pump early.
    if (message.message == WM_QUIT)
      continue;
    // HandleWindowKeys gets the first look, as in the program's loop, so Tab and Esc reach the
    // main window's own key handling; IsWindow guards the case where an earlier message already
    // destroyed the window.
    if (mainWindow != nullptr && IsWindow(mainWindow) && HandleWindowKeys(mainWindow, message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool PumpUntil(HWND mainWindow, const std::function<bool()>& done, DWORD patienceMs = 5000) {
  // Polls rather than waits: each round checks the condition, pumps, then sleeps 5 ms, and gives
  // up with false once patienceMs has passed (5000 ms unless given).
  const ULONGLONG deadline = GetTickCount64() + patienceMs;
  // The condition is checked before the first pump, so an already true condition returns at once
  // without touching the queue.
  while (!done()) {
    if (GetTickCount64() > deadline)
      return false;
    Pump(mainWindow);
    // The short sleep gives SendInput events time to pass through the system input queue before
    // the next pump.
    Sleep(5);
  }
  return true;
}

std::wstring WindowText(HWND window) {
  // Texts longer than 511 characters come back cut short, since the buffer holds 512 including the
  // terminator.
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring Cell(HWND list, int row, int column) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 512;
  // LVM_GETITEMTEXTW takes the row as wParam and the column from iSubItem; a row or column out of
  // range leaves the zeroed buffer, so the result is empty.
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

using Row = std::array<std::wstring, ui::kColumnCount>;

std::vector<Row> Rows(HWND list) {
  // Snapshot of every row and every column in display order, so tests can compare the whole list,
  // including its order after sorting, in one expectation.
  std::vector<Row> rows;
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    Row row;
    for (int c = 0; c < ui::kColumnCount; ++c)
      row[c] = Cell(list, i, c);
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::wstring> Column(HWND list, int column) {
  // One column's texts in row order; it reads the whole table through Rows and keeps one cell per
  // row.
  std::vector<std::wstring> texts;
  for (const Row& row : Rows(list))
    texts.push_back(row[column]);
  return texts;
}

// Texts of ASCII characters as the list shows them.
std::vector<std::wstring> Wide(const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  for (const std::string& text : texts)
    wide.emplace_back(text.begin(), text.end());
  return wide;
}

// Shorthand for the fake host's builder of one TCP table entry.
constexpr auto& Connection = fake::Connection;

void MouseClickAt(POINT screen, DWORD down, DWORD up) {
  // The cursor is moved first because mouse input without MOUSEEVENTF_MOVE lands wherever the
  // cursor is; down and up go in a single SendInput so nothing can come between them.
  SetCursorPos(screen.x, screen.y);
  INPUT inputs[2] = {};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = down;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = up;
  // These are real input events, so they reach whichever window is under the cursor; tests call
  // Show first so the main window is in front.
  SendInput(2, inputs, sizeof(INPUT));
}

// ---- Modal loops closed from a timer --------------------------------------

struct PopupSeen {
  // Filled by DismissPopup; it is global because a timer callback gets no pointer to the test, and
  // SetUp resets it.
  bool seen = false;
  POINT topLeft{};
  // Captions of the popup's items in menu order.
  std::vector<std::wstring> items;
};
PopupSeen popupSeen;

void CALLBACK DismissPopup(HWND, UINT, UINT_PTR timer, DWORD) {
  // The timer is a thread timer with no window, so it keeps firing inside the popup's modal loop;
  // it looks the popup up by its window class.
  const HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup == nullptr || !IsWindowVisible(popup))
    return;  // not open yet: next tick
  // The timer is killed only once a visible popup is found, so earlier ticks simply return and try
  // again.
  KillTimer(nullptr, timer);
  popupSeen.seen = true;
  RECT r{};
  GetWindowRect(popup, &r);
  popupSeen.topLeft = {r.left, r.top};
  // MN_GETHMENU asks the popup window for the menu it shows, which is what GetMenuItemCount and
  // GetMenuStringW need.
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    popupSeen.items.push_back(text);
  }
  // EndMenu closes the menu without choosing an item, which ends the modal loop that the
  // right-click started.
  EndMenu();
}

struct BoxSeen {
  // Number of timer ticks that found the box visible; each such tick also posts an OK click.
  int count = 0;
  std::wstring text;
  bool owned = false;
  bool hasCancel = false;
  bool mainEnabled = true;
  // Set by Build so that the callback, which has no test pointer, can check whether the main
  // window was disabled while the box was open.
  HWND mainWindow = nullptr;
};
BoxSeen boxSeen;

void CALLBACK CloseMessageBox(HWND, UINT, UINT_PTR, DWORD) {
  // The box is found by its dialog class and its caption; a box with another caption is left
  // alone.
  const HWND box = FindWindowW(L"#32770", GbkToWide(texts::kMessageCaption).c_str());
  if (box == nullptr || !IsWindowVisible(box))
    return;
  ++boxSeen.count;
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);  // the box's message text
  boxSeen.text = text;
  // An owner would mean the box belongs to a window; GW_OWNER gives null for an unowned box.
  boxSeen.owned = GetWindow(box, GW_OWNER) != nullptr;
  boxSeen.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
  // Sampled while the box is still open: a task-modal box disables the thread's top-level windows,
  // so the main window reads as disabled here and enabled again after.
  boxSeen.mainEnabled = IsWindowEnabled(boxSeen.mainWindow) != FALSE;
  // Posting the OK button's click ends the box's modal loop as a user's click would; the timer
  // itself keeps running, so later boxes in the same test are caught too.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// ---- Fixture ----------------------------------------------------------------

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake host is reset first so no processes, tables, files or terminate results carry over
    // from an earlier test.
    fake::Reset();
    // The fake screen takes the real screen's size, so the window the program centres by the
    // fake's numbers lands where the test's real-metric centring check expects.
    fake::SetScreenSize({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    fake::SetFile(DefaultDatabasePath(), testing::SampleDatabase());
    // The link stub's record of opened targets and its result are cleared before each test.
    testing::LinkTarget() = {};
    // These globals belong to the program and outlive a test, so they are cleared both here and in
    // TearDown.
    sortAscending = false;
    selectedProcessName.clear();
    popupSeen = {};
    boxSeen = {};
    // Build comes last, after the fake host holds the database and screen size the window reads
    // while it is built.
    Build();
  }

  void TearDown() override {
    // A test may already have closed the window (the Esc tests), hence the IsWindow check.
    if (main_ != nullptr && IsWindow(main_))
      DestroyWindow(main_);
    Pump(nullptr);  // also takes the WM_QUIT that the destruction posted
    sortAscending = false;
    selectedProcessName.clear();
  }

  void Build() {
    // ASSERT_NE here returns only from Build, not from the test, so a failed build leaves null
    // handles behind for the rest of the test.
    main_ = BuildMainWindow(GetModuleHandleW(nullptr));
    ASSERT_NE(main_, nullptr);
    // Child handles are found by their control ids, so tests talk to the same windows the program
    // created.
    list_ = GetDlgItem(main_, IDC_CONNECTION_LIST);
    button_ = GetDlgItem(main_, IDC_REFRESH_BUTTON);
    label_ = GetDlgItem(main_, IDC_PROMO_LABEL);
    link_ = GetDlgItem(main_, IDC_SITE_LINK);
    boxSeen.mainWindow = main_;
  }

  void Show() {
    ShowWindow(main_, SW_SHOW);
    // SetForegroundWindow is needed so that real mouse and keyboard input sent later reaches this
    // window and not another program's.
    SetForegroundWindow(main_);
    UpdateWindow(main_);
    Pump(main_);
  }

  void Refresh() {
    // BM_CLICK makes the button act as if clicked, so the refresh goes through the same command
    // path a user's click takes; the pump then handles anything the command posted.
    SendMessageW(button_, BM_CLICK, 0, 0);
    Pump(main_);
  }

  HWND main_ = nullptr;
  HWND list_ = nullptr;
  HWND button_ = nullptr;
  HWND label_ = nullptr;
  HWND link_ = nullptr;
};

// Expected places in the main window's client area at the starting outer size of 842 x 500: the
// list is 842 - 25 = 817 wide and 500 - 90 = 410 high, and the button's top 420 is the list's
// bottom 5 + 410 plus a gap of 5; the label and link keep fixed places.
const Rect kListAtStart{5, 5, 817, 410};
const Rect kButtonAtStart{10, 420, 80, 32};
const Rect kLabel{168, 420, 568, 13};
const Rect kLink{165, 432, 192, 25};

// The version resource that ostrand.exe carries (linked into this test too):
// what Explorer and Task Manager name the program by.
TEST(VersionResource, NamesTheProgramItsMakerAndTheProjectVersion) {
  // Reads the version resource of the running module, which is this test program.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::wstring expected = GbkToWide(OSTRAND_EXPECTED_VERSION);
  const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, expected);
  // The product version must equal the file version in both halves.
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {{L"CompanyName", L"Quenlor"},
                 {L"ProductName", L"Ostrand"},
                 {L"FileVersion", expected},
                 {L"ProductVersion", expected},
                 {L"FileDescription", L"Quenlor-Ostrand"}};
  for (const auto& s : strings) {
    // Each string is looked up in one language and code page block of StringFileInfo, so strings
    // stored under any other block would not be found.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + s.name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << s.name;
    EXPECT_EQ(std::wstring(value), s.value) << s.name;
  }
}

TEST_F(WindowTest, MainWindowIsBuiltHiddenCentredWithItsSettings) {
  EXPECT_EQ(WindowText(main_), L"Quenlor-Ostrand");
  const LONG style = GetWindowLongW(main_, GWL_STYLE);
  EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  EXPECT_EQ(style & WS_VISIBLE, 0);
  EXPECT_EQ(GetWindowLongW(main_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  const Rect outer = OuterOf(main_);
  // Centred by integer halving of the space left over: on a 1920 x 1080 screen the window's outer
  // rectangle starts at (539, 290).
  EXPECT_EQ(outer, (Rect{(GetSystemMetrics(SM_CXSCREEN) - 842) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - 500) / 2, 842, 500}));
  // A class brush given as a system colour index plus one means that system colour, here the
  // button face colour.
  EXPECT_EQ(GetClassLongPtrW(main_, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

  const HMENU bar = GetMenu(main_);
  ASSERT_NE(bar, nullptr);
  // The window carries a menu, but a menu with no items, so no menu bar entry shows.
  EXPECT_EQ(GetMenuItemCount(bar), 0) << "the hidden entry stays out of the menu bar";
  EXPECT_NE(SendMessageW(main_, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(main_, WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(WindowTest, ResourcesHoldTheIconAndListMenu) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  // The icon: one image, 128 x 128, 32 bits per pixel.
  const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDI_OSTRAND), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  // A group icon resource starts with a 6-byte header (reserved, type, image count) followed by
  // 14-byte entries whose first bytes are width and height; word reads a little-endian 16-bit
  // value.
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(bytes, nullptr);
  const auto word = [bytes](int at) { return bytes[at] | (bytes[at + 1] << 8); };
  EXPECT_EQ(word(4), 1) << "image count";
  EXPECT_EQ(bytes[6], 128) << "width";
  EXPECT_EQ(bytes[7], 128) << "height";
  // The first entry starts at byte 6 and its bits-per-pixel word sits 6 bytes into it.
  EXPECT_EQ(word(6 + 6), 32) << "bits per pixel";

  const HMENU definition = LoadMenuW(module, MAKEINTRESOURCEW(IDR_LISTMENU));
  ASSERT_NE(definition, nullptr);
  wchar_t text[64] = {};
  // The menu resource has a single top-level item, whose submenu holds the list's two commands.
  ASSERT_EQ(GetMenuItemCount(definition), 1);
  GetMenuStringW(definition, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), GbkToWide(texts::kListMenuCaption));
  const HMENU items = GetSubMenu(definition, 0);
  ASSERT_EQ(GetMenuItemCount(items), 2);
  const struct {
    UINT id;
    const char* caption;
  } expected[] = {{IDM_END_PROCESS, texts::kEndProcessCaption},
                  {IDM_BLACKLIST, texts::kBlacklistCaption}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetMenuItemID(items, i), expected[i].id);
    GetMenuStringW(items, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), GbkToWide(expected[i].caption));
    // Neither command may start out greyed, disabled or checked.
    EXPECT_EQ(GetMenuState(items, static_cast<UINT>(i), MF_BYPOSITION) &
                  (MF_GRAYED | MF_DISABLED | MF_CHECKED),
              0u);
  }
  // A menu from LoadMenuW belongs to no window, so the test destroys it itself.
  DestroyMenu(definition);
}

TEST_F(WindowTest, ControlsStackAndCarryTheirSettings) {
  // Top to bottom: PromoLabel, SiteLink, RefreshButton, ConnectionList.
  HWND child = GetWindow(main_, GW_CHILD);
  for (HWND expected : {label_, link_, button_, list_}) {
    EXPECT_EQ(child, expected);
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);

  const struct {
    HWND control;
    bool tabStop;
  } controls[] = {{label_, false}, {link_, false}, {button_, true}, {list_, true}};
  for (const auto& c : controls) {
    const LONG style = GetWindowLongW(c.control, GWL_STYLE);
    EXPECT_EQ(style & (WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE | WS_DISABLED),
              WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, c.tabStop);
  }

  EXPECT_EQ(WindowText(label_), GbkToWide(texts::kPromoText));
  EXPECT_EQ(WindowText(link_), L"Quenlor  http://quenlor.test");
  // The link window's class cursor must be the system cursor loaded by that id, not the arrow.
  EXPECT_EQ(GetClassLongPtrW(link_, GCLP_HCURSOR),
            reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649))));

  const LONG buttonStyle = GetWindowLongW(button_, GWL_STYLE);
  EXPECT_EQ(buttonStyle & BS_TYPEMASK, BS_PUSHBUTTON);
  EXPECT_EQ(buttonStyle & (BS_CENTER | BS_VCENTER | BS_MULTILINE),
            BS_CENTER | BS_VCENTER | BS_MULTILINE);
  EXPECT_EQ(WindowText(button_), L"刷新");
  // The button uses the stock GUI font rather than the list's own font.
  EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(button_, WM_GETFONT, 0, 0)),
            GetStockObject(DEFAULT_GUI_FONT));
}

TEST_F(WindowTest, ConnectionListSettingsAndColumns) {
  const LONG style = GetWindowLongW(list_, GWL_STYLE);
  // Report view with single selection, and clipping of children so its header is not painted over.
  EXPECT_EQ(style & (WS_CLIPCHILDREN | LVS_TYPEMASK | LVS_SINGLESEL),
            WS_CLIPCHILDREN | LVS_REPORT | LVS_SINGLESEL);
  EXPECT_EQ(style & (LVS_NOCOLUMNHEADER | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS | LVS_EDITLABELS |
                     LVS_SORTASCENDING | LVS_SORTDESCENDING | WS_BORDER),
            0);
  EXPECT_EQ(GetWindowLongW(list_, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), 0);
  // The extended styles must be exactly this set, with no other extended style bits.
  EXPECT_EQ(SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
            LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES | LVS_EX_INFOTIP);
  EXPECT_EQ(SendMessageW(list_, LVM_GETTEXTCOLOR, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(SendMessageW(list_, LVM_GETTEXTBKCOLOR, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(SendMessageW(list_, LVM_GETBKCOLOR, 0, 0), RGB(255, 255, 255));

  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(list_, WM_GETFONT, 0, 0));
  // GetObjectW returns the number of bytes it copied, so a full LOGFONTW back proves the handle is
  // a font.
  ASSERT_EQ(GetObjectW(handle, sizeof font, &font), static_cast<int>(sizeof font));
  // A negative height asks for a character height of 14 units, not counting internal leading.
  EXPECT_EQ(font.lfHeight, -14);
  EXPECT_EQ(font.lfWeight, 400);
  EXPECT_EQ(font.lfQuality, PROOF_QUALITY);
  EXPECT_EQ(font.lfItalic | font.lfUnderline | font.lfStrikeOut, 0);
  EXPECT_EQ(font.lfFaceName[0], L'\0');
  // The character set, not the system's default one, makes the system pick a
  // typeface with Chinese characters on every Windows.
  EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);

  const wchar_t* titles[] = {L"进程",       L"本地IP_端口", L"远程IP_端口",
                             L"远程服务器", L"状态",        L"PID"};
  const int widths[] = {100, 180, 180, 180, 100, 50};
  const HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  // The header control of the list must hold exactly the six columns checked below.
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 6);
  for (int c = 0; c < ui::kColumnCount; ++c) {
    wchar_t text[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = text;
    column.cchTextMax = 64;
    ASSERT_TRUE(SendMessageW(list_, LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(std::wstring(text), titles[c]);
    EXPECT_EQ(column.cx, widths[c]);
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    EXPECT_EQ(column.iSubItem, c);
  }
  // A freshly built window shows no rows until the first refresh.
  EXPECT_EQ(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(WindowTest, LayoutAtFirstDisplayAndAfterResizing) {
  // The layout already runs while the window is hidden, so the first paint shows controls in
  // place.
  EXPECT_EQ(PlaceOf(list_), kListAtStart) << "laid out before it is shown";
  EXPECT_EQ(PlaceOf(button_), kButtonAtStart);
  Show();
  EXPECT_EQ(PlaceOf(list_), kListAtStart);
  EXPECT_EQ(PlaceOf(button_), kButtonAtStart);
  EXPECT_EQ(PlaceOf(label_), kLabel);
  EXPECT_EQ(PlaceOf(link_), kLink);

  const struct {
    int width;
    int height;
    Rect list;
    Rect button;
  } cases[] = {
      {1000, 700, {5, 5, 975, 610}, {10, 620, 80, 32}},
      {842, 400, {5, 5, 817, 310}, {10, 320, 80, 32}},
      {842, 500, kListAtStart, kButtonAtStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Only the size changes, so the resize alone drives the layout; e.g. 1000 x 700 gives a list
    // 1000 - 25 = 975 wide and 700 - 90 = 610 high, and the button follows to 5 + 610 + 5 = 620.
    SetWindowPos(main_, nullptr, 0, 0, c.width, c.height, SWP_NOMOVE | SWP_NOZORDER);
    Pump(main_);
    // The window must really take the requested size, or the control places that follow would test
    // the wrong case.
    ASSERT_EQ(OuterOf(main_).width, c.width);
    ASSERT_EQ(OuterOf(main_).height, c.height);
    EXPECT_EQ(PlaceOf(list_), c.list);
    EXPECT_EQ(PlaceOf(button_), c.button);
    EXPECT_EQ(PlaceOf(label_), kLabel);
    EXPECT_EQ(PlaceOf(link_), kLink);
  }

  ShowWindow(main_, SW_MAXIMIZE);
  Pump(main_);
  const Rect maximised = OuterOf(main_);
  // The same size rule holds for whatever outer size maximising gives on this screen.
  EXPECT_EQ(PlaceOf(list_), (Rect{5, 5, maximised.width - 25, maximised.height - 90}));
  // Restoring brings back the 842 x 500 size and with it the starting layout.
  ShowWindow(main_, SW_RESTORE);
  Pump(main_);
  EXPECT_EQ(PlaceOf(list_), kListAtStart);
  EXPECT_EQ(PlaceOf(button_), kButtonAtStart);
}

TEST_F(WindowTest, RefreshFillsTheListAndASecondReplacesIt) {
  // Process ids map to names; the second name is given in the GBK bytes the program reads.
  fake::SetProcesses({{100, "chrome.exe"}, {300, "\xCE\xA2\xD0\xC5.exe"}});  // 微信.exe
  // After the state, each entry gives local address, local port, remote address, remote port and
  // owning pid, as the expected rows show.
  fake::SetTcpTable(0, fake::MakeTcpTable({
                           Connection(5, {192, 168, 1, 2}, 50000, {1, 0, 0, 7}, 443, 100),
                           Connection(2, {0, 0, 0, 0}, 80, {0, 0, 0, 0}, 0, 4),
                           Connection(8, {10, 0, 0, 5}, 51000, {8, 8, 8, 8}, 53, 300),
                           Connection(5, {10, 0, 0, 5}, 51001, {9, 9, 9, 9}, 80, 7),
                       }));
  Show();
  Refresh();
  // Three of the four entries make rows: the entry with all-zero addresses and pid 4 has none, and
  // pid 7, which has no process, shows an empty name and an empty server column.
  EXPECT_EQ(Rows(list_),
            (std::vector<Row>{
                {L"chrome.exe", L"192.168.1.2:50000", L"1.0.0.7:443", L"中国北京 电信", L"已建立",
                 L"100"},
                {L"微信.exe", L"10.0.0.5:51000", L"8.8.8.8:53", L"美国", L"关闭等待", L"300"},
                {L"", L"10.0.0.5:51001", L"9.9.9.9:80", L"", L"已建立", L"7"},
            }));

  fake::SetTcpTable(0,
                    fake::MakeTcpTable({Connection(11, {10, 0, 0, 9}, 1, {1, 0, 2, 3}, 2, 100)}));
  // The second refresh replaces the rows, so only the one new entry remains rather than being
  // added to the old three.
  Refresh();
  EXPECT_EQ(Rows(list_), (std::vector<Row>{{L"chrome.exe", L"10.0.0.9:1", L"1.0.2.3:2",
                                            L"美国 谷歌", L"延时等待", L"100"}}));
}

TEST_F(WindowTest, HeaderClicksSortDescendingThenAscending) {
  // Loads the shared scenario whose expected orders the test compares against.
  testing::SetUpSortScenario();
  Show();
  Refresh();
  const HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
  RECT item{};
  // Rectangle of the header item of column 5, the pid column, in header coordinates; its centre is
  // then turned into screen coordinates for the real click.
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&item)));
  POINT centre{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  ClientToScreen(header, &centre);

  // A real click is used because the header itself must turn the press into LVN_COLUMNCLICK; the
  // test waits until the program's sortAscending global turns true as the sign that the click was
  // handled.
  MouseClickAt(centre, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(PumpUntil(main_, [] { return sortAscending; })) << "no LVN_COLUMNCLICK arrived";
  // After the first click the pid column reads in descending order, and the name and remote
  // columns follow the same rows.
  EXPECT_EQ(Column(list_, 5), Wide(testing::kPidsDescending));
  EXPECT_EQ(Column(list_, 0), Wide(testing::kNamesByPidDescending));
  EXPECT_EQ(Column(list_, 2), Wide(testing::kRemotesByPidDescending))
      << "cells move with their row";

  // Away from the first click, so that the two do not make a double-click.
  centre.x += 12;
  MouseClickAt(centre, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  // The second click flips the global back and the pid column reads in ascending order.
  ASSERT_TRUE(PumpUntil(main_, [] { return !sortAscending; }));
  EXPECT_EQ(Column(list_, 5), Wide(testing::kPidsAscending));
}

TEST_F(WindowTest, RightClickRemembersTheRowAndPopsUpListMenu) {
  fake::SetProcesses({{100, "chrome.exe"}, {200, "notepad.exe"}});
  fake::SetTcpTable(0, fake::MakeTcpTable({
                           Connection(5, {10, 0, 0, 1}, 1000, {1, 0, 0, 1}, 80, 100),
                           Connection(5, {10, 0, 0, 1}, 1001, {1, 0, 0, 2}, 80, 200),
                       }));
  Show();
  Refresh();
  LVITEMW select{};
  // Row 1 (the notepad.exe row) is selected and focused beforehand, so the right-click lands on a
  // row already selected.
  select.stateMask = select.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list_, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
  RECT row{};
  // For LVM_GETITEMRECT the left field carries the portion asked for on input; LVIR_BOUNDS asks
  // for the whole row.
  row.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row)));
  POINT at{row.left + 30, (row.top + row.bottom) / 2};
  ClientToScreen(list_, &at);

  // The timer is set before the click because the popup runs its own modal loop; DismissPopup
  // fires inside that loop, records the menu and closes it.
  SetTimer(nullptr, 0, 100, DismissPopup);
  MouseClickAt(at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(PumpUntil(main_, [] { return popupSeen.seen; })) << "no popup menu appeared";
  // One more pump handles whatever the program posted after the menu closed.
  Pump(main_);

  // The right-click stored the clicked row's process name in the program's global.
  EXPECT_EQ(selectedProcessName, "notepad.exe");
  // The popup opens with its top-left corner at the click point.
  EXPECT_EQ(popupSeen.topLeft.x, at.x);
  EXPECT_EQ(popupSeen.topLeft.y, at.y);
  EXPECT_EQ(popupSeen.items, (std::vector<std::wstring>{L"结束进程", L"加入黑名单"}));
  EXPECT_TRUE(fake::TerminateRequests().empty()) << "a dismissed menu ends nothing";
  // Closing the menu without a choice leaves both rows in place.
  EXPECT_EQ(Rows(list_).size(), 2u);
}

TEST_F(WindowTest, MenuItemsEndTheProcessOrReportTheFailure) {
  Show();
  // This timer runs for the whole test and closes every message box with the program's caption; it
  // is killed at the end.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseMessageBox);
  const auto choose = [this](UINT item) {
    // Sent with the item id in the low word and 0 as notification, as a menu choice arrives.
    SendMessageW(main_, WM_COMMAND, MAKEWPARAM(item, 0), 0);
    Pump(main_);
  };

  // Nothing remembered yet: the name is empty.
  choose(IDM_END_PROCESS);
  // With the fake's terminate failing, the empty name is requested and the failure box shows the
  // message with nothing where the name goes.
  ASSERT_EQ(boxSeen.count, 1);
  EXPECT_EQ(boxSeen.text, L"结束进程失败");
  // The box has no owner and only one button.
  EXPECT_FALSE(boxSeen.owned);
  EXPECT_FALSE(boxSeen.hasCancel);
  EXPECT_FALSE(boxSeen.mainEnabled) << "task-modal";
  // Once the box is closed the main window is enabled again.
  EXPECT_TRUE(IsWindowEnabled(main_));

  choose(IDM_BLACKLIST);
  // The blacklist command shows no box and makes no terminate request, so the counts stay at 1.
  EXPECT_EQ(boxSeen.count, 1);
  EXPECT_EQ(fake::TerminateRequests().size(), 1u);

  selectedProcessName = "notepad.exe";
  choose(IDM_END_PROCESS);
  EXPECT_EQ(boxSeen.count, 2);
  // With a name remembered, the failure message places it between the two parts of the text.
  EXPECT_EQ(boxSeen.text, L"结束进程notepad.exe失败");

  fake::SetTerminateResult(true);
  choose(IDM_END_PROCESS);
  EXPECT_EQ(boxSeen.count, 2) << "success shows nothing";
  // Every end-process choice makes one request, whether it fails or succeeds: the empty name, then
  // notepad.exe twice.
  EXPECT_EQ(fake::TerminateRequests(),
            (std::vector<std::string>{"", "notepad.exe", "notepad.exe"}));
  KillTimer(nullptr, timer);
}

// The control's client area as it paints itself for WM_PRINTCLIENT, top row
// first, one 0x00RRGGBB value a pixel.
std::vector<DWORD> PrintedPixels(HWND control) {
  RECT client{};
  GetClientRect(control, &client);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  // The bitmap takes the client size; a negative height makes a top-down DIB, so row 0 is the
  // control's top row and pixel (x, y) is at index y * width + x.
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  // 32 bits a pixel are stored as blue, green, red, unused bytes; read as a little-endian DWORD
  // that gives 0x00RRGGBB.
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  // WM_PRINTCLIENT has the control paint its client area into the given memory DC instead of the
  // screen, so the result does not depend on what covers the window.
  SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // GdiFlush makes sure batched GDI drawing has reached the bits before they are copied.
  GdiFlush();
  const auto* first = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(first, first + client.right * client.bottom);
  // The old bitmap is put back before the bitmap and DC are freed.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

// Counts the pixels of each link colour in the link's painting.
std::array<int, 3> LinkColourPixels(HWND link) {
  std::array<int, 3> counts{};
  // Index 0 is the normal colour, 1 the colour under the pointer, 2 the colour after a visit, in
  // the same order the colour test uses.
  const COLORREF colours[3] = {RGB(0, 0, 255), RGB(10, 36, 106), RGB(128, 0, 0)};
  for (const DWORD p : PrintedPixels(link)) {  // 0x00RRGGBB
    // Turns the 0x00RRGGBB pixel back into a COLORREF, which stores its bytes the other way round,
    // so it compares with RGB values; only exact matches count, so blended edge pixels count
    // toward nothing.
    const COLORREF colour = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    for (int k = 0; k < 3; ++k)
      counts[k] += colour == colours[k];
  }
  return counts;
}

TEST_F(WindowTest, SiteLinkColourFollowsPointerAndVisits) {
  Show();
  const COLORREF blue = RGB(0, 0, 255), hot = RGB(10, 36, 106), visited = RGB(128, 0, 0);
  const auto move = [this](int x, int y) {
    // Messages are sent straight to the link, so the pointer is never really moved; coordinates
    // are in the link's client area.
    SendMessageW(link_, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  };
  const auto expectColour = [this](COLORREF colour, int index) {
    EXPECT_EQ(SiteLinkTextColor(link_), colour);
    // The colour the program reports and the colour it really paints must agree: only the expected
    // colour may appear in the painting.
    const std::array<int, 3> pixels = LinkColourPixels(link_);
    for (int k = 0; k < 3; ++k) {
      if (k == index)
        EXPECT_GT(pixels[k], 0) << "caption painted in colour " << k;
      else
        EXPECT_EQ(pixels[k], 0) << "no pixel of colour " << k;
    }
  };

  expectColour(blue, 0);
  move(10, 10);
  expectColour(hot, 1);
  // Entering the link takes the mouse capture, so the link also sees the move that leaves it.
  EXPECT_EQ(GetCapture(), link_);
  ReleaseCapture();
  // Another move while hot takes the capture again after it was released from outside.
  move(11, 10);
  EXPECT_EQ(GetCapture(), link_) << "capture taken again while hot";
  // A move to a negative x lies outside the client area, so the link cools back to the normal
  // colour and lets go of the capture.
  move(-3, 10);
  expectColour(blue, 0);
  EXPECT_NE(GetCapture(), link_);

  move(10, 10);
  SendMessageW(link_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  // A press while hot opens the site through the link stub.
  EXPECT_EQ(testing::LinkTarget().opened, (std::vector<std::string>{"http://quenlor.test"}));
  expectColour(hot, 1);
  move(500, 10);
  // Once the pointer leaves after a successful open, the link shows the visited colour.
  expectColour(visited, 2);

  // With the stub failing, a press still records an attempt, but leaving the link returns to the
  // normal colour, not the visited one.
  testing::LinkTarget().result = false;
  move(10, 10);
  SendMessageW(link_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  move(10, 500);
  expectColour(blue, 0);
  EXPECT_EQ(testing::LinkTarget().opened.size(), 2u);
}

// The whole caption fits the 192-pixel box: measured in DEFAULT_GUI_FONT and
// in SimSun 9 pt (the GUI font of Chinese Windows), and painted with no ink
// in the box's first and last columns.
TEST_F(WindowTest, SiteLinkCaptionFitsItsBox) {
  Show();
  RECT client{};
  GetClientRect(link_, &client);
  const std::wstring caption = GbkToWide(texts::kSiteCaption);
  const HDC dc = GetDC(link_);
  // A height of -12 asks for 12-pixel characters, the size of a 9-point font at 96 dots per inch.
  const HFONT simSun =
      CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"SimSun");
  for (const HGDIOBJ font : {GetStockObject(DEFAULT_GUI_FONT), static_cast<HGDIOBJ>(simSun)}) {
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    // Each font is measured in turn; the face name read back goes into any failure message,
    // showing which typeface the system substituted.
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    EXPECT_GT(extent.cx, 0) << face;
    // The measured width must fit the link's client width.
    EXPECT_LE(extent.cx, client.right) << face;
    SelectObject(dc, old);
  }
  DeleteObject(simSun);
  ReleaseDC(link_, dc);

  // Painted: the caption's blue never touches the box's edges.
  const std::vector<DWORD> pixels = PrintedPixels(link_);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // Rebuilt from the COLORREF into the 0x00RRGGBB form the DIB pixels use, so the two compare
  // directly.
  const DWORD background =
      (DWORD{GetRValue(face)} << 16) | (DWORD{GetGValue(face)} << 8) | GetBValue(face);
  // Every pixel in the first and last columns must be plain background; masking off the top byte
  // ignores the unused byte.
  for (int y = 0; y < client.bottom; ++y) {
    for (const int x : {0, static_cast<int>(client.right) - 1})
      EXPECT_EQ(pixels[y * client.right + x] & 0xFFFFFF, background) << "x " << x << " y " << y;
  }
}

TEST_F(WindowTest, PressOnLabelOrClientAreaDragsTheWindow) {
  Show();
  for (HWND pressed : {label_, main_}) {
    // A press on the label or on the window's own client area must post a caption press to the
    // main window.
    SendMessageW(pressed, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    MSG message{};
    // PeekMessageW takes the posted WM_NCLBUTTONDOWN off the queue before anything dispatches it,
    // so no system move loop starts during the test.
    ASSERT_TRUE(PeekMessageW(&message, main_, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
    // HTCAPTION as hit-test code makes the system treat the press as one on the title bar, which
    // starts a drag.
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(HTCAPTION));
    // The button release ends the press before the next round.
    SendMessageW(pressed, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  }
}

TEST_F(WindowTest, TabMovesBetweenButtonAndList) {
  Show();
  SetFocus(button_);
  // Posted, not sent, so that Pump hands the key to HandleWindowKeys, where the program's Tab
  // handling lives.
  PostMessageW(button_, WM_KEYDOWN, VK_TAB, 0);
  Pump(main_);
  EXPECT_EQ(GetFocus(), list_);
  PostMessageW(list_, WM_KEYDOWN, VK_TAB, 0);
  Pump(main_);
  EXPECT_EQ(GetFocus(), button_);

  // Shift+Tab, typed.
  SetFocus(list_);
  // A posted WM_KEYDOWN carries no Shift state, so the reverse direction is typed through the
  // input queue, where Shift really is down while Tab is pressed.
  INPUT keys[4] = {};
  const WORD sequence[4][2] = {
      {VK_SHIFT, 0}, {VK_TAB, 0}, {VK_TAB, KEYEVENTF_KEYUP}, {VK_SHIFT, KEYEVENTF_KEYUP}};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = sequence[i][0];
    keys[i].ki.dwFlags = sequence[i][1];
  }
  SendInput(4, keys, sizeof(INPUT));
  // The typed keys arrive some time after SendInput returns, so the test pumps until the focus
  // moves.
  EXPECT_TRUE(PumpUntil(main_, [this] { return GetFocus() == button_; }));
}

// A main window that cannot be built (the builder fails here): the box says
// "主窗口载入失败", the process ends with exit code -1, and no exit routine
// (ReleaseAtExit among them) runs. The box and the exit routines write what
// they saw to a file, as the process itself ends.
std::wstring UnbuiltRecordPath() {
  // A file in the temp folder, at a path both this process and the death test's child process can
  // reach.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"ostrand-unbuilt-window.txt";
}

void AppendRecord(const std::wstring& line) {
  // OPEN_ALWAYS creates the file on first use and FILE_APPEND_DATA puts each record after the
  // last, so the records of one run pile up in order.
  const HANDLE file = CreateFileW(UnbuiltRecordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  // Writes the UTF-16 text with no terminator, so records join one after another.
  WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
}

void CALLBACK RecordAndCloseFailureBox(HWND, UINT, UINT_PTR, DWORD) {
  // Unlike CloseMessageBox, this looks for a box titled with the window title, which the failure
  // box carries.
  const HWND box = FindWindowW(L"#32770", GbkToWide(texts::kWindowTitle).c_str());
  if (box == nullptr || !IsWindowVisible(box))
    return;
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  AppendRecord(std::wstring(L"box:") + text + L";");
  // Clicking OK lets the failure path go on to end the process.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

TEST(ProgramTest, AWindowThatCannotBeBuiltEndsWithTheBoxAndCodeMinusOne) {
  // A leftover record from an earlier run would spoil the comparison, so the file is deleted
  // first.
  DeleteFileW(UnbuiltRecordPath().c_str());
  // EXPECT_EXIT runs the block in a child process; the exit routine and the timer are set up
  // there, and the builder passed to RunProgram always returns null.
  EXPECT_EXIT(
      {
        std::atexit([] { AppendRecord(L"exit routines ran;"); });
        SetTimer(nullptr, 0, 50, RecordAndCloseFailureBox);
        RunProgram(GetModuleHandleW(nullptr), [](HINSTANCE) -> HWND { return nullptr; });
      },
      ::testing::ExitedWithCode(-1), "");
  // The child is gone by now; only the file tells what it saw.
  const HANDLE file = CreateFileW(UnbuiltRecordPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  wchar_t seen[256] = {};
  DWORD got = 0;
  // Reads at most 255 characters, so the zeroed last character stays as terminator.
  ReadFile(file, seen, sizeof seen - sizeof(wchar_t), &got, nullptr);
  CloseHandle(file);
  // Only the box record may be there: a record from the exit routine would mean the routines ran.
  EXPECT_EQ(std::wstring(seen), L"box:主窗口载入失败;");
  DeleteFileW(UnbuiltRecordPath().c_str());
}

// Esc pressed while the popup menu or the message box is open, as a user
// presses it: a key event through the input queue.
void PressEscape() {
  INPUT keys[2] = {};
  // Both events are key presses of Esc, the second marked as release.
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

struct EscSeen {
  // Set once Esc is pressed; ticksAfter then counts the ticks that follow it.
  bool pressed = false;
  int ticksAfter = 0;
};
EscSeen escSeen;

// Presses Esc once the popup (class #32768) or the message box is visible;
// the timer goes on a few ticks, so that a leaked key would reach MainWindow.
void CALLBACK EscapeFromModalLoop(HWND, UINT, UINT_PTR timer, DWORD) {
  // After the press the timer keeps running for 6 more ticks, about 300 ms at 50 ms, then kills
  // itself.
  if (escSeen.pressed) {
    if (++escSeen.ticksAfter > 5)
      KillTimer(nullptr, timer);
    return;
  }
  const HWND popup = FindWindowW(L"#32768", nullptr);
  const HWND box = FindWindowW(L"#32770", GbkToWide(texts::kMessageCaption).c_str());
  // Acts on whichever is visible, the popup or the box with the program's caption, and presses
  // only once per round.
  if ((popup != nullptr && IsWindowVisible(popup)) || (box != nullptr && IsWindowVisible(box))) {
    escSeen.pressed = true;
    PressEscape();
  }
}

TEST_F(WindowTest, EscClosesOnlyThePopupOrTheMessageBox) {
  Show();
  // The popup menu: Esc closes it and chooses nothing; MainWindow stays.
  escSeen = {};
  SetTimer(nullptr, 0, 50, EscapeFromModalLoop);
  // ShowListMenu blocks in the popup's modal loop; the timer presses Esc inside it, which closes
  // the menu and lets the call return.
  ShowListMenu();
  EXPECT_TRUE(escSeen.pressed) << "the popup never showed";
  // Pumping through the timer's remaining ticks hands any Esc that leaked out of the menu to
  // HandleWindowKeys, which would close the main window.
  PumpUntil(
      main_, [] { return escSeen.ticksAfter > 5; }, 2000);
  EXPECT_TRUE(IsWindow(main_)) << "Esc in the popup closed MainWindow";
  EXPECT_TRUE(fake::TerminateRequests().empty());
  EXPECT_EQ(FindWindowW(L"#32768", nullptr) != nullptr &&
                IsWindowVisible(FindWindowW(L"#32768", nullptr)),
            false);

  // The message box: Esc closes it (its one button is OK); MainWindow stays.
  escSeen = {};
  SetTimer(nullptr, 0, 50, EscapeFromModalLoop);
  selectedProcessName = "notepad.exe";
  // After Reset the fake's terminate fails, so ending the process opens the failure box; the
  // timer's Esc closes it and the call returns.
  EndSelectedProcess();
  EXPECT_TRUE(escSeen.pressed) << "the box never showed";
  PumpUntil(
      main_, [] { return escSeen.ticksAfter > 5; }, 2000);
  EXPECT_TRUE(IsWindow(main_)) << "Esc in the box closed MainWindow";
  EXPECT_EQ(FindWindowW(L"#32770", GbkToWide(texts::kMessageCaption).c_str()), nullptr);
}

// A move to the rectangle a control already has does not move it: the
// control itself sees no position change, at a layout of an unchanged size
// nor at a direct move to where it is.
LRESULT CALLBACK CountPositionChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR counter) {
  // WM_WINDOWPOSCHANGING arrives with both SWP_NOMOVE and SWP_NOSIZE when nothing about place or
  // size changes, so only a real move or resize request counts.
  if (message == WM_WINDOWPOSCHANGING) {
    const auto* change = reinterpret_cast<const WINDOWPOS*>(lParam);
    if ((change->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
      ++*reinterpret_cast<int*>(counter);
  }
  // Every message goes on to the control's own procedure, so counting changes nothing in its
  // behaviour.
  return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(WindowTest, AMoveToThePresentRectangleDoesNotMoveTheControl) {
  Show();
  int changes[4] = {};
  const HWND controls[4] = {list_, button_, label_, link_};
  // Subclass id 1 together with the procedure names this subclass, and RemoveWindowSubclass needs
  // the same pair.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(SetWindowSubclass(controls[i], CountPositionChanges, 1,
                                  reinterpret_cast<DWORD_PTR>(&changes[i])));
  // A layout at the unchanged size must not move any control.
  LayoutMainWindow();
  const ui::Control names[4] = {ui::Control::ConnectionList, ui::Control::RefreshButton,
                                ui::Control::PromoLabel, ui::Control::SiteLink};
  const Rect at[4] = {kListAtStart, kButtonAtStart, kLabel, kLink};
  for (int i = 0; i < 4; ++i) {
    ui::MoveControl(names[i], at[i].left, at[i].top, at[i].width, at[i].height);
    // A second move to the same place, this time keeping the size, must not move them either.
    ui::MoveControl(names[i], at[i].left, at[i].top, ui::kKeepSize, ui::kKeepSize);
  }
  Pump(main_);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(changes[i], 0) << i;
  // Moving the button 1 pixel to the right is a real change and counts exactly once.
  ui::MoveControl(ui::Control::RefreshButton, 11, 420, ui::kKeepSize, ui::kKeepSize);
  EXPECT_EQ(changes[1], 1);
  // The subclasses are removed before the test ends because their counters live on its stack.
  for (int i = 0; i < 4; ++i)
    RemoveWindowSubclass(controls[i], CountPositionChanges, 1);
}

TEST_F(WindowTest, EscClosesTheWindowFromAnyFocus) {
  // Three rounds, each with a fresh window: focus on the list, then the button, then the main
  // window itself.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    if (which > 0) {
      // The window of the last round was destroyed by Esc; pumping with no window takes its
      // WM_QUIT and leftovers before Build makes a new one.
      Pump(nullptr);
      Build();
    }
    Show();
    const HWND focus = which == 0 ? list_ : which == 1 ? button_ : main_;
    SetFocus(focus);
    // Posted, so Pump passes it through HandleWindowKeys; the round passes once the main window is
    // destroyed, and TearDown's IsWindow check then finds nothing to destroy.
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil(main_, [this] { return !IsWindow(main_); }));
  }
}

}  // namespace
}  // namespace ostrand::win32
