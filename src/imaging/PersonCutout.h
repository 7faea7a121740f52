#pragma once

#include <QImage>
#include <QString>

class IPersonSegmenter;

// The photo with the person's mask as its alpha channel (ARGB32, colours
// unchanged), cropped to the pixels whose alpha is above 16. Null with
// "PHOTO_CUTOUT_FAILED" or "PHOTO_NO_PERSON" in `*error` otherwise. Keeps no
// state; any thread.
QImage cutOutPerson(const QImage& photo, QString* error);

// The same with a segmenter of the caller's.
QImage cutOutPerson(const QImage& photo, IPersonSegmenter& segmenter, QString* error);
