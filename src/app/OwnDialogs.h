#pragma once

// The program's open modal dialogs and boxes, ended as cancelled when a
// capture starts or an editor is replaced: none is left over a replaced
// editor to act on its shot, and none keeps the frozen screens from the
// mouse (Qt's modality would block the overlay).
namespace OwnDialogs {

// Rejects every open modal dialog or box, topmost first; their nested event
// loops return once the caller is back in them. Returns how many were open.
// Must not run while the program holds the X server.
int cancelAll();

} // namespace OwnDialogs
