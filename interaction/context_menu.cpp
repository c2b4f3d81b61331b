/*
 * ShowListMenu stores the selected row's process name before popping the menu up, and
 * EndSelectedProcess later ends a process by that stored name, using EndProcessFailureMessage for
 * the box shown when it fails.
 */
#include "interaction/context_menu.h"

#include "platform/controls.h"
#include "platform/host.h"
#include "platform/texts.h"

namespace ostrand {

std::string selectedProcessName;

void ShowListMenu() {
  // CellText gives the empty text for row -1 (no selection).
  selectedProcessName = ui::CellText(ui::SelectedRow(), ui::kColumnProcess);
  const int x = ui::PointerX();
  const int y = ui::PointerY();
  ui::PopUpListMenu(x, y);
}

std::string EndProcessFailureMessage(const std::string& name) {
  return texts::kEndProcessCaption + name + texts::kFailedSuffix;
}

void EndSelectedProcess() {
  // Only a false result from TerminateProcessByName leads to the message box.
  if (TerminateProcessByName(selectedProcessName))
    return;
  ui::ShowMessageBox(EndProcessFailureMessage(selectedProcessName), texts::kMessageCaption);
}

}  // namespace ostrand
