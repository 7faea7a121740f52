/*
 * A round numbered marker drawn as a rect item centred on its origin. Its number, digit size and
 * outline are held as members, and the sequence, digit size and outline are also written to item
 * data. The pen width follows the parent box's stroke width, the fill is always opaque, and the
 * digits are drawn in an ink taken from contrastInk of the colour, optionally outlined.
 */
#include "annotate/model/StepBadgeItem.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

StepBadgeItem::StepBadgeItem(int seq, const QColor& color)
    : QGraphicsRectItem(-14, -14, 28, 28)
{
    setAnnotateKind(this, AnnotateKind::StepBadge);
    setData(ItemKeyStepSeq, seq);
    applyColor(color);
    qInfo() << "StepBadgeItem: created seq=" << seq << "color=" << color;
}

StepBadgeItem::~StepBadgeItem() = default;

void StepBadgeItem::applyColor(const QColor& color)
{
    // The width comes from the parent highlight's stroke width, or 2 without a parent. Recolouring
    // after the badge is parented therefore picks up the box's width.
    const int width = parentItem() ? highlightStrokeWidth(parentItem()) : 2;
    setPen(QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    QColor fill = color;
    // The fill is opaque whatever alpha the given colour has.
    fill.setAlpha(255);
    setBrush(QBrush(fill, Qt::SolidPattern));
    m_ink = contrastInk(color);
    update();
    qInfo() << "StepBadgeItem: applyColor" << color << "width=" << width << "fillAlpha=255"
            << "ink=" << m_ink;
}

int StepBadgeItem::seq() const
{
    return data(ItemKeyStepSeq).toInt();
}

void StepBadgeItem::setNumber(int number)
{
    if (number == m_number)
        return;
    m_number = number;
    update();
    qInfo() << "StepBadgeItem: number=" << number << "seq=" << seq();
}

void StepBadgeItem::setDigitSize(int size)
{
    // The size is clamped to 10–48. A request of 60 becomes 48, giving a rect from -48 to 48 and a
    // radius of 48.
    size = qBound(10, size, 48);
    if (size == m_digitSize) {
        qInfo() << "StepBadgeItem: setDigitSize unchanged=" << size;
        return;
    }
    m_digitSize = size;
    setData(ItemKeyTextSize, size);
    setRect(-size, -size, 2 * size, 2 * size);
    update();
    qInfo() << "StepBadgeItem: setDigitSize=" << size << "radius=" << badgeRadius();
}

void StepBadgeItem::setTextOutline(bool on)
{
    if (on == m_textOutline) {
        qInfo() << "StepBadgeItem: setTextOutline unchanged=" << (on ? "true" : "false");
        return;
    }
    m_textOutline = on;
    setData(ItemKeyTextOutline, on);
    update();
    qInfo() << "StepBadgeItem: setTextOutline=" << on;
}

void StepBadgeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    QGraphicsRectItem::paint(painter, option, widget);

    const QString text = QString::number(m_number);
    QFont font = painter->font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(m_digitSize);
    painter->setFont(font);

    const QFontMetrics metrics(font);
    const QRect br = metrics.boundingRect(text);
    const QPointF centre = rect().center();
    // Subtracting br.left() centres the drawn glyphs themselves, not the text origin.
    const double x = centre.x() - br.width() / 2.0 - br.left();
    // The baseline is set so that the midpoint between ascent and descent falls on the centre.
    const double y = centre.y() + (metrics.ascent() - metrics.descent()) / 2.0;

    QPainterPath path;
    path.addText(x, y, font, text);

    // save() and restore() keep the antialiasing hint from leaking into later painting with this
    // painter.
    painter->save();
    if (m_textOutline) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The outline is 32% of the digit size but at least 4: size 14 gives 4.48, size 10 gives
        // 4. It is stroked before the fill, so the digits sit on top of it.
        painter->strokePath(path, QPen(QBrush(contrastInk(m_ink)), qMax(0.32 * m_digitSize, 4.0), Qt::SolidLine,
                                       Qt::RoundCap, Qt::RoundJoin));
    }
    painter->fillPath(path, QBrush(m_ink));
    painter->restore();
}
