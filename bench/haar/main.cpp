// Time of our cascade kernels beside OpenCV's detector on the same
// searches, both on one thread: the Haar frontal and profile cascades and
// the LBP frontal one over real photos at the sizes the face search
// upscales them to.
#include "imaging/engines/HaarCascade.h"
#include "imaging/engines/LbpCascade.h"

#include <QImage>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Wraps the grayscale QImage in a cv::Mat header without copying, then resizes by `scale` with
// cubic interpolation. The resize writes into a freshly allocated Mat, so the result stays valid
// after `gray` goes out of scope.
cv::Mat fixture(const char* name, double scale)
{
    const QImage gray = QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/") + QLatin1String(name))
                            .convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat m(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
                    size_t(gray.bytesPerLine()));
    cv::Mat out;
    cv::resize(m, out, cv::Size(), scale, scale, cv::INTER_CUBIC);
    return out;
}

// Keeps the fastest of `runs` calls; the 1e30 start is replaced by the first run, and `runs` is at
// least 1.
template<class F>
double bestMs(int runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const auto took = std::chrono::steady_clock::now() - start;
        best = std::min(best, std::chrono::duration<double, std::milli>(took).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to 3 runs per search; a non-number parses to 0 and is clamped up to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // OpenCV's detector would spread over the cores; one thread each compares the work.
    cv::setNumThreads(1);
    // `step` is the scale factor between search levels and `minSize` the side of the smallest
    // window in pixels, both passed unchanged to OpenCV and to our kernel.
    struct Case {
        const char* image;
        double scale;
        const char* cascade;
        double step;
        int minSize;
    };
    const Case cases[] = {
        {"astronaut.jpg", 3.0, "haarcascade_frontalface_alt2.xml", 1.2, 29},
        {"person.png", 3.0, "haarcascade_frontalface_alt2.xml", 1.2, 29},
        {"cat.jpg", 3.0, "haarcascade_frontalface_alt2.xml", 1.2, 29},
        {"astronaut.jpg", 2.0, "haarcascade_profileface.xml", 1.1, 24},
        {"cameraman.jpg", 2.0, "haarcascade_profileface.xml", 1.1, 24},
        {"coffee.jpg", 2.0, "haarcascade_profileface.xml", 1.1, 24},
        {"astronaut.jpg", 2.0, "lbpcascade_frontalface_improved.xml", 1.1, 45},
        {"person.png", 2.0, "lbpcascade_frontalface_improved.xml", 1.1, 45},
        {"coffee.jpg", 2.0, "lbpcascade_frontalface_improved.xml", 1.1, 45},
    };
    std::printf("Cascade search, best of %d, one thread (vector kernel: %s)\n", runs,
                CascadeKernel::hasVectorKernel() ? "yes" : "no");
    std::printf("%-34s %9s %10s %10s %10s %8s %8s\n", "search", "size", "opencv ms", "ours ms", "scalar ms", "speedup",
                "windows");
    double totalOpenCv = 0, totalOurs = 0;
    for (const Case& c : cases) {
        const cv::Mat image = fixture(c.image, c.scale);
        // A prefix test: rfind from position 0 only matches at the start of the name.
        const bool lbp = std::string(c.cascade).rfind("lbp", 0) == 0;
        const std::string path
            = std::string("/usr/share/opencv4/") + (lbp ? "lbpcascades/" : "haarcascades/") + c.cascade;
        cv::CascadeClassifier opencv;
        cv::FileStorage storage(path, cv::FileStorage::READ);
        auto haar = std::make_unique<HaarCascade>();
        auto lbpKernel = std::make_unique<LbpCascade>();
        // Both kernels are created but only the one matching the cascade type reads the file;
        // `ours` refers to that one.
        const bool read
            = lbp ? lbpKernel->read(storage.getFirstTopLevelNode()) : haar->read(storage.getFirstTopLevelNode());
        const CascadeKernel& ours = lbp ? static_cast<const CascadeKernel&>(*lbpKernel) : *haar;
        if (!opencv.load(path) || !read) {
            std::printf("cannot read %s\n", path.c_str());
            return 1;
        }
        const cv::Size minSize(c.minSize, c.minSize);
        std::vector<cv::Rect> expected, found;
        const double opencvMs
            = bestMs(runs, [&] { opencv.detectMultiScale(image, expected, c.step, 0, 0, minSize, cv::Size()); });
        const double oursMs = bestMs(runs, [&] { ours.detect(image, &found, c.step, minSize, cv::Size()); });
        // Forces the scalar kernel; `found` is written by both of our runs, so the count printed
        // below is what the scalar run left in it.
        const double scalarMs = bestMs(
            runs, [&] { ours.detect(image, &found, c.step, minSize, cv::Size(), CascadeKernel::Kernel::Scalar); });
        totalOpenCv += opencvMs;
        totalOurs += oursMs;
        char name[64];
        // Skips the "lbpcascade_" (11 characters) or "haarcascade_" (12) prefix:
        // "haarcascade_profileface.xml" prints as "profileface.xml".
        std::snprintf(name, sizeof name, "%s x%.0f %s", c.image, c.scale, c.cascade + (lbp ? 11 : 12));
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", image.cols, image.rows);
        // Speedup is OpenCV's time over ours, so above 1 means our kernel is faster.
        std::printf("%-34s %9s %10.1f %10.1f %10.1f %7.2fx %4zu/%zu\n", name, size, opencvMs, oursMs, scalarMs,
                    opencvMs / oursMs, found.size(), expected.size());
    }
    // The total ratio divides summed times, so the longest searches weigh most in it.
    std::printf("%-34s %9s %10.1f %10.1f %10s %7.2fx\n", "total", "", totalOpenCv, totalOurs, "",
                totalOpenCv / totalOurs);
    return 0;
}
