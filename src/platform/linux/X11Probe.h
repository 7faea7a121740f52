#pragma once

#include <QByteArray>
#include <QString>

// Whether an X server answers a screen capture, asked on a connection of the
// probe's own, so that any thread may call it and a server that never answers
// blocks only the caller.
namespace X11Probe {

struct Result
{
    bool captured = false; // a one-pixel image of the root came back
    int displays = -1;     // monitors the server reports, -1 when it could not be asked
    QString error;         // empty on success
    int code = 0;          // the X error code, or the xcb connection error
};

Result probe(const QByteArray& displayName);

// A Wayland session, where X capture sees only X clients.
bool isWaylandSession();

} // namespace X11Probe
