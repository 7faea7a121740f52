/*
 * Turns the open editor into a JSON session plus a set of asset images, and rebuilds an editor
 * from one. serialize walks the scene from bottom to top and writes one object per top-level
 * annotation. Blur sources and photos go into the caller's asset map, under names the objects
 * point to. persist hands that pair, together with the shot, to LocalStore. Restoring runs
 * applyValues first, which sets the document's step counter, shot id, corner radius and shadow and
 * returns the background preset, and then restoreItems, which rebuilds each stored object straight
 * onto the scene.
 */
#include "annotate/EditorSession.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ShotPhotoItem.h"
#include "core/LocalStore.h"

#include <QDebug>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The one error code reported by restoreItems on a missing asset and by persist on a missing shot,
// so the code alone does not tell the two apart.
const QString kPersistFailed = QStringLiteral("UPDATE_PERSIST_FAILED");

// Writes the code only when the caller passed a place for it; a null pointer means the caller does
// not want the text.
void setError(QString* error)
{
    if (error)
        *error = kPersistFailed;
}

// A whole number that fits an int, else the default: a damaged file may hold
// fractions, huge numbers or other JSON types.
int readInt(const QJsonObject& o, const QString& key, int fallback)
{
    const QJsonValue v = o.value(key);
    // A string such as "7", a bool or a missing key is not a JSON number and gets the fallback.
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // Each failed test returns the fallback: 2.5 fails the floor test, 3e10 is past INT_MAX, and
    // NaN or infinity fails isfinite, while 7.0 becomes 7.
    if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return fallback;
    return int(d);
}

double readNumber(const QJsonObject& o, const QString& key, double fallback)
{
    const QJsonValue v = o.value(key);
    // Fractions are kept here; only non-numbers and non-finite values fall back, so a missing posX
    // reads as the given default of 0.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return fallback;
    return v.toDouble();
}

bool readBool(const QJsonObject& o, const QString& key, bool fallback)
{
    const QJsonValue v = o.value(key);
    // Only a real JSON bool counts; 0, 1 or the string "true" give the fallback.
    return v.isBool() ? v.toBool() : fallback;
}

QString readString(const QJsonObject& o, const QString& key)
{
    // A missing key or a value that is not a string gives an empty string.
    return o.value(key).toString();
}

QString colorText(const QColor& c)
{
    // HexArgb keeps the alpha as #AARRGGBB, so a translucent item color survives the round trip
    // through the color key.
    return c.name(QColor::HexArgb);
}

// The largest step number of the stored Steps boxes, as the rebuild reads them; 0 for none.
int largestStoredStepSeq(const QJsonArray& items)
{
    int largest = 0;
    for (const QJsonValue& value : items) {
        const QJsonObject o = value.toObject();
        // Reads kind, style and stepSeq with the same defaults restoreItems uses, so a box stored
        // without stepSeq counts here as step 1, just as it is rebuilt as step 1.
        if (readInt(o, QStringLiteral("kind"), 0) == int(AnnotateKind::Highlight)
            && readInt(o, QStringLiteral("style"), 0) == int(HighlightStyle::Steps))
            largest = std::max(largest, readInt(o, QStringLiteral("stepSeq"), 1));
    }
    return largest;
}

} // namespace

bool looksLikeShotFileId(const QString& id)
{
    // The length is checked before the characters, so an empty or longer id fails at once;
    // uppercase hex such as "0123456789AB" passes this test but fails the loop below.
    if (id.size() != 12) {
        qInfo() << "AnnotateWindow: looksLikeShotFileId reject size=" << id.size();
        return false;
    }
    // Only ASCII: the id names files, the share address and the upload.
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) {
            qInfo() << "AnnotateWindow: looksLikeShotFileId reject char=" << QString(c);
            return false;
        }
    }
    return true;
}

EditorSession::EditorSession(EditorDocument* doc, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
{
}

// With a null asset map, blur and photo entries are skipped entirely rather than written without
// their image.
QJsonObject EditorSession::serialize(QHash<QString, QImage>* assets) const
{
    QJsonObject root;
    root.insert(QStringLiteral("bgPreset"), m_doc->bgPreset);
    root.insert(QStringLiteral("cornerRadius"), m_doc->cornerRadius);
    root.insert(QStringLiteral("shadowAmount"), m_doc->shadowAmount);
    root.insert(QStringLiteral("nextStepSeq"), m_doc->nextStepSeq);
    root.insert(QStringLiteral("fileId"), m_doc->fileId());
    qInfo() << "AnnotateWindow: serialize fileId=" << m_doc->fileId();

    QJsonArray items;
    int assetCounter = 0;
    // AscendingOrder lists items from the bottom of the stacking order up; restoreItems adds them
    // back in array order, so items with equal z stack the same way again.
    for (QGraphicsItem* item : m_doc->scene()->items(Qt::AscendingOrder)) {
        // The shot, backdrop and open draft are not stored, and any child item, such as a
        // highlight caption, is written as part of its parent box.
        if (item == m_doc->shotItem() || item == m_doc->backdrop() || item == m_doc->draftItem()
            || item->parentItem())
            continue;
        const AnnotateKind kind = annotateKind(item);
        if (kind == AnnotateKind::None)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("kind"), int(kind));
        o.insert(QStringLiteral("posX"), item->pos().x());
        o.insert(QStringLiteral("posY"), item->pos().y());
        o.insert(QStringLiteral("color"), colorText(itemColor(item)));
        switch (kind) {
        case AnnotateKind::Highlight: {
            auto* box = qgraphicsitem_cast<QGraphicsRectItem*>(item);
            // A Highlight kind on an item that is not a rect item is left out of the file rather
            // than stored half filled.
            if (!box)
                continue;
            const QRectF r = box->rect();
            o.insert(QStringLiteral("style"), int(highlightStyle(box)));
            o.insert(QStringLiteral("stroke"), highlightStrokeWidth(box));
            o.insert(QStringLiteral("fillAlpha"), highlightFillAlpha(box));
            // A box without step data reads as 0 here.
            o.insert(QStringLiteral("stepSeq"), box->data(ItemKeyStepSeq).toInt());
            o.insert(QStringLiteral("textSize"), annotateTextSize(box));
            o.insert(QStringLiteral("textOutline"), annotateTextOutline(box));
            o.insert(QStringLiteral("rectX"), r.x());
            o.insert(QStringLiteral("rectY"), r.y());
            o.insert(QStringLiteral("rectW"), r.width());
            o.insert(QStringLiteral("rectH"), r.height());
            // Every text child writes to the same keys, so with more than one caption the last one
            // in childItems wins.
            for (QGraphicsItem* child : box->childItems()) {
                auto* caption = qgraphicsitem_cast<AnnotateTextItem*>(child);
                if (!caption)
                    continue;
                o.insert(QStringLiteral("caption"), caption->toPlainText());
                o.insert(QStringLiteral("captionWidth"), caption->textWidth());
                o.insert(QStringLiteral("captionSize"), caption->textSize());
                o.insert(QStringLiteral("captionOutline"), caption->textOutline());
            }
            break;
        }
        case AnnotateKind::Arrow:
        case AnnotateKind::Line: {
            const QPointF p1 = annotateP1(item);
            const QPointF p2 = annotateP2(item);
            o.insert(QStringLiteral("p1x"), p1.x());
            o.insert(QStringLiteral("p1y"), p1.y());
            o.insert(QStringLiteral("p2x"), p2.x());
            o.insert(QStringLiteral("p2y"), p2.y());
            break;
        }
        case AnnotateKind::Text: {
            auto* text = qgraphicsitem_cast<AnnotateTextItem*>(item);
            if (!text)
                continue;
            o.insert(QStringLiteral("text"), text->toPlainText());
            o.insert(QStringLiteral("textWidth"), text->textWidth());
            o.insert(QStringLiteral("textHeight"), text->boxHeight());
            o.insert(QStringLiteral("textSize"), text->textSize());
            o.insert(QStringLiteral("textOutline"), text->textOutline());
            qInfo() << "AnnotateWindow: serialize text width=" << text->textWidth() << "height=" << text->boxHeight();
            break;
        }
        case AnnotateKind::Blur: {
            auto* blur = qgraphicsitem_cast<QGraphicsPixmapItem*>(item);
            if (!blur || !assets)
                continue;
            // Blur and photo share one counter that advances only when an asset is written, so the
            // names run blur-0, photo-1, blur-2 in stacking order and never collide.
            const QString name = QStringLiteral("blur-%1.png").arg(assetCounter++);
            // The unblurred source is stored when the item carries one; otherwise the already
            // blurred pixmap is the only image there is.
            QImage source = blur->data(ItemKeyBlurSource).value<QImage>();
            if (source.isNull())
                source = blur->pixmap().toImage();
            assets->insert(name, source);
            o.insert(QStringLiteral("asset"), name);
            o.insert(QStringLiteral("radius"), blurRadius(blur));
            o.insert(QStringLiteral("redactKind"), blurRedactKind(blur));
            break;
        }
        case AnnotateKind::Photo: {
            auto* photo = qgraphicsitem_cast<AnnotatePhotoItem*>(item);
            if (!photo || !assets)
                continue;
            const QString name = QStringLiteral("photo-%1.png").arg(assetCounter++);
            assets->insert(name, photo->pixmap().toImage());
            o.insert(QStringLiteral("asset"), name);
            o.insert(QStringLiteral("scale"), photo->photoScale());
            break;
        }
        default:
            // Kinds with no branch here are left out of the file.
            continue;
        }
        items.append(o);
    }
    root.insert(QStringLiteral("items"), items);
    qInfo() << "AnnotateWindow: serialize items=" << items.size() << " assets=" << (assets ? assets->size() : 0);
    return root;
}

// Each entry goes straight onto the scene with addItem and nothing is pushed on the undo stack;
// rebuilt counts only entries of a handled kind.
bool EditorSession::restoreItems(const QJsonArray& items, const QHash<QString, QImage>& assets,
                                 const QColor& fallbackColor, QString* error)
{
    QGraphicsScene* scene = m_doc->scene();
    const QRectF edit = m_doc->editRect();
    int rebuilt = 0;
    bool complete = true;
    for (const QJsonValue& value : items) {
        const QJsonObject o = value.toObject();
        // A missing or damaged kind reads as 0; a value that matches none of the branches below is
        // skipped by the final continue.
        const int kind = readInt(o, QStringLiteral("kind"), 0);
        const QColor color(readString(o, QStringLiteral("color")));
        // A missing or unparseable color string gives an invalid QColor, so the caller's fallback
        // color is used instead.
        const QColor usable = color.isValid() ? color : fallbackColor;
        const QPointF pos(readNumber(o, QStringLiteral("posX"), 0), readNumber(o, QStringLiteral("posY"), 0));

        if (kind == int(AnnotateKind::Highlight)) {
            auto* box = new QGraphicsRectItem();
            setAnnotateKind(box, AnnotateKind::Highlight);
            const int style = readInt(o, QStringLiteral("style"), 0);
            setHighlightStyle(box, HighlightStyle(style));
            setHighlightStrokeWidth(box, readInt(o, QStringLiteral("stroke"), 2));
            setHighlightFillAlpha(box, readInt(o, QStringLiteral("fillAlpha"), 80));
            const QRectF rect(readNumber(o, QStringLiteral("rectX"), 0), readNumber(o, QStringLiteral("rectY"), 0),
                              readNumber(o, QStringLiteral("rectW"), 0), readNumber(o, QStringLiteral("rectH"), 0));
            box->setRect(rect);
            box->setPos(pos);
            applyItemColor(box, usable);
            scene->addItem(box);
            // The badge is placed from the box's centre mapped to the scene, which depends on the
            // rect and pos set above; for example, rect 0,0,40,20 at pos 100,50 gives a centre of
            // 120,60.
            if (style == int(HighlightStyle::Steps)) {
                const int seq = readInt(o, QStringLiteral("stepSeq"), 1);
                attachHighlightStepBadge(box, itemColor(box), seq, edit);
                applyAnnotateTextSize(box, readInt(o, QStringLiteral("textSize"), 14));
                applyAnnotateTextOutline(box, readBool(o, QStringLiteral("textOutline"), false));
                const QPointF centre = box->mapToScene(rect.center());
                placeHighlightStepBadge(box, edit, centre);
                qInfo() << "AnnotateWindow: restore Steps seq=" << seq << "edit=" << edit << "box=" << rect;
            }
            const QString captionText = readString(o, QStringLiteral("caption"));
            if (!captionText.isEmpty()) {
                auto* caption = new AnnotateTextItem(captionText);
                caption->setParentItem(box);
                // The caption sits 4 px inside the top-left corner, and the default width of rect
                // width minus 8 leaves the same 4 px on the right: a 100 px box gives a 92 px
                // caption.
                caption->setPos(rect.left() + 4, rect.top() + 4);
                caption->setTextWidth(readNumber(o, QStringLiteral("captionWidth"), rect.width() - 8));
                applyItemColor(caption, usable);
                caption->setTextSize(readInt(o, QStringLiteral("captionSize"), 18));
                caption->setTextOutline(readBool(o, QStringLiteral("captionOutline"), false));
            }
        } else if (kind == int(AnnotateKind::Arrow) || kind == int(AnnotateKind::Line)) {
            const QPointF p1(readNumber(o, QStringLiteral("p1x"), 0), readNumber(o, QStringLiteral("p1y"), 0));
            const QPointF p2(readNumber(o, QStringLiteral("p2x"), 0), readNumber(o, QStringLiteral("p2y"), 0));
            QGraphicsItem* item = kind == int(AnnotateKind::Arrow) ? static_cast<QGraphicsItem*>(makeArrow(p1, p2, color))
                                                                   : static_cast<QGraphicsItem*>(makeLine(p1, p2, color));
            item->setPos(pos);
            scene->addItem(item);
        } else if (kind == int(AnnotateKind::Text)) {
            auto* text = new AnnotateTextItem(readString(o, QStringLiteral("text")));
            text->setPos(pos);
            applyItemColor(text, usable);
            text->setTextSize(readInt(o, QStringLiteral("textSize"), 18));
            text->setTextOutline(readBool(o, QStringLiteral("textOutline"), false));
            // The item's own current width and height are the fallbacks, so a missing key leaves
            // whatever the constructor set.
            text->setTextWidth(readNumber(o, QStringLiteral("textWidth"), text->textWidth()));
            text->setBoxHeight(readNumber(o, QStringLiteral("textHeight"), text->boxHeight()));
            qInfo() << "AnnotateWindow: restore text width=" << text->textWidth() << "height=" << text->boxHeight();
            scene->addItem(text);
        } else if (kind == int(AnnotateKind::Blur)) {
            const QImage image = assets.value(readString(o, QStringLiteral("asset")));
            // A missing asset ends the whole loop, not just this entry: items already added stay
            // on the scene, later entries are never built, and the function reports failure.
            if (image.isNull()) {
                qWarning() << "AnnotateWindow: restore blur missing asset";
                complete = false;
                break;
            }
            const int radius = readInt(o, QStringLiteral("radius"), 8);
            const int redactKind = readInt(o, QStringLiteral("redactKind"), 0);
            // A stored radius of 0 or less still blurs, with the floor of its kind.
            auto* blur = new QGraphicsPixmapItem(
                QPixmap::fromImage(boxBlur(image, effectiveBlurRadius(radius, redactKind))));
            blur->setPos(pos);
            setAnnotateKind(blur, AnnotateKind::Blur);
            // The unblurred image is kept on the item, so the next serialize writes it rather than
            // the blurred pixmap.
            setBlurSource(blur, image);
            // The raw stored radius goes to the data key, not the effective one, so a stored 0 is
            // written back as 0.
            blur->setData(ItemKeyBlurRadius, radius);
            setBlurRedactKind(blur, redactKind);
            scene->addItem(blur);
        } else if (kind == int(AnnotateKind::Photo)) {
            const QImage image = assets.value(readString(o, QStringLiteral("asset")));
            if (image.isNull()) {
                qWarning() << "AnnotateWindow: restore photo missing asset";
                complete = false;
                break;
            }
            auto* photo = new AnnotatePhotoItem(QPixmap::fromImage(image));
            photo->setPhotoScale(readNumber(o, QStringLiteral("scale"), 1.0));
            photo->setPos(pos);
            scene->addItem(photo);
        } else {
            continue;
        }
        ++rebuilt;
    }
    // Runs even when a missing asset stopped the loop, over whatever Steps boxes were already
    // added.
    syncStepNumbers(scene);
    if (!complete) {
        setError(error);
        return false;
    }
    qInfo() << "AnnotateWindow: restored items=" << rebuilt;
    return true;
}

bool EditorSession::persist(QString* error)
{
    // Without a shot image, nothing is serialized or written and the shared error code is set.
    if (m_doc->shot().isNull()) {
        qWarning() << "AnnotateWindow: persistSession empty source";
        setError(error);
        return false;
    }
    QHash<QString, QImage> assets;
    const QJsonObject session = serialize(&assets);
    // LocalStore fills in its own error text on failure; this function does not overwrite it.
    const bool ok = LocalStore::writeEditorSession(session, m_doc->shot(), assets, error);
    qInfo() << "AnnotateWindow: persistSession ok=" << ok << " assets=" << assets.size();
    return ok;
}

int EditorSession::applyValues(const QJsonObject& session)
{
    // Past the bound the number is damaged: counted on, it would overflow.
    // The next box then counts on from the stored boxes, so it is numbered
    // last and ties with none of them.
    int storedSeq = readInt(session, QStringLiteral("nextStepSeq"), 1);
    // Only the upper bound is tested here; zero and negative values are raised to 1 below. For
    // example, stored boxes numbered 3 and 7 with a counter past the bound give 7 + 1 = 8.
    if (storedSeq > EditorDocument::kMaxStepSeq) {
        const int largest = largestStoredStepSeq(session.value(QStringLiteral("items")).toArray());
        qWarning() << "AnnotateWindow: restoreSession nextStepSeq damaged=" << storedSeq << "largestStored=" << largest;
        // Since largest starts at 0, the clamp keeps the result between 1 and kMaxStepSeq + 1,
        // even when a stored box number is itself out of range.
        storedSeq = std::clamp(largest, 0, int(EditorDocument::kMaxStepSeq)) + 1;
    }
    // A missing key reads as 1, and a stored 0 or negative value is raised to 1.
    m_doc->nextStepSeq = std::max(storedSeq, 1);

    const QString storedId = readString(session, QStringLiteral("fileId"));
    // An id that fails the shape check leaves the document's current id in place rather than
    // clearing it.
    if (looksLikeShotFileId(storedId)) {
        m_doc->setFileId(storedId);
        qInfo() << "AnnotateWindow: restoreSession fileId=" << storedId;
    } else {
        qInfo() << "AnnotateWindow: restoreSession keep fileId=" << m_doc->fileId() << " jsonFileId=" << storedId;
    }

    // A damaged file may hold any number: the sliders and the canvas padding
    // only know the ranges the editor itself keeps.
    m_doc->cornerRadius = std::clamp(readInt(session, QStringLiteral("cornerRadius"), m_doc->cornerRadius), 0,
                                     int(EditorDocument::kMaxCornerRadius));
    m_doc->shadowAmount = std::clamp(readInt(session, QStringLiteral("shadowAmount"), m_doc->shadowAmount), 0,
                                     int(EditorDocument::kMaxShadow));
    // The preset is returned unchecked for the caller to apply; a missing or damaged value reads
    // as 0.
    return readInt(session, QStringLiteral("bgPreset"), 0);
}
