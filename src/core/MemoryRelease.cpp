#include "core/MemoryRelease.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <malloc.h>

namespace MemoryRelease {

namespace {

// Long enough for deleteLater and the workers of the capture to finish.
constexpr int kTrimDelayMs = 300;
constexpr int kOwnPagesFrom = 256 * 1024;
bool g_trimPending = false;

} // namespace

void configureAllocator()
{
    if (mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom) != 1)
        qWarning() << "MemoryRelease: mmap threshold not set";
}

void scheduleTrim()
{
    if (g_trimPending || !QCoreApplication::instance())
        return;
    g_trimPending = true;
    QTimer::singleShot(kTrimDelayMs, QCoreApplication::instance(), [] {
        g_trimPending = false;
        malloc_trim(0);
    });
}

} // namespace MemoryRelease
