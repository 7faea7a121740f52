/*
 * Geometry for the editor's floating chrome and view fit: each function maps sizes and rectangles
 * to a position, rectangle or scale, reading no widget. The tools bar and bottom bars share
 * cardRoom and horizontal centring; fitShot chooses the view scale and centre, and photoPipRect
 * sizes the preview and clamps it into the visible shot.
 */
#include "annotate/EditorLayoutMath.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace EditorLayout {

int cardRoom(int canvasWidth)
{
    // Widths under 25 are raised to 25 first, so the result is at least 1.
    return std::max(canvasWidth, 25) - 2 * cardMargin;
}

QRect toolsBarGeometry(const QRect& canvas, const QSize& hint)
{
    const int canvasW = canvas.width();
    const int width = std::min(hint.width(), cardRoom(canvasW));
    // Example: canvas 400 wide, hint 500 wide gives room 376, width 376, x = left + 12.
    const int x = canvas.left() + std::max((canvasW - width) / 2, cardMargin);
    const int y = canvas.top() + cardMargin;
    return QRect(x, y, width, hint.height());
}

QRect bottomBarGeometry(const QRect& canvas, const QSize& hint, int yBottom)
{
    const int canvasW = canvas.width();
    const int width = std::min(hint.width(), cardRoom(canvasW));
    const int x = canvas.left() + std::max((canvasW - width) / 2, cardMargin);
    // A bar taller than the room still starts 12 px below the canvas top.
    const int y = std::max(yBottom - hint.height(), canvas.top() + cardMargin);
    return QRect(x, y, width, hint.height());
}

QPoint copyHintPosition(const QPoint& below, const QSize& card, const QSize& window)
{
    const auto clampAxis = [](int wanted, int windowExtent, int cardExtent) {
        // Example: window 800, card 300, wanted 700 gives min(700, 492) = 492; the result never
        // drops under 8.
        int v = std::min(wanted, std::max(windowExtent - cardExtent, 16) - copyHintGap);
        return std::max(v, copyHintGap);
    };
    const int x = below.x() - card.width() / 2;
    const int y = below.y();
    return QPoint(clampAxis(x, window.width(), card.width()), clampAxis(y, window.height(), card.height()));
}

QRect screenLayoutRect(const QRect& available)
{
    // Example: 1920x1080 at the origin gives 1536x864 at (192, 108).
    const int width = std::max(int(std::lround(0.8 * available.width())), 1);
    const int height = std::max(int(std::lround(0.8 * available.height())), 1);
    const int x = available.left() + (available.width() - width) / 2;
    const int y = available.top() + (available.height() - height) / 2;
    return QRect(x, y, width, height);
}

ShotFit fitShot(const QSize& window, const QSize& viewport, const QRectF& canvas, bool background, int topInset,
                int bottomInset)
{
    ShotFit fit;
    const double vw = viewport.width();
    const double vh = viewport.height();
    if (window.width() < 1 || window.height() < 1 || vw < 1 || vh < 1)
        return fit;
    if (canvas.width() < 1 || canvas.height() < 1)
        return fit;
    fit.availH = std::max(vh - topInset - bottomInset, 1.0);
    const double targetW = background ? 0.8 * vw : 0.8 * window.width();
    const double targetH = background ? 0.8 * fit.availH : 0.8 * window.height();
    // Example: viewport and window 1000x800, no background, no insets, canvas 2000x1000: s80 =
    // min(0.4, 0.64) = 0.4, sFit = min(0.5, 0.8) = 0.5, so scale 0.4.
    fit.s80 = std::min(targetW / canvas.width(), targetH / canvas.height());
    fit.sFit = std::min(vw / canvas.width(), fit.availH / canvas.height());
    fit.scale = fit.s80 > fit.sFit ? fit.sFit : fit.s80;
    if (fit.scale <= 0.0)
        return fit;
    if (background) {
        // Shifts the centre so the canvas sits mid-band: vh 800, insets 60 and 100 give availH 640
        // and band centre 380, so the view centre moves 20 px below the canvas centre, divided by
        // scale for scene units.
        const double visualCenterY = topInset + fit.availH / 2.0;
        fit.center = QPointF(canvas.center().x(), canvas.center().y() - (visualCenterY - vh / 2.0) / fit.scale);
    } else {
        fit.center = canvas.center();
    }
    fit.ok = true;
    return fit;
}

QRect photoPipRect(const QRect& shotInViewport, const QRect& viewport, const QPoint* userTopLeft)
{
    // Example: a shot 1000 wide in a 1200 viewport gives 360 wide, 270 high.
    const int w = std::clamp(int(std::lround(0.36 * std::min(shotInViewport.width(), viewport.width()))), 180, 360);
    const int h = int(std::floor(w * 3.0 / 4.0 + 0.5));
    const QPoint wanted = userTopLeft
        ? *userTopLeft
        : QPoint(shotInViewport.right() - w - 8, shotInViewport.bottom() - h - 8);
    const QRect clamp = shotInViewport.intersected(viewport);
    // When the pip is at least as wide or high as the visible shot, it is pinned to that side's
    // left or top edge.
    const int left = w < clamp.width() ? std::max(clamp.left(), std::min(wanted.x(), clamp.right() - w + 1))
                                       : clamp.left();
    const int top = h < clamp.height() ? std::max(clamp.top(), std::min(wanted.y(), clamp.bottom() - h + 1))
                                       : clamp.top();
    return QRect(left, top, w, h);
}

} // namespace EditorLayout
