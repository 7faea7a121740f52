#pragma once

#include <QKeySequenceEdit>

// A key-sequence editor that holds one key combination, as a hot key is one
// combination: no clear button, grows sideways only, focus by click only.
QKeySequenceEdit* makeHotkeyEdit(QWidget* parent);
