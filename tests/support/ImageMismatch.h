#pragma once
// Compares a captured image with the desktop's pixels, ignoring alpha.

#include <QImage>
#include <QString>

// Empty when both images have one size and the same colour at every pixel;
// otherwise the first difference.
inline QString imageMismatch(const QImage& gotImage, const QImage& wantImage)
{
    if (gotImage.size() != wantImage.size())
        return QStringLiteral("size %1x%2, want %3x%4")
            .arg(gotImage.width()).arg(gotImage.height()).arg(wantImage.width()).arg(wantImage.height());
    const QImage got = gotImage.convertToFormat(QImage::Format_RGB32);
    const QImage want = wantImage.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < want.height(); ++y) {
        const auto* g = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < want.width(); ++x) {
            if ((g[x] | 0xff000000u) != (w[x] | 0xff000000u))
                return QStringLiteral("%1,%2 is %3, want %4")
                    .arg(x).arg(y).arg(g[x] & 0xffffff, 0, 16).arg(w[x] & 0xffffff, 0, 16);
        }
    }
    return {};
}
