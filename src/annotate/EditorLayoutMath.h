#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

// The arithmetic behind the editor's floating chrome, kept apart from the
// widgets so every rule can be checked with plain numbers.
namespace EditorLayout {

constexpr int cardMargin = 12;
constexpr int copyHintGap = 8;

// Width a card may take over a canvas: canvas width - 24, at least 1.
int cardRoom(int canvasWidth);

// The tools bar: centred at the top of the canvas, 12 px down, cut to the room.
QRect toolsBarGeometry(const QRect& canvas, const QSize& hint);

// One bottom bar whose lower edge wants to sit at yBottom; never above canvas top + 12.
QRect bottomBarGeometry(const QRect& canvas, const QSize& hint, int yBottom);

// Top-left of the copy hint card: centred under `below` (the point 8 px under
// its button), kept 8 px inside the window.
QPoint copyHintPosition(const QPoint& below, const QSize& card, const QSize& window);

// 80 % of a screen's available area, centred in it.
QRect screenLayoutRect(const QRect& available);

struct ShotFit {
    bool ok = false;
    double scale = 0.0;
    double s80 = 0.0;
    double sFit = 0.0;
    double availH = 0.0;
    QPointF center;
};

// The view scale and centre that fit the canvas: 80 % of the room, never more
// than fits the viewport band between the two insets.
ShotFit fitShot(const QSize& window, const QSize& viewport, const QRectF& canvas, bool background, int topInset,
                int bottomInset);

// The camera preview window (pip) in viewport pixels: 36 % of the narrower of
// the shot and the viewport, 180..360 wide, three quarters as high; at
// `userTopLeft` when the user placed it, else 8 px inside the shot's
// bottom-right corner; kept inside the visible part of the shot.
QRect photoPipRect(const QRect& shotInViewport, const QRect& viewport, const QPoint* userTopLeft);

} // namespace EditorLayout
