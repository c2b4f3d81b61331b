// MainWindow of the Linux program: the four controls over Qt Widgets, bound
// to the list and window operations and to the portable operations. Tests
// build it as the program does, without its main().
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace ostrand::qt {

// Builds MainWindow hidden: outer size 842 x 500 centred on the primary
// screen, the four controls in their stacking order, the controls bound to
// the list and window operations, LayoutMainWindow run once. The caller
// shows it. Empty when the window cannot be built.
std::unique_ptr<QWidget> BuildMainWindow();

// The program once its QApplication exists: registers ReleaseAtExit, builds
// MainWindow with build, shows it and runs the event loop. A window that
// cannot be built is told in a message box, and the process then ends at
// once with exit code -1, without its exit routines.
int RunProgram(const std::function<std::unique_ptr<QWidget>()>& build = BuildMainWindow);

// Runs one event handler's work; an exception it throws (memory ran out) ends
// that work unfinished and never reaches Qt's event loop.
void RunHandler(const std::function<void()>& work) noexcept;

}  // namespace ostrand::qt
