/*
 * Records when one of the application's top-level windows last hid, and lets a capture wait until
 * the screen beneath has had time to repaint. The constructor starts a monotonic clock and
 * installs the object as an event filter on the whole application. The filter stamps each window
 * hide on that clock and flushes the X connection. waitUntilGone compares that stamp with
 * kRepaintMs, waits for the server to confirm the unmap, then runs a local event loop for whatever
 * is left of the repaint moment.
 */
#include "app/OwnWindowsOffScreen.h"

#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

OwnWindowsOffScreen::OwnWindowsOffScreen(QObject* parent)
    : QObject(parent)
{
    clock.start();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

OwnWindowsOffScreen::~OwnWindowsOffScreen()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool OwnWindowsOffScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        lastHiddenMs = clock.elapsed();
        // The unmap leaves now, so the moment is counted from when it reached the server.
        X11::flush();
    }
    // Returning false lets every event, hides included, go on to its receiver unchanged.
    return false;
}

void OwnWindowsOffScreen::waitUntilGone()
{
    // Example: a window hid at 1000 ms and this runs at 1150 ms. The sync takes 30 ms, so the
    // clock reads 1180 and remaining is 1000 + 200 - 1180 = 20 ms of waiting.
    if (lastHiddenMs < 0 || clock.elapsed() - lastHiddenMs >= kRepaintMs)
        return;
    const bool unmapped = X11::syncWithin(kUnmapWaitMs);
    const qint64 remaining = lastHiddenMs + kRepaintMs - clock.elapsed();
    qInfo() << "OwnWindowsOffScreen: wait for the windows beneath to repaint ms=" << qMax<qint64>(remaining, 0)
            << " unmapConfirmed=" << unmapped;
    if (remaining <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(int(remaining), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
