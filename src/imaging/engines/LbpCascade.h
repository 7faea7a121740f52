// An LBP cascade, read from its file, finding the windows it accepts several at a time.
#pragma once

#include "imaging/engines/CascadeKernel.h"

#include <opencv2/core.hpp>

#include <vector>

// Accepts exactly the windows that OpenCV 4's CascadeClassifier accepts for
// the same cascade (detectMultiScale without grouping: minNeighbors 0): the
// same scales, per-scale images, integral images, window steps, 3x3-block
// codes, categorical subsets and float/double stage sums. Neighbouring
// windows are judged side by side in vector registers where the processor
// has them.
class LbpCascade : public CascadeKernel {
public:
    // False, leaving it empty, when `root` is not a boosted LBP cascade of
    // stumps in OpenCV's current format (the frontal face ones are) whose
    // features lie inside the window.
    bool read(const cv::FileNode& root);

    void detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                cv::Size maxSize, Kernel kernel = Kernel::Best) const override;

    struct Model;
};
