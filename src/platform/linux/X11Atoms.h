#pragma once

#include <xcb/xcb.h>

// Interned atoms on Qt's connection, each asked of the server once.
namespace X11Atoms {

// XCB_ATOM_NONE without a connection or when the server refuses.
xcb_atom_t atom(const char* name);

} // namespace X11Atoms
