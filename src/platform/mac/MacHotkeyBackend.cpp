#include "platform/mac/MacHotkeyBackend.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeyGrabber.h"
#include "platform/mac/MacHotkeySpec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

namespace {

// The backend that receives presses: set by every construction, cleared by
// the destructor only when it still points at the instance going away.
MacHotkeyBackend* g_activeBackend = nullptr;

// X modifier bits that carry Alt and Super in the usual server mapping.
constexpr quint16 kAltModifier = XCB_MOD_MASK_1;
constexpr quint16 kSuperModifier = XCB_MOD_MASK_4;

const QString kHotkeyInUse = QStringLiteral("HOTKEY_IN_USE");

} // namespace

// Runs from the event loop, never inside the native event filter, so the
// controller's slots may open windows and run nested loops.
static void dispatchHotkey(quint32 id)
{
    MacHotkeyBackend* backend = g_activeBackend;
    if (!backend) {
        qWarning() << "MacHotkeyBackend: handler id read failed" << 0;
        return;
    }
    qInfo() << "MacHotkeyBackend: hotkey fired id=" << id;
    if (id == MacHotkeySpec::kFullScreenId)
        emit backend->fullScreenCaptureTriggered();
    else if (id == MacHotkeySpec::kPathId)
        emit backend->pathCaptureTriggered();
}

MacHotkeyBackend::MacHotkeyBackend(QObject* parent)
    : QObject(parent)
{
    g_activeBackend = this;
    // The key grabber hangs its handler on the program's one native event filter.
    X11KeyGrabber::instance();
    qInfo() << "MacHotkeyBackend: event handler installed";
}

MacHotkeyBackend::~MacHotkeyBackend()
{
    unregisterAll();
    if (g_activeBackend == this)
        g_activeBackend = nullptr;
}

bool MacHotkeyBackend::registerHotkeys(const QString& pathSpec, const QString& fullScreenSpec, QString* error)
{
    unregisterAll();
    qInfo() << "MacHotkeyBackend: registerHotkeys path=" << pathSpec << " full=" << fullScreenSpec;
    if (pathSpec == fullScreenSpec) {
        qWarning() << "MacHotkeyBackend: path and full screen specs collide";
        if (error)
            *error = kHotkeyInUse;
        return false;
    }

    HotkeyRef ref = 0;
    const bool pathOk = registerOne(pathSpec, MacHotkeySpec::kPathId, &ref, error);
    if (pathOk)
        pathRef = ref;

    QString fullError;
    ref = 0;
    const bool fullOk = registerOne(fullScreenSpec, MacHotkeySpec::kFullScreenId, &ref, &fullError);
    if (fullOk)
        fullScreenRef = ref;
    else if (error && error->isEmpty())
        *error = fullError;

    return pathOk && fullOk;
}

bool MacHotkeyBackend::registerOne(const QString& spec, quint32 id, HotkeyRef* ref, QString* error)
{
    auto fail = [error] {
        if (error)
            *error = kHotkeyInUse;
        return false;
    };

    MacHotkeySpec::Parsed parsed;
    if (!MacHotkeySpec::parse(spec, &parsed))
        return fail();

    // One grab of the key for the modifier combination; the grabber adds the
    // Lock and NumLock variants and refuses a combination already taken.
    QString status;
    int grabId = 0;
    if (!X11::connection()) {
        status = QStringLiteral("X11_UNAVAILABLE");
    } else {
        const QList<xcb_keycode_t> keycodes =
            X11KeyGrabber::keycodesForKeysym(MacHotkeySpec::keysymForKeyCode(parsed.keyCode));
        if (keycodes.isEmpty()) {
            status = QStringLiteral("NO_KEYCODE");
        } else {
            const quint16 modifiers = MacHotkeySpec::x11ModifiersForMask(parsed.modifiers, kAltModifier, kSuperModifier);
            grabId = X11KeyGrabber::instance().grab(
                keycodes.first(), modifiers,
                [id](const X11KeyPress& press) {
                    // A held key repeats; only the first press counts.
                    if (press.autoRepeat)
                        return;
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [id] { dispatchHotkey(id); }, Qt::QueuedConnection);
                },
                &status);
        }
    }
    if (!grabId) {
        qWarning() << "MacHotkeyBackend: RegisterEventHotKey failed spec=" << spec << " id=" << id
                   << " status=" << status;
        return fail();
    }
    *ref = grabId;
    qInfo() << "MacHotkeyBackend: registered" << spec << " id=" << id << " keyCode=" << parsed.keyCode;
    return true;
}

void MacHotkeyBackend::unregisterAll()
{
    if (pathRef) {
        X11KeyGrabber::instance().ungrab(pathRef);
        pathRef = 0;
        qInfo() << "MacHotkeyBackend: unregistered path";
    }
    if (fullScreenRef) {
        X11KeyGrabber::instance().ungrab(fullScreenRef);
        fullScreenRef = 0;
        qInfo() << "MacHotkeyBackend: unregistered full screen";
    }
}
