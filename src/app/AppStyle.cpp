/*
 * Answers the tool bar's horizontal and vertical extension-button icon requests itself and hands
 * every other standard icon to the proxied style. The drawn icon is a double chevron in the
 * palette's button text colour, with direction and palette taken from the style option if given,
 * else from the widget, else from the application.
 */
#include "app/AppStyle.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleOption>
#include <QWidget>

namespace {

// A double chevron pointing along the bar's overflow: right (or left, right
// to left) for a horizontal bar, down for a vertical one.
QIcon overflowArrow(bool vertical, bool rightToLeft, const QColor& color)
{
    QIcon icon;
    // Two pixmaps, 16 and 32 pixels square, drawn from one 16-unit design: the scale makes one
    // unit two pixels in the larger one.
    for (int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side / 16.0, side / 16.0);
        // Translating by 16 and then turning 90 degrees maps a point (x, y) to (16 - y, x), so the
        // chevron tip at (7.5, 8) lands at (8, 7.5), below its arms at y 4: right-pointing becomes
        // down-pointing.
        if (vertical) {
            p.translate(16, 0);
            p.rotate(90);
        } else if (rightToLeft) {
            // Mirrors x to 16 - x, so the chevrons point left.
            p.translate(16, 0);
            p.scale(-1, 1);
        }
        QPen pen(color, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // Two chevrons 3.5 units wide starting at 4 and 8.5, together spanning x 4 to 12, centred
        // in the 16-unit square.
        for (qreal x : {4.0, 8.5}) {
            QPainterPath chevron;
            chevron.moveTo(x, 4);
            chevron.lineTo(x + 3.5, 8);
            chevron.lineTo(x, 12);
            p.drawPath(chevron);
        }
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton) {
        const Qt::LayoutDirection direction =
            option ? option->direction : (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection());
        const QPalette palette = option ? option->palette : (widget ? widget->palette() : QGuiApplication::palette());
        return overflowArrow(standardIcon == SP_ToolBarVerticalExtensionButton, direction == Qt::RightToLeft,
                             palette.color(QPalette::ButtonText));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
