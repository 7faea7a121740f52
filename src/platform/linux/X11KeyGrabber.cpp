/*
 * Grabs hot keys on the root window and turns the matching key events into callbacks. grab and
 * grabAnyModifiers expand one request into a set of modifier variants, send them through
 * grabVariants, and record the result as a Grab under a new id in m_grabs; ungrab releases exactly
 * the variants stored there. The constructor hangs handle on the shared native event filter, so
 * key events on Qt's connection pass through m_grabs before Qt sees them. numLockMask is asked
 * again at every grab and every press, since the Num Lock bit follows the server's current
 * mappings, and it falls back to the last full answer when the server is slow.
 */
#include "platform/linux/X11KeyGrabber.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventFilter.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// Compared with the error_code of a refused grab to tell "another client holds it" from any other
// refusal.
constexpr uint8_t kBadAccess = 10;
// A round trip's patience on the hot-key path, as the capture's preflight.
constexpr int kReplyWaitMs = 250;
// The eight core modifier bits (Shift, Lock, Control, Mod1 to Mod5); the pointer button bits above
// them never take part in matching.
constexpr uint16_t kKeyModifierBits = 0xff;
// The mask of the last full answer: a slow answer leaves the hot keys as they
// matched, not without Num Lock (they would match nothing with it on).
std::atomic<uint16_t> lastNumLockMask{0};

} // namespace

X11KeyGrabber& X11KeyGrabber::instance()
{
    // Built on first use; its constructor registers handle with the event filter, and nothing here
    // removes that handler again.
    static X11KeyGrabber grabber;
    return grabber;
}

X11KeyGrabber::X11KeyGrabber()
{
    X11EventFilter::instance().addHandler([this](xcb_generic_event_t* event) { return handle(event); });
}

uint16_t X11KeyGrabber::numLockMask()
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return 0;
    // Asked on every hot-key press: both requests go out together and each
    // wait is bounded, so a server stalled by another client's grab holds the
    // press no longer than the capture's own requests would.
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    // Every keycode the server uses, asked in one request: with min 8 and max 255 this is 248,
    // which always fits in uint8_t.
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    const unsigned int keyboardRequest = xcb_get_keyboard_mapping(c, first, count).sequence;
    const unsigned int modifiersRequest = xcb_get_modifier_mapping(c).sequence;
    void* keyboardReply = nullptr;
    void* modifiersReply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const QDeadlineTimer deadline(kReplyWaitMs);
    // Both waits share one deadline, so the second gets only what the first left over, and a
    // passed deadline gives 0 rather than a negative wait.
    const auto left = [&deadline] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    if (!X11::waitForReply(c, keyboardRequest, left(), &keyboardReply, &error)) {
        // The modifier reply would otherwise wait unread on the connection.
        xcb_discard_reply(c, modifiersRequest);
        qWarning() << "X11KeyGrabber: no keyboard mapping in time, Num Lock as last known";
        return lastNumLockMask;
    }
    // The reply may be null with an error instead; the code goes on with whatever reply there is,
    // and the null checks below skip a missing one.
    std::free(error);
    error = nullptr;
    if (!X11::waitForReply(c, modifiersRequest, left(), &modifiersReply, &error)) {
        qWarning() << "X11KeyGrabber: no modifier mapping in time, Num Lock as last known";
        std::free(keyboardReply);
        return lastNumLockMask;
    }
    std::free(error);
    auto* keyboard = static_cast<xcb_get_keyboard_mapping_reply_t*>(keyboardReply);
    auto* modifiers = static_cast<xcb_get_modifier_mapping_reply_t*>(modifiersReply);
    QList<xcb_keycode_t> numLock;
    // A zero keysyms_per_keycode would divide by zero below.
    if (keyboard && keyboard->keysyms_per_keycode > 0) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard);
        const int per = keyboard->keysyms_per_keycode;
        // The keysyms come as one row of per entries for each keycode, row k belonging to keycode
        // first + k: 1736 keysyms at 7 per keycode make 248 rows.
        const int codes = xcb_get_keyboard_mapping_keysyms_length(keyboard) / per;
        for (int k = 0; k < codes; ++k) {
            // Num Lock at any level of the row counts, so several keycodes may qualify.
            if (std::find(syms + k * per, syms + (k + 1) * per, xcb_keysym_t(XK_Num_Lock)) != syms + (k + 1) * per)
                numLock.append(xcb_keycode_t(first + k));
        }
    }
    uint16_t mask = 0;
    if (modifiers && !numLock.isEmpty()) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers);
        const int perModifier = modifiers->keycodes_per_modifier;
        // The modifier map has eight rows of keycodes_per_modifier entries, row index equal to the
        // bit; the first row holding any Num Lock keycode decides, so a Num Lock key in row 4
        // gives 1 << 4 = 0x10.
        for (int mod = 0; mod < 8 && !mask; ++mod) {
            for (int k = 0; k < perModifier; ++k) {
                if (numLock.contains(codes[mod * perModifier + k])) {
                    mask = uint16_t(1u << mod);
                    break;
                }
            }
        }
    }
    std::free(keyboard);
    std::free(modifiers);
    // Stored only after both answers arrived, so the fallback above always holds a mask from a
    // full answer.
    lastNumLockMask = mask;
    return mask;
}

QList<xcb_keycode_t> X11KeyGrabber::keycodesForKeysym(uint32_t keysym)
{
    QList<xcb_keycode_t> result;
    xcb_connection_t* c = X11::connection();
    if (!c)
        return result;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (!symbols)
        return result;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        // The list ends at XCB_NO_SYMBOL; duplicates are dropped and the server's order kept.
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
            if (!result.contains(*code))
                result.append(*code);
        }
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return result;
}

int X11KeyGrabber::grab(xcb_keycode_t keycode, uint16_t modifiers, Callback callback, QString* error)
{
    auto fail = [error](const char* code) {
        if (error)
            *error = QString::fromLatin1(code);
        return 0;
    };
    xcb_connection_t* c = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    if (!c || root == XCB_WINDOW_NONE)
        return fail("X11_UNAVAILABLE");
    const uint16_t numLock = numLockMask();
    const uint16_t lockBits = uint16_t(XCB_MOD_MASK_LOCK | numLock);
    // Lock, Num Lock and bits above the core eight are dropped, so Control|Shift|Lock (0x7) is
    // stored as Control|Shift (0x5), the form handle compares presses in.
    modifiers = uint16_t(modifiers & kKeyModifierBits & ~lockBits);
    // Keycodes below 8 do not exist in X; checked after the mask, so a grab with no modifiers at
    // all is valid.
    if (keycode < 8 || !callback)
        return fail("X11_GRAB_INVALID");
    // A duplicate within this process is found here, before any request goes to the server.
    for (const Grab& existing : std::as_const(m_grabs)) {
        if (existing.keycode == keycode && existing.modifiers == modifiers) {
            qWarning() << "X11KeyGrabber: already grabbed by this process keycode=" << keycode
                       << " modifiers=" << modifiers;
            return fail("HOTKEY_IN_USE");
        }
    }

    QList<uint16_t> variants;
    // The four lock states, deduplicated: Control (0x4) with Num Lock on 0x10 gives 0x4, 0x6,
    // 0x14, 0x16; with no Num Lock modifier (0) only 0x4 and 0x6 remain.
    for (uint16_t extra : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), numLock,
                           uint16_t(XCB_MOD_MASK_LOCK | numLock)}) {
        const uint16_t v = uint16_t(modifiers | extra);
        if (!variants.contains(v))
            variants.append(v);
    }
    int errorCode = 0;
    const QList<uint16_t> made = grabVariants(keycode, variants, &errorCode);
    // All or nothing: a refusal of any variant releases those the server made, so no partial grab
    // stays behind.
    if (errorCode) {
        for (uint16_t v : std::as_const(made))
            xcb_ungrab_key(c, keycode, root, v);
        xcb_flush(c);
        qWarning() << "X11KeyGrabber: grab refused keycode=" << keycode << " modifiers=" << modifiers
                   << " xerror=" << errorCode;
        return fail(errorCode == kBadAccess ? "HOTKEY_IN_USE" : "X11_GRAB_INVALID");
    }
    const int id = m_nextId++;
    // The variant list is kept so ungrab releases exactly what was grabbed.
    m_grabs.insert(id, Grab{keycode, modifiers, variants, std::move(callback), false});
    return id;
}

QList<uint16_t> X11KeyGrabber::grabVariants(xcb_keycode_t keycode, const QList<uint16_t>& variants, int* errorCode)
{
    xcb_connection_t* c = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    QList<xcb_void_cookie_t> cookies;
    cookies.reserve(variants.size());
    for (uint16_t v : variants)
        cookies.append(xcb_grab_key_checked(c, 1, root, v, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    QList<uint16_t> made;
    *errorCode = 0;
    for (int i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* e = xcb_request_check(c, cookies.at(i))) {
            // Only the first refusal's code is reported; later ones are freed.
            if (!*errorCode)
                *errorCode = e->error_code;
            std::free(e);
        } else {
            made.append(variants.at(i));
        }
    }
    return made;
}

int X11KeyGrabber::grabAnyModifiers(xcb_keycode_t keycode, Callback callback, QString* error)
{
    auto fail = [error](const char* code) {
        if (error)
            *error = QString::fromLatin1(code);
        return 0;
    };
    if (!X11::connection() || X11::rootWindow() == XCB_WINDOW_NONE)
        return fail("X11_UNAVAILABLE");
    if (keycode < 8 || !callback)
        return fail("X11_GRAB_INVALID");
    // Combinations this process already holds for the key stay with their grab.
    QList<uint16_t> taken;
    // Every variant of this keycode already held by another Grab, exact or any-modifiers.
    for (const Grab& existing : std::as_const(m_grabs)) {
        if (existing.keycode == keycode)
            taken += existing.variants;
    }
    QList<uint16_t> variants;
    // mask is 16 bits wide, so the loop ends after 255; with nothing taken it asks for all 256
    // combinations.
    for (uint16_t mask = 0; mask <= kKeyModifierBits; ++mask) {
        if (!taken.contains(mask))
            variants.append(mask);
    }
    int errorCode = 0;
    const QList<uint16_t> made = grabVariants(keycode, variants, &errorCode);
    // Unlike grab, a partial result is kept; only a result with no combination at all fails.
    if (made.isEmpty()) {
        qWarning() << "X11KeyGrabber: no modifier combination free keycode=" << keycode << " xerror=" << errorCode;
        return fail(errorCode == kBadAccess ? "HOTKEY_IN_USE" : "X11_GRAB_INVALID");
    }
    if (errorCode)
        qInfo() << "X11KeyGrabber: keycode=" << keycode << " grabbed with" << made.size() << "of" << variants.size()
                << "modifier combinations, the rest are another client's";
    const int id = m_nextId++;
    // The modifiers field stays 0 and is not used for matching: anyModifiers makes handle accept
    // this grab with any state.
    Grab grab{keycode, 0, made, std::move(callback), false};
    grab.anyModifiers = true;
    m_grabs.insert(id, std::move(grab));
    return id;
}

void X11KeyGrabber::ungrab(int id)
{
    auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    // Copied and erased first, so the entry is gone even when there is no connection to release
    // the variants on.
    const Grab grab = it.value();
    m_grabs.erase(it);
    xcb_connection_t* c = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    if (!c || root == XCB_WINDOW_NONE)
        return;
    for (uint16_t v : grab.variants)
        xcb_ungrab_key(c, grab.keycode, root, v);
    // The next client that grabs the key must find it free.
    X11::sync();
}

bool X11KeyGrabber::isGrabbed(int id) const
{
    return m_grabs.contains(id);
}

bool X11KeyGrabber::handle(xcb_generic_event_t* event)
{
    // Masking off the high bit treats events sent by other clients like those from the server.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Grabs are on the root, so a press reported on another window is not one of them.
    const bool onRoot = key->event == X11::rootWindow();
    if (type == XCB_KEY_RELEASE) {
        // The release may come with other modifiers than the press; match on the key alone.
        // With the focus in one of our own windows the server reports the
        // release there, not on the root: it ends the press all the same, or
        // every later press would count as a repeat.
        bool ours = false;
        // Every grab of the keycode is ended, whatever its modifiers, since the release's state
        // may differ from the press's.
        for (Grab& grab : m_grabs) {
            if (grab.keycode == key->detail) {
                grab.held = false;
                grab.releaseTime = key->time;
                ours = true;
            }
        }
        // Releases reported in our own windows still pass on to Qt.
        return ours && onRoot;
    }
    if (!onRoot)
        return false;
    // Asked again for every press, so a Num Lock remapped after the grab still matches.
    const uint16_t lockBits = uint16_t(XCB_MOD_MASK_LOCK | numLockMask());
    const uint16_t mods = uint16_t(key->state & kKeyModifierBits & ~lockBits);
    // A grab of this exact combination comes before one of any modifiers.
    Grab* match = nullptr;
    // An exact grab wins even when an any-modifiers grab of the key came earlier in m_grabs;
    // otherwise the first any-modifiers grab found is used.
    for (Grab& grab : m_grabs) {
        if (grab.keycode != key->detail)
            continue;
        if (!grab.anyModifiers && grab.modifiers == mods) {
            match = &grab;
            break;
        }
        if (grab.anyModifiers && !match)
            match = &grab;
    }
    if (match) {
        Grab& grab = *match;
        // Qt does not ask for detectable auto-repeat, so the server sends each
        // repeat as a release and a press with one timestamp.
        const bool repeat = grab.held || (grab.releaseTime != 0 && grab.releaseTime == key->time);
        X11KeyPress press{key->detail, mods, key->time, repeat};
        grab.held = true;
        // Copied before the call, so a callback that ungrabs its own Grab erases the entry without
        // destroying the function that is running; nothing after the call touches grab.
        const Callback callback = grab.callback;
        callback(press);
        return true;
    }
    return false;
}
