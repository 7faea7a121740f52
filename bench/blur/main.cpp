// One re-blur of a blur box (what a blur-radius slider step or a handle drag
// costs) at 1920x1080 and 3840x2160 for radius 1 and 20, beside a bare
// cv::blur of the same patch measured in the same run.
//
//   bench_blur [runs]
//
// Target: at most 16 ms at 1920x1080 (one frame at 60 Hz), and the same cost
// for radius 1 and 20.

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/BlurBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QRandomGenerator>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>

namespace {

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

QImage noisePatch(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng.generate() | 0xFF000000u;
    }
    return image;
}

template <typename F>
double medianMs(int runs, F&& f)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        times << timer.nsecsElapsed() / 1e6;
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    std::printf("re-blur of one blur box (boxBlur + pixmap), median of %d runs; baseline: bare cv::blur\n", runs);
    bool ok = true;
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage patch = noisePatch(size.width(), size.height());
        QGraphicsPixmapItem item;
        setAnnotateKind(&item, AnnotateKind::Blur);
        setBlurSource(&item, patch);
        cv::Mat in(patch.height(), patch.width(), CV_8UC4, const_cast<uchar*>(patch.constBits()),
                   size_t(patch.bytesPerLine()));
        cv::Mat out(in.size(), in.type());
        for (const int radius : {1, 20}) {
            applyBlurRadius(&item, radius); // warm-up
            const double reblur = medianMs(runs, [&] { applyBlurRadius(&item, radius); });
            const int k = 2 * radius + 1;
            const double bare = medianMs(runs, [&] { cv::blur(in, out, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REPLICATE); });
            std::printf("  %4dx%-4d radius %2d: re-blur %6.1f ms   bare cv::blur %6.1f ms\n", size.width(),
                        size.height(), radius, reblur, bare);
            if (size == QSize(1920, 1080) && reblur > 16.0)
                ok = false;
        }
    }
    std::printf("target: re-blur at 1920x1080 <= 16 ms for both radii: %s\n", ok ? "met" : "MISSED");
    return 0;
}
