#pragma once

class QMenu;
class QWidget;

// Where the program's own top-level windows open: on the monitor under the
// pointer, where the server shows it. Qt keeps a screen where it was after
// the monitor left of it is switched off, and would open them off-screen.
namespace WindowPlacement {

// Centred on that monitor now, at its present size.
void centre(QWidget* window);
// The same at its next showing, once its size is known.
void centreWhenShown(QWidget* window);
// At the pointer on its monitor, every time it shows (a tray menu).
void keepMenuAtPointer(QMenu* menu);

} // namespace WindowPlacement
