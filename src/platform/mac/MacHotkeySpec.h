#pragma once

#include <QString>
#include <QtGlobal>

// The tables and parsing of the global registration: hot-key identities,
// key codes (positions of the US layout, as the designed key table has them)
// and the modifier mask. Plain functions so that tables can be checked
// without a display.
namespace MacHotkeySpec {

constexpr quint32 kSignature = 0x5476726E; // 'Tvrn'
constexpr quint32 kPathId = 1;
constexpr quint32 kFullScreenId = 2;

constexpr quint32 kCommandMask = 0x0100;
constexpr quint32 kShiftMask = 0x0200;
constexpr quint32 kOptionMask = 0x0800;
constexpr quint32 kControlMask = 0x1000;

// Key code of a key word ("0".."9", "a".."z"); -1 when not in the table.
int keyCodeForKey(const QString& key);
// The key word of a key code; empty when not in the table.
QString keyForKeyCode(int keyCode);
// Modifier mask of a lower-cased spec: every modifier word found in it.
quint32 modifierMaskForSpec(const QString& lowerSpec);
// The key part: after the last "+", trimmed.
QString keyOfSpec(const QString& lowerSpec);

struct Parsed {
    int keyCode = -1;
    quint32 modifiers = 0;
};

// Parses one spec as the registration does, with its log lines; false for a
// key outside the table or a spec without modifiers.
bool parse(const QString& spec, Parsed* out);

// X11 meaning of a parsed hot key: the Latin keysym of the key and the core
// modifier bits. "cmd" is the Ctrl key, "ctrl" Super, "alt" Alt, as the
// spec conversions map them. altMask and superMask are the ModN bits that
// carry Alt and Super on the running server.
quint32 keysymForKeyCode(int keyCode);
quint16 x11ModifiersForMask(quint32 mask, quint16 altMask, quint16 superMask);

} // namespace MacHotkeySpec
