// ostrand: the window program on Linux.
#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

#include "app/qt/main_window.h"
#include "app/shell.h"
#include "app/texts.h"
#include "platform/controls.h"

int main(int argc, char** argv) {
  std::atexit(ostrand::ReleaseAtExit);
  // The program reads no command line: Qt gets the program's name alone, so
  // options such as -reverse or -style change nothing.
  static char fallbackName[] = "ostrand";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  QApplication application(qtArgc, qtArgv);
  std::unique_ptr<QWidget> window = ostrand::qtapp::BuildMainWindow();
  if (!window) {
    ostrand::ui::ShowMessageBox(ostrand::texts::kMainWindowLoadFailed,
                                ostrand::texts::kWindowTitle);
    // Ends at once: nothing was built that needs releasing.
    std::quick_exit(-1);
  }
  window->show();
  return application.exec();
}
