// ostrand: the window program on Linux.
#include <QApplication>

#include "app/qt/main_window.h"

int main(int argc, char** argv) {
  // The program reads no command line: Qt gets the program's name alone, so
  // options such as -reverse or -style change nothing.
  static char fallbackName[] = "ostrand";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  QApplication application(qtArgc, qtArgv);
  return ostrand::qt::RunProgram();
}
