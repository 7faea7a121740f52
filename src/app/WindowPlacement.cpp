#include "app/WindowPlacement.h"

#include "platform/linux/X11Monitors.h"

#include <QDebug>
#include <QEvent>
#include <QMenu>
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

} // namespace WindowPlacement
