#pragma once

// A user-interface screenshot drawn in code: window chrome, icons, a sidebar,
// lines of text with planted secrets and, optionally, a photo. Tests and the
// benchmark know where every planted item was painted.

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>

namespace rendered {

// One run of text on a line; kind 0 is ordinary text, else a SensitiveKind.
struct Segment {
    QString text;
    int kind = 0;
};
using Line = QList<Segment>;

struct Planted {
    QString text;
    int kind = 0;
    QRect rect; // the painted glyphs' ink
};

struct Shot {
    QImage image;
    QList<Planted> planted;
    QRect photoRect; // empty without a photo
};

inline QString fontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

inline QFont uiFont(int pixelSize, bool bold = false)
{
    QFont font(fontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Draws the window chrome and sidebar every shot shares: the shapes that make
// false faces if anything does (circles in a row, rounded icons, avatars).
inline void paintChrome(QPainter& p, const QSize& size, int sidebarWidth)
{
    p.fillRect(QRect(QPoint(0, 0), size), QColor(246, 246, 248));
    // Title bar with window buttons and a toolbar of icons.
    p.fillRect(0, 0, size.width(), 52, QColor(232, 232, 236));
    const QColor buttons[] = {QColor(255, 95, 86), QColor(255, 189, 46), QColor(39, 201, 63)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(buttons[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(22 + i * 22, 26), 7, 7);
    }
    p.setPen(QPen(QColor(90, 90, 100), 2));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 8; ++i) {
        const QRect icon(sidebarWidth + 20 + i * 44, 12, 28, 28);
        switch (i % 4) {
        case 0: p.drawRoundedRect(icon, 6, 6); p.drawLine(icon.center() - QPoint(6, 0), icon.center() + QPoint(6, 0)); break;
        case 1: p.drawEllipse(icon.adjusted(4, 4, -4, -4)); p.drawEllipse(icon.center(), 2, 2); break;
        case 2: p.drawLine(icon.topLeft() + QPoint(4, 8), icon.topRight() + QPoint(-4, 8));
                p.drawLine(icon.topLeft() + QPoint(4, 14), icon.topRight() + QPoint(-4, 14));
                p.drawLine(icon.topLeft() + QPoint(4, 20), icon.topRight() + QPoint(-10, 20)); break;
        default: {
            QPainterPath gear;
            gear.addEllipse(QRectF(icon).adjusted(5, 5, -5, -5));
            gear.addEllipse(QRectF(icon).adjusted(11, 11, -11, -11));
            p.drawPath(gear);
        }
        }
    }
    // Sidebar with avatar-like circles and labels.
    p.fillRect(0, 52, sidebarWidth, size.height() - 52, QColor(238, 238, 242));
    p.setFont(uiFont(14));
    const char* labels[] = {"Inbox", "Drafts", "Projects", "Archive", "Settings", "Team", "Billing", "Help"};
    for (int i = 0; i < 8 && 80 + i * 40 < size.height() - 20; ++i) {
        const int y = 80 + i * 40;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((i * 47) % 360, 120, 220));
        p.drawEllipse(QRect(16, y - 12, 24, 24));
        p.setPen(QColor(255, 255, 255));
        p.drawText(QRect(16, y - 12, 24, 24), Qt::AlignCenter, QString(QLatin1Char(labels[i][0])));
        p.setPen(QColor(40, 40, 48));
        p.drawText(52, y + 5, QString::fromLatin1(labels[i]));
    }
}

// The glyphs' ink inside `box`: the pixels clearly darker than the background.
inline QRect inkBounds(const QImage& image, const QRect& box)
{
    const QRect area = box.intersected(image.rect());
    const int background = qGray(image.pixel(area.topLeft()));
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < background - 60)
                ink = ink.united(QRect(x, y, 1, 1));
    return ink;
}

// Paints the lines from `origin` downwards and records the planted runs.
inline QList<Planted> paintLines(QPainter& p, const QPoint& origin, const QList<Line>& lines, int pixelSize,
                                 int lineSpacing)
{
    QList<Planted> planted;
    const QFont font = uiFont(pixelSize);
    const QFontMetrics metrics(font);
    p.setFont(font);
    p.setPen(QColor(28, 28, 34));
    int baseline = origin.y() + metrics.ascent();
    for (const Line& line : lines) {
        int x = origin.x();
        for (const Segment& segment : line) {
            p.drawText(x, baseline, segment.text);
            const int advance = metrics.horizontalAdvance(segment.text);
            if (segment.kind != 0)
                planted.append({segment.text, segment.kind,
                                QRect(x, baseline - metrics.ascent(), advance, metrics.height())});
            x += advance;
        }
        baseline += lineSpacing;
    }
    return planted;
}

inline Shot renderShot(const QSize& size, const QList<Line>& lines, const QImage& photo = QImage(),
                       int pixelSize = 16)
{
    Shot shot;
    shot.image = QImage(size, QImage::Format_RGB32);
    QPainter p(&shot.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int sidebar = qMin(200, size.width() / 5);
    paintChrome(p, size, sidebar);
    const int spacing = pixelSize * 2;
    shot.planted = paintLines(p, QPoint(sidebar + 32, 84), lines, pixelSize, spacing);
    p.end();
    for (Planted& planted : shot.planted)
        planted.rect = inkBounds(shot.image, planted.rect);
    p.begin(&shot.image);
    if (!photo.isNull()) {
        const QRect frame(size.width() - photo.width() - 40, 84, photo.width(), photo.height());
        p.drawImage(frame, photo);
        shot.photoRect = frame;
    }
    p.end();
    return shot;
}

} // namespace rendered
