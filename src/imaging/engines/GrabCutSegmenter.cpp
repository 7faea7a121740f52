#include "imaging/engines/GrabCutSegmenter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kIterations = 5;
// GrabCut clusters each side into five colour components.
constexpr int kMinSamples = 5;

// GrabCut draws its starting clusters from OpenCV's thread-wide generator:
// seed it for repeatable masks and hand the caller's state back afterwards.
class SeededRng {
public:
    SeededRng() : m_saved(cv::theRNG()) { cv::theRNG() = cv::RNG(0x5eed); }
    ~SeededRng() { cv::theRNG() = m_saved; }

private:
    cv::RNG m_saved;
};

cv::Point pt(double x, double y)
{
    return cv::Point(int(std::lround(x)), int(std::lround(y)));
}

// The starting labels around a face at `f` (working pixels): certain person
// over the face and skull and on the chest below the chin, probable person over
// the head with hair and ears and over the shoulders, probable background
// within the reach of a head-and-shoulders portrait, certain background beyond.
cv::Mat seedLabels(cv::Size size, const cv::Rect2d& f)
{
    cv::Mat labels(size, CV_8UC1, cv::Scalar(cv::GC_BGD));
    const double cx = f.x + f.width / 2;
    const double bottom = size.height;

    cv::rectangle(labels, pt(cx - 2.2 * f.width, f.y - 0.8 * f.height), pt(cx + 2.2 * f.width, bottom),
                  cv::Scalar(cv::GC_PR_BGD), cv::FILLED);

    cv::ellipse(labels, pt(cx, f.y + 0.4 * f.height), cv::Size(int(0.75 * f.width), int(0.95 * f.height)), 0, 0,
                360, cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    const std::vector<cv::Point> shoulders = {
        pt(cx - 0.45 * f.width, f.y + 0.95 * f.height), pt(cx + 0.45 * f.width, f.y + 0.95 * f.height),
        pt(cx + 1.8 * f.width, f.y + 1.7 * f.height),   pt(cx + 1.8 * f.width, bottom),
        pt(cx - 1.8 * f.width, bottom),                  pt(cx - 1.8 * f.width, f.y + 1.7 * f.height),
    };
    cv::fillPoly(labels, std::vector<std::vector<cv::Point>>{shoulders}, cv::Scalar(cv::GC_PR_FGD));

    cv::ellipse(labels, pt(cx, f.y + 0.45 * f.height), cv::Size(int(0.38 * f.width), int(0.55 * f.height)), 0, 0,
                360, cv::Scalar(cv::GC_FGD), cv::FILLED);
    cv::rectangle(labels, pt(cx - 0.25 * f.width, f.y + 1.15 * f.height),
                  pt(cx + 0.25 * f.width, std::min(bottom - 1, f.y + 2.0 * f.height)), cv::Scalar(cv::GC_FGD),
                  cv::FILLED);
    return labels;
}

} // namespace

GrabCutSegmenter::GrabCutSegmenter(FaceFinder findFaces) : m_findFaces(std::move(findFaces)) {}

bool GrabCutSegmenter::segment(const QImage& photo, QImage* mask, QString* error)
{
    *mask = QImage();
    const QImage source = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) {
        if (error)
            *error = QStringLiteral("empty photo");
        return false;
    }
    const int longSide = std::max(source.width(), source.height());

    const QImage searched = longSide > kFaceSearchSide
        ? source.scaled(QSize(kFaceSearchSide, kFaceSearchSide), Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : source;
    QList<QRect> faces;
    QString why;
    if (!m_findFaces || !m_findFaces(searched, &faces, &why)) {
        if (error)
            *error = QStringLiteral("face search failed: %1").arg(why.isEmpty() ? QStringLiteral("no detector") : why);
        return false;
    }

    const double work = std::min(1.0, double(kWorkingSide) / longSide);
    const cv::Size size(std::max(1, int(std::lround(source.width() * work))),
                        std::max(1, int(std::lround(source.height() * work))));
    if (faces.isEmpty()) {
        // No face to seed from: nothing counts as the person.
        qInfo() << "GrabCutSegmenter: faces=" << 0 << "mask=" << size.width << "x" << size.height;
        *mask = QImage(size.width, size.height, QImage::Format_Grayscale8);
        mask->fill(0);
        return true;
    }
    const QRect face = *std::max_element(faces.cbegin(), faces.cend(), [](const QRect& a, const QRect& b) {
        return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
    });
    const double sx = double(size.width) / searched.width();
    const double sy = double(size.height) / searched.height();
    const cv::Rect2d f(face.x() * sx, face.y() * sy, face.width() * sx, face.height() * sy);

    cv::Mat soft;
    try {
        const cv::Mat bgra(source.height(), source.width(), CV_8UC4, const_cast<uchar*>(source.constBits()),
                           size_t(source.bytesPerLine()));
        cv::Mat small;
        if (size != bgra.size())
            cv::resize(bgra, small, size, 0, 0, cv::INTER_AREA);
        else
            small = bgra;
        cv::Mat bgr;
        cv::cvtColor(small, bgr, cv::COLOR_BGRA2BGR);

        cv::Mat labels = seedLabels(size, f);
        cv::Mat person;
        cv::bitwise_and(labels, cv::Scalar(1), person); // GC_FGD and GC_PR_FGD are odd
        const int personSamples = cv::countNonZero(person);
        const int backgroundSamples = int(labels.total()) - personSamples;
        if (personSamples >= kMinSamples && backgroundSamples >= kMinSamples) {
            SeededRng rng;
            cv::Mat bgdModel;
            cv::Mat fgdModel;
            cv::grabCut(bgr, labels, cv::Rect(), bgdModel, fgdModel, kIterations, cv::GC_INIT_WITH_MASK);
            cv::bitwise_and(labels, cv::Scalar(1), person);
        }
        // Otherwise the face fills the frame: the seeds are the best guess there is.
        person *= 255;

        cv::morphologyEx(person, person, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
        // Keep the region joined to the face; loose patches of similar colour elsewhere go.
        cv::Mat components;
        cv::connectedComponents(person, components, 8, CV_32S);
        const cv::Point centre(std::clamp(int(f.x + f.width / 2), 0, size.width - 1),
                               std::clamp(int(f.y + f.height / 2), 0, size.height - 1));
        const int label = components.at<int>(centre);
        if (label > 0)
            cv::compare(components, label, person, cv::CMP_EQ);

        const double sigma = std::max(1.0, 0.006 * std::max(size.width, size.height));
        cv::GaussianBlur(person, soft, cv::Size(0, 0), sigma);
    } catch (const cv::Exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }

    QImage out(soft.cols, soft.rows, QImage::Format_Grayscale8);
    for (int y = 0; y < soft.rows; ++y)
        std::copy_n(soft.ptr<uchar>(y), soft.cols, out.scanLine(y));
    qInfo() << "GrabCutSegmenter: faces=" << faces.size() << "face=" << face << "mask=" << out.width() << "x"
            << out.height();
    *mask = out;
    return true;
}
