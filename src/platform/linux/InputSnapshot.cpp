/*
 * Records the latest key, mouse button, mouse move or wheel event delivered to any of the
 * application's windows, as a snapshot that last() reads and reset() clears. install() puts in
 * place one application-wide event filter that only looks at events and never consumes them. It
 * does nothing until the application object exists.
 */
#include "platform/linux/InputSnapshot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Empty until the first recorded event and after reset; each recorded event replaces it.
std::optional<InputEventSnapshot> g_last;

// Prefers the class of the widget that owns the window, then falls back to the QWindow subclass;
// "(nil)" for no window.
QString classOf(QWindow* window)
{
    if (!window)
        return QStringLiteral("(nil)");
    const QWidget* widget = QWidget::find(window->winId());
    if (widget)
        return QString::fromLatin1(widget->metaObject()->className());
    return QString::fromLatin1(window->metaObject()->className());
}

// A press and a double-click both count as down. Left, right and every other button each get their
// own pair of codes, so a middle-button release gives 26.
int mouseType(QEvent::Type type, Qt::MouseButton button)
{
    const bool down = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (button == Qt::LeftButton)
        return down ? 1 : 2;
    if (button == Qt::RightButton)
        return down ? 3 : 4;
    return down ? 25 : 26;
}

class SnapshotFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every input event reaches its QWindow once before any widget.
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window)
            return false;
        InputEventSnapshot s;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            s.type = event->type() == QEvent::KeyPress ? 10 : 11;
            s.command = key->modifiers().testFlag(Qt::ControlModifier);
            const int k = key->key();
            // Letters come from the key code, because text() may hold a control character while
            // Control is pressed, so Ctrl+C still records "c".
            if (k >= Qt::Key_A && k <= Qt::Key_Z)
                s.charactersLower = QString(QChar(u'a' + (k - Qt::Key_A)));
            else
                s.charactersLower = key->text().toLower();
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            s.type = mouseType(event->type(), static_cast<QMouseEvent*>(event)->button());
            break;
        case QEvent::MouseMove:
            s.type = 5;
            break;
        case QEvent::Wheel:
            s.type = 22;
            break;
        // Other events leave the last snapshot unchanged.
        default:
            return false;
        }
        s.windowClass = classOf(window);
        // Menus are the program's own too, but a click in one (its Quit item)
        // is the user's own request, as in a native menu.
        s.qtWindow = window->type() != Qt::Popup;
        g_last = s;
        // Returning false lets the event go on to its targets.
        return false;
    }
};

} // namespace

namespace InputSnapshot {

// The static pointer makes repeated calls do nothing; the filter is owned by the application
// object. A call made before that object exists installs nothing, and a later call can still
// install.
void install()
{
    static SnapshotFilter* filter = nullptr;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new SnapshotFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

std::optional<InputEventSnapshot> last()
{
    return g_last;
}

void reset()
{
    g_last.reset();
}

} // namespace InputSnapshot
