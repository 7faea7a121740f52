#pragma once

#include <QColor>
#include <QGraphicsRectItem>

// Numbered marker of a Steps highlight box, always a child of that box. Its
// rect is centred on its origin, so its position is its centre.
class StepBadgeItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 22 };

    StepBadgeItem(int seq, const QColor& color);
    ~StepBadgeItem() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override { return Type; }

    void applyColor(const QColor& color);
    int seq() const;

    int number() const { return m_number; }
    void setNumber(int number);

    int digitSize() const { return m_digitSize; }
    void setDigitSize(int size);

    bool textOutline() const { return m_textOutline; }
    void setTextOutline(bool on);

    double badgeRadius() const { return rect().width() / 2.0; }

    QColor ink() const { return m_ink; }

private:
    int m_number = 1;
    int m_digitSize = 14;
    bool m_textOutline = false;
    QColor m_ink = Qt::white;
};
