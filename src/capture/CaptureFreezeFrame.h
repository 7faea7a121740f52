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
};

// Cuts a global logical rectangle out of frozen frames. A rectangle on one
// screen comes back at that screen's density; one across several screens is
// stitched at the highest density among them, with uncovered parts left
// transparent. Null when nothing of the rectangle lies on a usable frame.
QImage cropFreezeFrames(const QList<CaptureFreezeFrame>& frames, const QRect& globalRect);
