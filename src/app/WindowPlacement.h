#pragma once

class QMenu;
class QObject;
class QWidget;

// Where the program's own top-level windows open, and where they go when the
// monitors change under them: on the monitor under the pointer, where the
// server shows it. Qt keeps a screen where it was after the monitor left of
// it is switched off, and would open them off-screen.
namespace WindowPlacement {

// Centred on that monitor now, at its present size.
void centre(QWidget* window);
// The same at its next showing, once its size is known.
void centreWhenShown(QWidget* window);
// At the pointer on its monitor, every time it shows (a tray menu).
void keepMenuAtPointer(QMenu* menu);

// Centred on that monitor when part of it lies on no monitor now (beyond the
// root after one was switched off, or in a gap between them). True when moved.
// Where the server has not answered in time (another client holding it) the
// window stays, and *answered, when given, is false.
bool centreIfOffScreen(QWidget* window, bool* answered = nullptr);
// From now on, while the owner lives: after every change of the monitors,
// each visible window and dialog of the program that part of lies on no
// monitor is centred on the one under the pointer. A modal box left beyond
// the root would otherwise lock the program out of reach, so a server that
// did not answer is asked again, for a while.
void followMonitorChanges(QObject* owner);

} // namespace WindowPlacement
