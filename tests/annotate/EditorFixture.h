/*
 * Builds editor state for tests. makeShot draws a checkerboard with centred text, so moved or
 * blurred pixels change the image. sameImages compares two images after bringing both to one
 * format. populateEditor fills a window with every stored item kind, using colours, sizes, offsets
 * and sequence numbers that differ from the defaults. Most items go straight onto the scene; the
 * blurs go through EditorDocument::commitBlurRect and the photo through the undo stack.
 */
#pragma once

// An editor holding every kind of item the session stores, on a detailed shot.

#include "AnnotateWindowTestAccess.h"

#include "annotate/CanvasInput.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/StepBadgeItem.h"

#include <QGraphicsPathItem>
#include <QPainter>

namespace EditorFixture {

using A = AnnotateWindowTestAccess;

// Detailed enough that a blur, a misplaced item or a wrong colour shows.
inline QImage makeShot(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    // x and y are multiples of 20, so (x+y)/20 is the tile's column plus row; the tile at (20,0)
    // gives 1, blue, and the one at (20,20) gives 2, yellow.
    for (int y = 0; y < h; y += 20)
        for (int x = 0; x < w; x += 20)
            p.fillRect(x, y, 20, 20, ((x + y) / 20) % 2 ? QColor(30, 60, 200) : QColor(240, 220, 40));
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QStringLiteral("user@example.com 555-0100"));
    return image;
}

inline bool sameImages(const QImage& a, const QImage& b)
{
    // Converting both first lets an equal picture stored in another format compare equal; size and
    // pixels must still match.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

inline QImage portrait()
{
    // The image is filled transparent first, so only the drawn head and body are opaque.
    QImage image(60, 80, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setBrush(QColor(200, 120, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(10, 5, 40, 45);
    p.fillRect(5, 50, 50, 30, QColor(40, 90, 60));
    return image;
}

// A plain QGraphicsRectItem becomes a highlight only through the kind and style tags set on it;
// every box gets stroke width 5 and fill alpha 120.
inline QGraphicsRectItem* addBox(QGraphicsScene* scene, HighlightStyle style, const QRectF& rect, const QColor& colour)
{
    auto* box = new QGraphicsRectItem(rect);
    setAnnotateKind(box, AnnotateKind::Highlight);
    setHighlightStyle(box, style);
    setHighlightStrokeWidth(box, 5);
    setHighlightFillAlpha(box, 120);
    applyItemColor(box, colour);
    scene->addItem(box);
    return box;
}

// Every kind the editor stores, with values away from the defaults.
inline void populateEditor(AnnotateWindow* w)
{
    QGraphicsScene* scene = A::scene(w);
    EditorDocument* doc = A::doc(w);
    // Preset 3, radius 30 and shadow 25 go through the same handlers as the controls.
    A::setBackgroundPreset(w, 3);
    A::setRadius(w, 30);
    A::setShadow(w, 25);

    QGraphicsRectItem* square = addBox(scene, HighlightStyle::Square, QRectF(20, 20, 120, 70), QColor("#ff34c759"));
    square->setPos(5, 7);
    QGraphicsRectItem* captioned = addBox(scene, HighlightStyle::FillText, QRectF(160, 30, 180, 90), QColor("#80af52de"));
    auto* caption = new AnnotateTextItem(QStringLiteral("Look here"));
    caption->setParentItem(captioned);
    // The caption is a child of its box, 4 units inside its corner at (160,30) and 8 units
    // narrower (172 against 180).
    caption->setPos(164, 34);
    caption->setTextWidth(172);
    applyItemColor(caption, QColor("#80af52de"));
    caption->setTextSize(22);
    caption->setTextOutline(true);

    // Two Steps boxes get badges 5 and 2, out of order, and only badge 5 is outlined; nextStepSeq
    // is then set to 6, one above the highest badge.
    for (const auto& [seq, rect] : {std::pair{5, QRectF(60, 200, 100, 60)}, std::pair{2, QRectF(300, 220, 90, 70)}}) {
        QGraphicsRectItem* steps = addBox(scene, HighlightStyle::Steps, rect, QColor("#ffff9500"));
        attachHighlightStepBadge(steps, itemColor(steps), seq, doc->editRect());
        applyAnnotateTextSize(steps, 24);
        applyAnnotateTextOutline(steps, seq == 5);
        // Each badge is placed at its box's centre, mapped to scene coordinates, within the edit
        // rectangle.
        placeHighlightStepBadge(steps, doc->editRect(), steps->mapToScene(rect.center()));
    }
    syncStepNumbers(scene);
    doc->nextStepSeq = 6;

    auto* text = new AnnotateTextItem(QStringLiteral("Two\nlines"));
    text->setPos(420, 40);
    applyItemColor(text, QColor("#ffffffff"));
    text->setTextSize(26);
    text->setTextOutline(true);
    text->setTextWidth(150);
    // The text box is made 30 units taller than its current height, so a stored height that
    // differs from what the text needs must survive.
    text->setBoxHeight(text->boxHeight() + 30);
    scene->addItem(text);

    QGraphicsPathItem* arrow = makeArrow(QPointF(30, 330), QPointF(200, 280), QColor("#ff5856d6"));
    // The arrow gets a position offset on top of its endpoints, so both have to be kept.
    arrow->setPos(4, -3);
    scene->addItem(arrow);
    scene->addItem(makeLine(QPointF(250, 360), QPointF(480, 300), QColor("#ff000000")));

    // Five blurs, one for each sensitive kind, each with its own radius (6, 8, 12, 20, 3), so a
    // swapped kind or radius shows.
    doc->commitBlurRect(QRect(400, 150, 80, 60), 6, SensitiveKind::Manual, true);
    doc->commitBlurRect(QRect(20, 120, 60, 40), 8, SensitiveKind::Face, true);
    doc->commitBlurRect(QRect(100, 120, 60, 40), 12, SensitiveKind::Phone, true);
    doc->commitBlurRect(QRect(180, 130, 60, 40), 20, SensitiveKind::Email, true);
    doc->commitBlurRect(QRect(250, 130, 40, 30), 3, SensitiveKind::ApiKey, true);

    auto* photo = new AnnotatePhotoItem(QPixmap::fromImage(portrait()));
    photo->setPhotoScale(1.7);
    photo->setPos(480, 250);
    // The photo, scaled 1.7 times, is the one item added through the undo stack; push runs the
    // command at once.
    A::undoStack(w)->push(new AddItemCommand(scene, photo));
}

} // namespace EditorFixture
