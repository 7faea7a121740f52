/*
 * Turns hot-key spec strings such as "cmd+shift+a" into a key code from a fixed table and a mask
 * of modifier bits, then onward into an X keysym and X modifier bits for grabbing. parse() joins
 * the steps: it lowercases, collects modifier words, takes the key after the last '+' and looks it
 * up. The key table is used both ways, from key to code through a hash built on first use and from
 * code to key by scanning.
 */
#include "platform/mac/MacHotkeySpec.h"

#include <QDebug>
#include <QHash>

namespace {

struct KeyEntry {
    const char* key;
    int code;
};

// Keys are single digits and lower-case letters only; any other key name fails to parse.
constexpr KeyEntry kKeyTable[] = {
    {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28},
    {"9", 25}, {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},  {"h", 4},
    {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12},
    {"r", 15}, {"s", 1},  {"t", 17}, {"u", 32}, {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},
};

struct ModifierEntry {
    const char* word;
    quint32 bit;
};

// Several words set the same bit, so "cmd" and "command" are interchangeable.
constexpr ModifierEntry kModifierTable[] = {
    {"cmd", MacHotkeySpec::kCommandMask},   {"command", MacHotkeySpec::kCommandMask},
    {"meta", MacHotkeySpec::kCommandMask},  {"shift", MacHotkeySpec::kShiftMask},
    {"alt", MacHotkeySpec::kOptionMask},    {"option", MacHotkeySpec::kOptionMask},
    {"ctrl", MacHotkeySpec::kControlMask},  {"control", MacHotkeySpec::kControlMask},
};

// Built once on first use, read-only afterwards.
const QHash<QString, int>& keyTable()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        for (const KeyEntry& e : kKeyTable)
            t.insert(QString::fromLatin1(e.key), e.code);
        return t;
    }();
    return table;
}

// X11 core modifier bits.
constexpr quint16 kX11Shift = 0x0001;
constexpr quint16 kX11Control = 0x0004;

} // namespace

namespace MacHotkeySpec {

int keyCodeForKey(const QString& key)
{
    // -1 for any name not in the table, upper case included, since its keys are lower case.
    return keyTable().value(key, -1);
}

QString keyForKeyCode(int keyCode)
{
    // Linear scan; an empty string when no entry has the code.
    for (const KeyEntry& e : kKeyTable) {
        if (e.code == keyCode)
            return QString::fromLatin1(e.key);
    }
    return QString();
}

quint32 modifierMaskForSpec(const QString& lowerSpec)
{
    quint32 mask = 0;
    // Words are found as substrings anywhere in the spec, not as '+'-separated tokens:
    // "cmd+shift+a" gives command and shift.
    for (const ModifierEntry& m : kModifierTable) {
        if (lowerSpec.contains(QLatin1String(m.word)))
            mask |= m.bit;
    }
    return mask;
}

QString keyOfSpec(const QString& lowerSpec)
{
    // Text after the last '+', trimmed: "cmd + shift + a" gives "a"; a spec without '+' is taken
    // whole.
    const int plus = lowerSpec.lastIndexOf(QLatin1Char('+'));
    return (plus < 0 ? lowerSpec : lowerSpec.mid(plus + 1)).trimmed();
}

bool parse(const QString& spec, Parsed* out)
{
    const QString lower = spec.toLower();
    qInfo() << "MacHotkeyBackend: parse" << lower;
    const quint32 modifiers = modifierMaskForSpec(lower);
    const QString key = keyOfSpec(lower);
    const int code = keyCodeForKey(key);
    // The key is checked before the modifiers, and a spec without any modifier is refused.
    if (code < 0) {
        qWarning() << "MacHotkeyBackend: unsupported key" << key;
        return false;
    }
    if (modifiers == 0) {
        qWarning() << "MacHotkeyBackend: modifiers required";
        return false;
    }
    qInfo() << "MacHotkeyBackend: parsed keyCode=" << code << " modifiers=" << modifiers;
    // out may be null, and it is written only on success.
    if (out) {
        out->keyCode = code;
        out->modifiers = modifiers;
    }
    return true;
}

quint32 keysymForKeyCode(int keyCode)
{
    const QString key = keyForKeyCode(keyCode);
    // The Latin keysyms of digits and lower-case letters are their ASCII codes.
    return key.isEmpty() ? 0 : quint32(key.at(0).toLatin1());
}

// Command maps to X Control and Shift to X Shift, while Option and Control take the bits the
// caller passes for Alt and Super.
quint16 x11ModifiersForMask(quint32 mask, quint16 altMask, quint16 superMask)
{
    quint16 mods = 0;
    if (mask & kCommandMask)
        mods |= kX11Control;
    if (mask & kShiftMask)
        mods |= kX11Shift;
    if (mask & kOptionMask)
        mods |= altMask;
    if (mask & kControlMask)
        mods |= superMask;
    return mods;
}

} // namespace MacHotkeySpec
