// MainWindow of the Linux program: the four controls over Qt Widgets, bound
// to the list and window operations and to the portable operations. Tests
// build it as the program does, without its main().
#pragma once

#include <QWidget>

#include <memory>

namespace ostrand::qt {

// Builds MainWindow hidden: outer size 842 x 500 centred on the primary
// screen, the four controls in their stacking order, the controls bound to
// the list and window operations, LayoutMainWindow run once. The caller
// shows it. Empty when the window cannot be built.
std::unique_ptr<QWidget> BuildMainWindow();

}  // namespace ostrand::qt
