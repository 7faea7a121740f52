/*
 * Cuts a person out of a photo. A segmenter produces a grayscale mask, which is resampled by
 * nearest neighbour to the photo's size and written into each pixel's alpha. The result is cropped
 * to the bounding box of pixels whose alpha is above 16. No mask, or too few such pixels, gives
 * PHOTO_NO_PERSON, and the other failures give PHOTO_CUTOUT_FAILED.
 */
#include "imaging/PersonCutout.h"

#include "imaging/ImagingEngines.h"
#include "imaging/engines/IPersonSegmenter.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A mask pixel above this counts as person, for the count and for the crop.
constexpr int kOpaqueAbove = 16;
// Fewer pixels above the threshold than this counts as no person found.
constexpr qint64 kMinPersonPixels = 200;

QImage fail(QString* error, const char* code)
{
    if (error)
        *error = QString::fromLatin1(code);
    return QImage();
}

// Nearest mask index for photo index i of n over m mask cells: m*i/n rounded,
// halves upward, kept inside the mask.
int maskIndex(int i, int n, int m)
{
    // Example with m = 4: i = 5 of n = 8 gives exact 2.5, which rounds up to 3. i = 9 of n = 10
    // gives 3.6, which rounds to 4 and is clamped to 3.
    const double exact = double(m) * double(i) / double(n);
    return std::clamp(int(std::floor(exact + 0.5)), 0, m - 1);
}

} // namespace

QImage cutOutPerson(const QImage& photo, QString* error)
{
    QString why;
    const ImagingEngineFactory* engines = imagingEngines().get(&why);
    if (!engines) {
        qWarning() << "cutOutPerson: no segmenter" << why;
        return fail(error, "PHOTO_CUTOUT_FAILED");
    }
    // A fresh segmenter is made for each call and destroyed when the call returns.
    const std::unique_ptr<IPersonSegmenter> segmenter = engines->personSegmenter();
    return cutOutPerson(photo, *segmenter, error);
}

QImage cutOutPerson(const QImage& photo, IPersonSegmenter& segmenter, QString* error)
{
    if (photo.isNull()) {
        qWarning() << "cutOutPerson: null source";
        return fail(error, "PHOTO_CUTOUT_FAILED");
    }
    // The segmenter gets premultiplied pixels. The output below uses straight ARGB32, so a mask
    // value can go into the alpha byte without changing the colour channels.
    const QImage input = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (input.isNull()) {
        qWarning() << "cutOutPerson: CGImage failed";
        return fail(error, "PHOTO_CUTOUT_FAILED");
    }

    QImage mask;
    QString description;
    if (!segmenter.segment(input, &mask, &description)) {
        qWarning() << "cutOutPerson: Vision failed" << description;
        return fail(error, "PHOTO_CUTOUT_FAILED");
    }
    if (mask.isNull()) {
        qWarning() << "cutOutPerson: no mask observation";
        return fail(error, "PHOTO_NO_PERSON");
    }
    // Forces one byte per mask pixel, which the row reads below rely on.
    if (mask.format() != QImage::Format_Grayscale8)
        mask = mask.convertToFormat(QImage::Format_Grayscale8);

    QImage out = photo.convertToFormat(QImage::Format_ARGB32);
    if (out.isNull() || mask.isNull()) {
        qWarning() << "cutOutPerson: CGImage failed";
        return fail(error, "PHOTO_CUTOUT_FAILED");
    }
    const int W = out.width();
    const int H = out.height();
    const int mw = mask.width();
    const int mh = mask.height();

    // The column mapping is the same for every row, so it is computed once.
    std::vector<int> column(W);
    for (int x = 0; x < W; ++x)
        column[x] = maskIndex(x, W, mw);
    qint64 opaque = 0;
    for (int y = 0; y < H; ++y) {
        const uchar* maskRow = mask.constScanLine(maskIndex(y, H, mh));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const uint alpha = maskRow[column[x]];
            // Keeps the photo's RGB and replaces its alpha with the mask value, so any alpha the
            // photo had is discarded.
            row[x] = (row[x] & 0x00ffffffu) | (alpha << 24);
            if (alpha > kOpaqueAbove)
                ++opaque;
        }
    }
    qInfo() << "cutOutPerson: mask=" << mw << "x" << mh << "opaque=" << opaque << "source=" << photo.size();
    if (opaque < kMinPersonPixels) {
        qWarning() << "cutOutPerson: empty person mask";
        return fail(error, "PHOTO_NO_PERSON");
    }

    // The bounds start at opposite extremes, so right stays -1 when no pixel qualifies.
    int left = W, top = H, right = -1, bottom = -1;
    for (int y = 0; y < H; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(out.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            if (int(qAlpha(row[x])) > kOpaqueAbove) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        qWarning() << "cutOutPerson: crop found no opaque pixels";
        return fail(error, "PHOTO_NO_PERSON");
    }
    // A QRect built from two corner points includes both, so a single qualifying pixel gives a 1x1
    // crop.
    const QRect crop(QPoint(left, top), QPoint(right, bottom));
    qInfo() << "cutOutPerson: crop" << crop << "from" << out.size();
    const QImage result = out.copy(crop);
    if (result.isNull())
        return fail(error, "PHOTO_NO_PERSON");
    qInfo() << "cutOutPerson: result" << result.size();
    return result;
}
