#include "app/WindowPlacement.h"

#include "platform/linux/X11Monitors.h"

#include <QDebug>
#include <QEvent>
#include <QMenu>
#include <QWidget>

namespace WindowPlacement {

namespace {

// Placed as the window shows: its size is final by then (a dialog's and a
// wizard's are made as they show), and it is not mapped yet.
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
        const QRect placed = everyShow ? X11Monitors::popupAtPointer(window->size())
                                       : X11Monitors::centredUnderPointer(window->size());
        qInfo() << "WindowPlacement:" << window->metaObject()->className() << "at" << placed.topLeft()
                << "was" << window->pos();
        window->move(placed.topLeft());
        if (!everyShow) {
            window->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* const window;
    const bool everyShow;
};

} // namespace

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

} // namespace WindowPlacement
