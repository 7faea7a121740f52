// A Haar cascade, read from its file, finding the windows it accepts several at a time.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// Accepts exactly the windows that OpenCV 4's CascadeClassifier accepts for
// the same cascade (detectMultiScale without grouping: minNeighbors 0): the
// same scales, per-scale images, integral images, window steps, variance
// normalisation and float/double arithmetic. Neighbouring window positions
// read neighbouring integral values, so they are evaluated side by side in
// vector registers where the processor has them.
class HaarCascade {
public:
    enum class Kernel {
        Best,   // the vector kernel when the processor has it
        Scalar, // one window at a time
    };

    HaarCascade();
    ~HaarCascade();
    HaarCascade(const HaarCascade&);
    HaarCascade& operator=(const HaarCascade&);

    // False, leaving it empty, when `root` is not a boosted Haar cascade in
    // OpenCV's current format of ordered features without tilted ones (the
    // only kind the cascades shipped for faces use).
    bool read(const cv::FileNode& root);
    bool empty() const;
    cv::Size windowSize() const;

    // The windows accepted in `image` (8-bit, one channel) at scales `step`
    // apart, for window sizes from `minSize` to `maxSize` (empty: no limit),
    // in pixels of `image`, not grouped and in no particular order.
    void detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                cv::Size maxSize, Kernel kernel = Kernel::Best) const;

    // Whether Kernel::Best is a vector kernel on this processor.
    static bool hasVectorKernel();

    struct Model;

private:
    std::shared_ptr<const Model> m_model;
};
