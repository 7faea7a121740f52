#pragma once

// The hot-key fields of the wizard and the settings window: the editor and
// the check of what a field may store.
#include <QKeySequenceEdit>
#include <QString>

// A key-sequence editor that holds one key combination, as a hot key is one
// combination: no clear button, grows sideways only, focus by click only.
QKeySequenceEdit* makeHotkeyEdit(QWidget* parent);

// Whether the global registration can take the spec: a key of its table with
// at least one modifier. Anything else would be stored only to fail there.
bool hotkeySpecRegistrable(const QString& spec);
