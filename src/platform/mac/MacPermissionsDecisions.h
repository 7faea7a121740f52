#pragma once

#include "platform/linux/InputSnapshot.h"

#include <QString>
#include <QStringList>

#include <optional>

// The decisions of MacPermissions as plain functions, so tests can drive them
// with tables. Each logs what the live function logs.
namespace MacPermissions {

// Window levels (the values of the designed platform).
constexpr int kShieldingLevel = 2147483628;
constexpr int kCursorLevel = 2147483630;
constexpr int kFloatingLevel = 3;

// Whether a Quit may end the process, given the quit flag and the input event
// being handled (none when no input event was seen yet).
bool decideQuit(bool quitAllowed, const std::optional<InputEventSnapshot>& event);

// The alert level: one above the shield, at most one below the cursor.
int alertLevel(int shield, int cursor, bool* clamped = nullptr);

// The elevated repair: the arguments for pkexec (the program first). The
// owner and group are resolved before elevating; the path is one argument
// whatever it holds.
QStringList repairArguments(const QString& bundlePath, const QString& owner, const QString& group);

} // namespace MacPermissions
