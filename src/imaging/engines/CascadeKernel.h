// A face cascade that our own kernel searches in place of OpenCV's detector.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// Finds exactly the windows that OpenCV 4's CascadeClassifier accepts for
// the same cascade (detectMultiScale without grouping: minNeighbors 0).
class CascadeKernel {
public:
    enum class Kernel {
        Best,   // the vector kernel when the processor has it
        Scalar, // one window at a time
    };

    virtual ~CascadeKernel() = default;

    bool empty() const { return !m_model; }
    cv::Size windowSize() const { return m_model ? m_window : cv::Size(); }

    // The windows accepted in `image` (8-bit, one channel) at scales `step`
    // apart, for window sizes from `minSize` to `maxSize` (empty: no limit),
    // in pixels of `image`, not grouped and in no particular order.
    virtual void detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                        cv::Size maxSize, Kernel kernel = Kernel::Best) const = 0;

    // Whether Kernel::Best is a vector kernel on this processor.
    static bool hasVectorKernel();

protected:
    CascadeKernel() = default;
    CascadeKernel(const CascadeKernel&) = default;
    CascadeKernel& operator=(const CascadeKernel&) = default;

    // Keeps the model `readModel` makes of `root` (shared by copies, never
    // changed), or none when it fails.
    template<class Model>
    bool readWith(const cv::FileNode& root, bool (*readModel)(const cv::FileNode&, Model*))
    {
        auto model = std::make_shared<Model>();
        m_model.reset();
        if (!readModel(root, model.get()))
            return false;
        m_window = model->window;
        m_model = std::move(model);
        return true;
    }
    template<class Model>
    const Model& model() const
    {
        return *static_cast<const Model*>(m_model.get());
    }

private:
    std::shared_ptr<const void> m_model;
    cv::Size m_window;
};
