#pragma once

#include <QImage>
#include <QString>

// Separates a person from the background of a photo.
class IPersonSegmenter {
public:
    virtual ~IPersonSegmenter() = default;

    // `photo` is in Format_ARGB32_Premultiplied. On success `*mask` is a
    // Format_Grayscale8 image of a size of its own (0 background to 255 person,
    // soft edges), or null when the segmenter produced no mask at all.
    // False with a description when the segmenter could not run.
    virtual bool segment(const QImage& photo, QImage* mask, QString* error) = 0;
};
