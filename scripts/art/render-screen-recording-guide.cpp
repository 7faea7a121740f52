// Draws resources/bundle/screen-recording-toggle.png: the picture on the first
// run's screen capture page, a settings row for Tavrinel whose switch is being
// turned on. Run it again after changing the drawing:
//
//   g++ -std=c++20 -fPIC render-screen-recording-guide.cpp -o /tmp/render-guide \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render-guide ../../resources/bundle
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// The track is a pill whose corner radius is half its height. The knob is a circle 4 px inside the
// track, at the right end when on and the left end when off. A faint copy 2 px lower is drawn
// first, so only its lower edge shows under the white knob. For a 124x64 track: r = 32, d = 56,
// and the "on" knob's left edge is at right − 60. save/restore keeps the opacity, pen and brush
// from leaking into the caller's painting.
void drawSwitch(QPainter& p, const QRectF& track, bool on, qreal alpha)
{
    p.save();
    p.setOpacity(alpha);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(0x34, 0xc7, 0x59) : QColor(0xd1, 0xd1, 0xd6));
    const qreal r = track.height() / 2;
    p.drawRoundedRect(track, r, r);
    const qreal inset = 4;
    const qreal d = track.height() - 2 * inset;
    const QRectF knob(on ? track.right() - inset - d : track.left() + inset, track.top() + inset, d, d);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knob.translated(0, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    p.restore();
}

// The path spans about 12.4 x 20 units with its tip at the origin, so translating to `tip` places
// the tip there and `s` scales around it: s = 3.2 gives roughly 40 x 64 px.
void drawPointer(QPainter& p, const QPointF& tip, qreal s)
{
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 17);
    arrow.lineTo(4.2, 13.2);
    arrow.lineTo(7.2, 20);
    arrow.lineTo(9.8, 18.8);
    arrow.lineTo(6.9, 12.2);
    arrow.lineTo(12.4, 12.2);
    arrow.closeSubpath();
    p.save();
    p.translate(tip);
    p.scale(s, s);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0x1c, 0x1c, 0x1e));
    p.drawPath(arrow);
    p.restore();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The default is the current folder; the icon is read from this same folder.
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    const int W = 1200, H = 520;
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so everything outside the rounded panel stays clear in the
    // PNG.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The settings panel.
    const QRectF panel(20, 20, W - 40, H - 40);
    p.setPen(QPen(QColor(0xd8, 0xd8, 0xdc), 2));
    p.setBrush(QColor(0xf5, 0xf5, 0xf7));
    p.drawRoundedRect(panel, 28, 28);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x1c, 0x1c, 0x1e));
    p.drawText(QRectF(70, 50, W - 140, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Screen Recording"));

    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPixelSize(26);
    p.setFont(body);
    p.setPen(QColor(0x6e, 0x6e, 0x73));
    p.drawText(QRectF(70, 120, W - 140, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Allow the applications below to record the screen."));

    // The row of the list, with the program's icon, name and switch.
    const QRectF row(60, 190, W - 120, 130);
    p.setPen(QPen(QColor(0xe0, 0xe0, 0xe4), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(row, 20, 20);
    QSvgRenderer icon;
    const QString iconPath = outDir + QStringLiteral("/Tavrinel.svg");
    // If the icon file is missing or unreadable, the row is drawn without an icon and no error is
    // reported.
    if (icon.load(iconPath))
        icon.render(&p, QRectF(row.left() + 30, row.top() + 25, 80, 80));
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(34);
    p.setFont(name);
    p.setPen(QColor(0x1c, 0x1c, 0x1e));
    p.drawText(QRectF(row.left() + 135, row.top(), 500, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tavrinel"));

    // The track is 124x64, starts 170 px left of the row's right edge and is centred vertically on
    // the row: right edge 1140 gives x = 970, and centre y 255 gives top = 223.
    const QRectF track(row.right() - 170, row.center().y() - 32, 124, 64);
    drawSwitch(p, track, true, 1.0);
    // The tip lands at (1040, 261), at the left edge of the "on" knob, which spans 1038–1094.
    drawPointer(p, QPointF(track.center().x() + 8, track.center().y() + 6), 3.2);

    // Below: off, then on, to say "turn it on".
    const qreal y = 380;
    // The switches sit at x = 350 and x = 726, so the arrow between them runs from 514 to 686, and
    // its head strokes go 22 px back and 18 px up and down.
    const QRectF off(W / 2.0 - 250, y, 124, 64);
    const QRectF on(W / 2.0 + 126, y, 124, 64);
    drawSwitch(p, off, false, 1.0);
    drawSwitch(p, on, true, 1.0);
    p.setPen(QPen(QColor(0x8e, 0x8e, 0x93), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal ay = y + 32;
    p.drawLine(QPointF(off.right() + 40, ay), QPointF(on.left() - 40, ay));
    p.drawLine(QPointF(on.left() - 40, ay), QPointF(on.left() - 62, ay - 18));
    p.drawLine(QPointF(on.left() - 40, ay), QPointF(on.left() - 62, ay + 18));
    // Painting must end before the image is saved.
    p.end();

    const QString out = outDir + QStringLiteral("/screen-recording-toggle.png");
    // A failed write returns 1, so a calling script can detect it.
    if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}
