// A Haar cascade, read from its file, finding the windows it accepts several at a time.
#pragma once

#include "imaging/engines/CascadeKernel.h"

#include <opencv2/core.hpp>

#include <vector>

// Accepts exactly the windows that OpenCV 4's CascadeClassifier accepts for
// the same cascade (detectMultiScale without grouping: minNeighbors 0): the
// same scales, per-scale images, integral images, window steps, variance
// normalisation and float/double arithmetic. Neighbouring window positions
// read neighbouring integral values, so they are evaluated side by side in
// vector registers where the processor has them.
class HaarCascade : public CascadeKernel {
public:
    // False, leaving it empty, when `root` is not a boosted Haar cascade in
    // OpenCV's current format of ordered features without tilted ones (the
    // only kind the cascades shipped for faces use).
    bool read(const cv::FileNode& root);

    void detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                cv::Size maxSize, Kernel kernel = Kernel::Best) const override;

    struct Model;
};
