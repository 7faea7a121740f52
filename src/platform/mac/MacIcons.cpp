/*
 * Turns vector or raster artwork into icons. Each public entry point finds its source file and
 * loads it into a SourceImage: toolbar symbols come from the compiled-in resource, while the
 * bundle icon and named resources come from the Resources folder under Bundle::path(). The entry
 * point then hands a RenderJob to render. render draws the source onto a square transparent canvas
 * whose edge is the job's points times the primary screen's pixel ratio, may recolour it,
 * round-trips it through PNG bytes and returns a pixmap marked with that ratio. Each failure logs
 * one warning worded by the job's kind and yields a null result.
 */
#include "platform/mac/MacIcons.h"

#include "platform/linux/Bundle.h"
#include "platform/linux/PngBytes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

// Registers the compiled-in symbol resource once per process: the function-local static runs its
// lambda only on the first call, so later calls do nothing. It has to run before any ":/symbols/"
// path is checked, or the file lookup finds nothing.
static void initSymbolResources()
{
    // The artwork is compiled into this static library; its registration
    // must be pulled in explicitly.
    static const bool done = [] {
        Q_INIT_RESOURCE(tav_symbols);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// Chooses only the wording of the log and warning lines in render and warnFailure; how the image
// is drawn does not depend on it.
enum class IconKind { Toolbar, Bundle, Resource };
// Fill stretches the source over the whole square canvas; AspectFit scales it uniformly and
// centres it.
enum class Placement { Fill, AspectFit };

// One source image, vector or raster, with its natural size.
struct SourceImage {
    // Set only when the SVG parsed; when set, it takes precedence over raster in both size and
    // draw.
    std::unique_ptr<QSvgRenderer> svg;
    QImage raster;

    bool isValid() const { return (svg && svg->isValid()) || !raster.isNull(); }
    QSizeF size() const
    {
        if (svg)
            return svg->defaultSize();
        return QSizeF(raster.size());
    }
    void draw(QPainter* painter, const QRectF& dest) const
    {
        if (svg)
            svg->render(painter, dest);
        else
            painter->drawImage(dest, raster);
    }
};

bool isSvgFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
}

SourceImage loadSource(const QString& path)
{
    SourceImage source;
    // An SVG that fails to parse yields an empty SourceImage rather than falling through to the
    // raster reader.
    if (isSvgFile(path)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (renderer->isValid())
            source.svg = std::move(renderer);
        return source;
    }
    // A suffix names the format: probing would load every image plugin.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    QImageReader reader(path, format);
    // Auto-detection is used only when the file has no suffix, so a file whose suffix names the
    // wrong format fails to read instead of being probed.
    reader.setAutoDetectImageFormat(format.isEmpty());
    source.raster = reader.read();
    return source;
}

// A file name, not a path: a name that would leave its folder is not found.
bool isPlainName(const QString& name)
{
    // Example: "eye" and "app.png" pass; "sub/app.png", "..\\x" and ".." fail.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

qreal mainScreenScale()
{
    // Falls back to 1.0 when the application is not a QGuiApplication or the primary screen is
    // missing or reports a non-positive ratio; px then equals the job's points.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->devicePixelRatio() > 0)
        return screen->devicePixelRatio();
    return 1.0;
}

QColor labelColor()
{
    // Used as the tint when the caller's colour is invalid; read at render time from the active
    // palette.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// Everything render needs besides the source; points is the edge of the square icon in
// device-independent units.
struct RenderJob {
    IconKind kind;
    QString name;      // symbol or file name; empty for the bundle icon
    QString path;      // logged source path (resource file or bundle folder)
    int points = 22;
    Placement placement = Placement::AspectFit;
    bool tint = false;
    QColor tintColor;
};

// The toolbar and resource wordings append job.name and the bundle one does not; the bundle text
// may be null only where the caller handles the Bundle kind itself.
void warnFailure(const RenderJob& job, const char* toolbar, const char* bundle, const char* resource)
{
    switch (job.kind) {
    case IconKind::Toolbar:
        qWarning() << toolbar << job.name;
        break;
    case IconKind::Bundle:
        qWarning() << bundle;
        break;
    case IconKind::Resource:
        qWarning() << resource << job.name;
        break;
    }
}

QPixmap render(const RenderJob& job, const SourceImage& source)
{
    // Example: points 22 on a screen with ratio 2 gives px 44, a 44×44 canvas, and the returned
    // pixmap carries ratio 2 so it lays out as 22×22; with ratio 1.5 px is lround(33.0) = 33.
    const qreal scale = mainScreenScale();
    const int px = int(std::lround(job.points * scale));

    switch (job.kind) {
    case IconKind::Toolbar:
        qInfo() << "macToolbarIcon: rasterize" << job.name << "px=" << px << "scale=" << scale
                << "tintValid=" << job.tintColor.isValid();
        break;
    case IconKind::Bundle:
        qInfo() << "macBundleIcon: rasterize pointSize=" << job.points << " px=" << px << " scale=" << scale
                << " path=" << job.path;
        break;
    case IconKind::Resource:
        qInfo() << "macResourceIcon: rasterize" << job.name << "px=" << px << "scale=" << scale << "path=" << job.path;
        break;
    }

    // A px of zero or less, or one too large to allocate, gives a null image and ends the job
    // here.
    QImage canvas(px, px, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        warnFailure(job, "macToolbarIcon: NSBitmapImageRep failed", "macBundleIcon: NSBitmapImageRep failed",
                    "macResourceIcon: NSBitmapImageRep failed");
        return QPixmap();
    }
    canvas.fill(Qt::transparent);

    QRectF dest(0, 0, px, px);
    {
        QPainter painter;
        if (!painter.begin(&canvas)) {
            warnFailure(job, "macToolbarIcon: graphics context failed", "macBundleIcon: graphics context failed",
                        "macResourceIcon: graphics context failed");
            return QPixmap();
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (job.placement == Placement::AspectFit) {
            const QSizeF size = source.size();
            // A source whose smaller side is under 1 unit is treated as px×px, so s becomes 1 and
            // no division by zero occurs. Example: a 24×12 source at px 44 gives s = min(44/24,
            // 44/12) ≈ 1.83 and a 44×22 rectangle placed at x 0, y 11.
            const qreal w = std::min(size.width(), size.height()) < 1 ? px : size.width();
            const qreal h = std::min(size.width(), size.height()) < 1 ? px : size.height();
            const qreal s = std::min(px / w, px / h);
            dest = QRectF((px - w * s) / 2, (px - h * s) / 2, w * s, h * s);
        }
        source.draw(&painter, dest);
        if (job.tint) {
            // Keeps the drawn coverage and replaces its colour, as a template
            // image takes the colour of the place it is shown in.
            const QColor colour = job.tintColor.isValid() ? job.tintColor.toRgb() : labelColor();
            // SourceIn keeps each pixel's alpha from what was drawn and takes its colour from the
            // fill, so transparent areas stay transparent.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRectF(0, 0, px, px), colour);
        }
        // The painter must be finished before the canvas is encoded below.
        painter.end();
    }

    // The canvas is encoded to PNG bytes and decoded back; an empty encoding or a null decode both
    // abort with a warning.
    const QByteArray png = PngBytes::encode(canvas);
    if (png.isEmpty()) {
        warnFailure(job, "macToolbarIcon: PNG encode failed", "macBundleIcon: PNG encode failed",
                    "macResourceIcon: PNG encode failed");
        return QPixmap();
    }

    QPixmap pixmap = QPixmap::fromImage(PngBytes::decode(png));
    if (pixmap.isNull()) {
        if (job.kind == IconKind::Bundle)
            qWarning() << "macBundleIcon: PNG load failed bytes=" << png.size();
        else
            warnFailure(job, "macToolbarIcon: PNG load failed", nullptr, "macResourceIcon: PNG load failed");
        return QPixmap();
    }
    // Marks the pixmap with the ratio it was rendered at, so it displays at job.points logical
    // units.
    pixmap.setDevicePixelRatio(scale);

    switch (job.kind) {
    case IconKind::Toolbar:
        qInfo() << "macToolbarIcon: loaded" << job.name << "size=" << pixmap.size() << "dpr=" << pixmap.devicePixelRatio()
                << "dest=" << dest.width() << "x" << dest.height();
        break;
    case IconKind::Bundle:
        qInfo() << "macBundleIcon: loaded size=" << pixmap.size() << " dpr=" << pixmap.devicePixelRatio();
        break;
    case IconKind::Resource:
        qInfo() << "macResourceIcon: loaded" << job.name << "size=" << pixmap.size()
                << "dpr=" << pixmap.devicePixelRatio() << "dest=" << dest.width() << "x" << dest.height();
        break;
    }
    return pixmap;
}

QString resourcesPath()
{
    return QDir(Bundle::path()).filePath(QStringLiteral("Resources"));
}

} // namespace

// Looks the name up only as ":/symbols/<name>.svg" in the compiled-in resource; names failing
// isPlainName, or absent there, are reported as missing. Every toolbar icon is tinted, 22 units,
// aspect-fitted.
QIcon macToolbarIcon(const QString& symbolName, const QColor& tint)
{
    if (symbolName.isEmpty()) {
        qWarning() << "macToolbarIcon: empty SF Symbol name";
        return QIcon();
    }
    initSymbolResources();
    const QString path = QStringLiteral(":/symbols/%1.svg").arg(symbolName);
    SourceImage source;
    if (isPlainName(symbolName) && QFileInfo(path).isFile())
        source = loadSource(path);
    if (!source.isValid()) {
        qWarning() << "macToolbarIcon: missing SF Symbol" << symbolName;
        return QIcon();
    }
    RenderJob job{IconKind::Toolbar, symbolName, path, 22, Placement::AspectFit, true, tint};
    const QPixmap pixmap = render(job, source);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QPixmap macBundleIcon(int pointSize)
{
    // Sizes below 1 are refused before any file is touched.
    if (pointSize < 1) {
        qWarning() << "macBundleIcon: invalid pointSize=" << pointSize;
        return QPixmap();
    }
    const QString bundle = Bundle::path();
    SourceImage source;
    // Tries the SVG first and then the PNG; a file that exists but fails to load lets the next one
    // be tried. The chosen image fills the square without keeping its aspect and is never tinted.
    for (const char* name : {"Tavrinel.svg", "Tavrinel.png"}) {
        const QString path = QDir(resourcesPath()).filePath(QString::fromLatin1(name));
        if (!QFileInfo(path).isFile())
            continue;
        source = loadSource(path);
        if (source.isValid())
            break;
    }
    if (!source.isValid()) {
        qWarning() << "macBundleIcon: iconForFile nil path=" << bundle;
        return QPixmap();
    }
    RenderJob job{IconKind::Bundle, QString(), bundle, pointSize, Placement::Fill, false, QColor()};
    return render(job, source);
}

QIcon macResourceIcon(const QString& fileName)
{
    if (fileName.isEmpty()) {
        qWarning() << "macResourceIcon: empty fileName";
        return QIcon();
    }
    // Any file name in Resources is accepted, its format taken from its suffix by loadSource.
    const QString path = QDir(resourcesPath()).filePath(fileName);
    if (!isPlainName(fileName) || !QFileInfo(path).isFile()) {
        qWarning() << "macResourceIcon: missing" << fileName;
        return QIcon();
    }
    const SourceImage source = loadSource(path);
    if (!source.isValid()) {
        // When loadSource cannot read the file, a QIcon built from the same path is returned
        // instead, provided it can actually produce a pixmap, so formats that QIcon itself can
        // read still show.
        qWarning() << "macResourceIcon: NSImage failed, QIcon fallback" << fileName << "path=" << path;
        const QIcon fallback(path);
        // An icon that only names an unreadable file draws nothing.
        if (fallback.isNull() || fallback.pixmap(QSize(22, 22)).isNull()) {
            qWarning() << "macResourceIcon: QIcon also null";
            return QIcon();
        }
        qInfo() << "macResourceIcon: QIcon fallback ok";
        return fallback;
    }
    RenderJob job{IconKind::Resource, fileName, path, 22, Placement::AspectFit, false, QColor()};
    const QPixmap pixmap = render(job, source);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}
