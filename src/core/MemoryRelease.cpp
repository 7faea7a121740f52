#include "core/MemoryRelease.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>

#include <QtGui/private/qfont_p.h>

#include <malloc.h>

namespace MemoryRelease {

namespace {

// Long enough for deleteLater and the workers of the capture to finish.
constexpr int kTrimDelayMs = 300;
constexpr int kOwnPagesFrom = 256 * 1024;
bool g_trimPending = false;
std::function<bool()> g_nothingShown;

} // namespace

void configureAllocator()
{
    if (mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom) != 1)
        qWarning() << "MemoryRelease: mmap threshold not set";
}

void scheduleTrim(std::function<bool()> nothingShown)
{
    if (!QCoreApplication::instance())
        return;
    if (nothingShown)
        g_nothingShown = std::move(nothingShown);
    if (g_trimPending)
        return;
    g_trimPending = true;
    QTimer::singleShot(kTrimDelayMs, QCoreApplication::instance(), [] {
        g_trimPending = false;
        const std::function<bool()> nothingShown = std::exchange(g_nothingShown, {});
        if (nothingShown && nothingShown())
            releaseWindowCaches();
        malloc_trim(0);
    });
}

void releaseWindowCaches()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QPixmapCache::clear();
    // Fonts still in use by live QFont objects load their engines again on
    // their next use, as after a change of the installed fonts.
    QFontCache::instance()->clear();
    // Returns at once when a task is queued or running; otherwise ends the
    // idle threads, which the pool starts again when next needed.
    QThreadPool::globalInstance()->waitForDone(0);
    qInfo() << "MemoryRelease: window caches released";
}

} // namespace MemoryRelease
