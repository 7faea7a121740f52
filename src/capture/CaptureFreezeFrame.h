#pragma once

#include <QImage>
#include <QList>
#include <QRect>

// One frozen screen: where it sits in global logical coordinates and its
// pixels at the screen's native density.
struct CaptureFreezeFrame
{
    QRect geometry;
    QImage image;

    // Where the image lies in the desktop's device pixels (root-window
    // pixels). Qt on X11 keeps each screen's device origin as its logical
    // origin whatever the screen's factor, and the image covers the whole
    // screen pixel for pixel.
    QRect deviceRect() const { return QRect(geometry.topLeft(), image.size()); }
};

// Cuts a rectangle in the desktop's device pixels out of frozen frames: the
// very pixels that were under it, each screen's part at that screen's own
// density (device pixels need no rescale). One piece comes back as it is;
// several are stitched, parts on no frame left transparent.
// Null when nothing of the rectangle lies on a usable frame.
QImage cropFreezeFrames(const QList<CaptureFreezeFrame>& frames, const QRect& deviceRect);
