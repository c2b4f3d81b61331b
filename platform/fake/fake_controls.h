// The in-memory MainWindow and ConnectionList that unit tests link instead
// of a window system. Tests set and read its state directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/geometry.h"

namespace ostrand::fake {

struct ListRow {
  std::array<std::string, ui::kColumnCount> cells;
  std::intptr_t itemValue = 0;
};

using ui::ControlRect;

struct PopupRecord {
  int x = 0;
  int y = 0;
};

struct MessageBoxRecord {
  std::string text;
  std::string caption;
};

struct ControlsState {
  ui::OuterSize outerSize = ui::kMainWindowOuterSize;
  // Where the controls are created, before any layout.
  std::map<ui::Control, ControlRect> rects{
      {ui::Control::PromoLabel, ui::kPromoLabelRect},
      {ui::Control::SiteLink, ui::kSiteLinkRect},
      {ui::Control::RefreshButton, ui::kRefreshButtonRect},
      {ui::Control::ConnectionList, ui::kConnectionListRect},
  };
  int moves = 0;  // moves that changed a rectangle

  std::vector<ListRow> rows;
  int selectedRow = -1;
  int cellReads = 0;
  int sorts = 0;
  int comparisons = 0;

  int pointerX = 0;
  int pointerY = 0;
  std::vector<PopupRecord> popups;
  // Runs while the popup is open, as the user would choose an item.
  std::function<void()> onPopup;
  std::vector<MessageBoxRecord> messageBoxes;

  // OpenLinkTarget records each address and answers with openLinkResult.
  std::vector<std::string> openedLinks;
  bool openLinkResult = true;
};

ControlsState& Controls();
void ResetControls();

}  // namespace ostrand::fake
