#pragma once

#include <QString>

#include <optional>

// The last key or mouse event the application received, kept by an
// application event filter, with the window that got it. Event types carry
// the numbers of the designed platform so that log lines read the same:
// 1/2 left down/up, 3/4 right down/up, 5 mouse moved, 10/11 key down/up,
// 22 scroll wheel, 25/26 other button down/up.
struct InputEventSnapshot
{
    int type = 0;
    bool command = false;       // Ctrl, this platform's Command key
    QString charactersLower;    // the key's text ignoring modifiers, lower case
    QString windowClass;        // "(nil)" when no window got it
    bool qtWindow = false;      // one of the program's ordinary windows (not a menu)
};

namespace InputSnapshot {

// Installs the filter on the application (once; later calls do nothing).
void install();
std::optional<InputEventSnapshot> last();
// Drops the snapshot (tests).
void reset();

} // namespace InputSnapshot
