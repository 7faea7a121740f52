#pragma once

#include "imaging/engines/IPersonSegmenter.h"

#include <QList>
#include <QRect>

#include <functional>

// Faces in a photo as pixel rectangles (top-left origin). False with a
// description when the detector cannot run.
using FaceFinder = std::function<bool(const QImage& photo, QList<QRect>* faces, QString* error)>;

// OpenCV GrabCut seeded by the largest face and the head-and-shoulders region
// below it, with soft edges. No face gives an all-background mask. The same
// photo always gives the same mask.
class GrabCutSegmenter final : public IPersonSegmenter {
public:
    explicit GrabCutSegmenter(FaceFinder findFaces);

    bool segment(const QImage& photo, QImage* mask, QString* error) override;

    // The longer side of the image GrabCut works on; the mask has that size
    // (or the photo's, when smaller).
    static constexpr int kWorkingSide = 320;
    // The longer side of the image faces are searched in.
    static constexpr int kFaceSearchSide = 640;

private:
    FaceFinder m_findFaces;
};
