#include "app/WindowPlacement.h"

#include "platform/linux/X11Monitors.h"
#include "platform/linux/X11Window.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace WindowPlacement {

namespace {

void place(QWidget* window, const QRect& placed)
{
    qInfo() << "WindowPlacement:" << window->metaObject()->className() << "at" << placed.topLeft() << "was"
            << window->pos();
    window->move(placed.topLeft());
}

// Placed as the window shows: its size is final by then (a wizard's is made
// as it shows), and it is not mapped yet. A message box takes its size in its
// own show handler, after this one: it places itself.
class Placer : public QObject
{
public:
    Placer(QWidget* window, bool everyShow) : QObject(window), window(window), everyShow(everyShow)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window || event->type() != QEvent::Show)
            return false;
        if (everyShow) {
            place(window, X11Monitors::popupAtPointer(window->size()));
            return false;
        }
        centre(window);
        window->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    QWidget* const window;
    const bool everyShow;
};

// Qt tells of a change of the monitors in several signals, one per screen
// and kind; the layout is read once they have all come (a window manager
// that moves windows itself has done so by then).
class MonitorChangeFollower : public QObject
{
public:
    static constexpr int kSettleMs = 100;
    // Another client may hold the server for seconds (a freeze of its own):
    // the reads give up within their own wait, and the follow-up is made
    // again from the event loop (so never within this program's own freeze)
    // until the server answers or the tries run out.
    static constexpr int kRetryMs = 500;
    static constexpr int kTries = 20;

    explicit MonitorChangeFollower(QObject* owner) : QObject(owner)
    {
        settle.setSingleShot(true);
        connect(&settle, &QTimer::timeout, this, &MonitorChangeFollower::bringBack);
        connect(qApp, &QGuiApplication::screenAdded, this, &MonitorChangeFollower::watch);
        connect(qApp, &QGuiApplication::screenRemoved, this, &MonitorChangeFollower::changed);
        connect(qApp, &QGuiApplication::primaryScreenChanged, this, &MonitorChangeFollower::changed);
        for (QScreen* screen : QGuiApplication::screens())
            connect(screen, &QScreen::geometryChanged, this, &MonitorChangeFollower::changed);
    }

private:
    void watch(QScreen* screen)
    {
        connect(screen, &QScreen::geometryChanged, this, &MonitorChangeFollower::changed);
        changed();
    }

    void changed()
    {
        triesLeft = kTries;
        settle.start(kSettleMs);
    }

    void bringBack()
    {
        bool answered = true;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Menus, tooltips and tool windows (the picker's overlays, the
            // editor's floating parts) go and come with what they belong to.
            const Qt::WindowType type = window->windowType();
            if (!window->isVisible() || (type != Qt::Window && type != Qt::Dialog))
                continue;
            if (centreIfOffScreen(window, &answered))
                qInfo() << "WindowPlacement: brought back after the monitors changed"
                        << window->metaObject()->className();
            // The next window would only wait as long again.
            if (!answered)
                break;
        }
        if (answered)
            return;
        if (--triesLeft > 0) {
            qInfo() << "WindowPlacement: the server did not answer after the monitors changed, tries left"
                    << triesLeft;
            settle.start(kRetryMs);
        } else {
            qWarning() << "WindowPlacement: the server did not answer after the monitors changed, windows left";
        }
    }

    QTimer settle;
    int triesLeft = kTries;
};

} // namespace

void centre(QWidget* window)
{
    if (window)
        place(window, X11Monitors::centredUnderPointer(window->size()));
}

void centreWhenShown(QWidget* window)
{
    if (window)
        new Placer(window, false);
}

void keepMenuAtPointer(QMenu* menu)
{
    if (menu)
        new Placer(menu, true);
}

bool centreIfOffScreen(QWidget* window, bool* answered)
{
    if (answered)
        *answered = true;
    if (!window || !window->testAttribute(Qt::WA_WState_Created))
        return false;
    const QRect shown = X11Window::rootRect(xcb_window_t(window->winId()), X11Monitors::DefaultWaitMs);
    QList<X11Monitors::Monitor> monitors;
    QPoint pointer;
    // Where the server cannot tell, the window stays where it is. The place
    // comes from the same answer: Qt's screens, which stand in for a late
    // one elsewhere, may lie beyond the root.
    if (shown.isEmpty() || !X11Monitors::read(X11Monitors::DefaultWaitMs, &monitors, &pointer)) {
        if (answered)
            *answered = false;
        return false;
    }
    const int under = X11Monitors::at(monitors, pointer);
    if (under < 0 || X11Monitors::showWhole(monitors, shown))
        return false;
    const QRect placed = X11Monitors::centredOn(monitors.at(under).geometry, window->size());
    // Qt sends nothing for a move to where it believes the window is, and a
    // move by the window manager or another client may not have reached it
    // yet: it is told of another place first.
    if (window->pos() == placed.topLeft())
        window->move(placed.topLeft() + QPoint(0, 1));
    place(window, placed);
    return true;
}

void followMonitorChanges(QObject* owner)
{
    if (owner)
        new MonitorChangeFollower(owner);
}

} // namespace WindowPlacement
