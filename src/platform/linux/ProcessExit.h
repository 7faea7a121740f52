#pragma once

#include <QtGlobal>

// Waiting for another process of the user to end (a replaced instance).
namespace ProcessExit {

// True once the process is gone (or only a zombie is left, which holds
// nothing any more); false when the time ran out first.
bool waitFor(qint64 pid, int timeoutMs);

} // namespace ProcessExit
