#include "core/MemoryRelease.h"

#include "core/IdleFilePages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>

#include <QtGui/private/qfont_p.h>

#include <malloc.h>
#include <unistd.h>

#include <utility>

namespace MemoryRelease {

namespace {

// Long enough for deleteLater and the workers of the capture to finish.
constexpr int kTrimDelayMs = 300;
constexpr int kOwnPagesFrom = 256 * 1024;
bool g_trimPending = false;
std::function<bool()> g_nothingShown;

IdleFilePages& idlePages()
{
    static IdleFilePages pages;
    return pages;
}

void releaseNewFilePages()
{
    QElapsedTimer timer;
    timer.start();
    IdleFilePages::Released released;
    QString why;
    if (!idlePages().releaseNewPages(&released, &why)) {
        qInfo() << "MemoryRelease: file pages kept why=" << why;
        return;
    }
    qInfo() << "MemoryRelease: file pages released kib=" << released.pages * (sysconf(_SC_PAGESIZE) / 1024)
            << " mappings=" << released.mappings << " kept=" << released.kept << " ms=" << timer.elapsed();
}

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
        const bool release = nothingShown && nothingShown();
        if (release) {
            releaseWindowCaches();
            releaseNewFilePages();
        }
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

void recordIdlePages()
{
    static bool tried = false;
    if (std::exchange(tried, true))
        return;
    QElapsedTimer timer;
    timer.start();
    QString why;
    if (!idlePages().record(&why)) {
        qWarning() << "MemoryRelease: idle file pages not recorded why=" << why;
        return;
    }
    qInfo() << "MemoryRelease: idle file pages recorded ms=" << timer.elapsed();
}

} // namespace MemoryRelease
