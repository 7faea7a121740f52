// The editor session: an editor written to disk and rebuilt in a new window
// gives back the same annotations and settings (down to the exported pixels),
// damaged values fall back or are kept in range, and a missing asset stops
// the rebuild with a consistent editor.
#include "AnnotateWindowTestAccess.h"
#include "EditorFixture.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorSession.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/StepBadgeItem.h"
#include "core/LocalStore.h"

#include <QAction>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <climits>

using A = AnnotateWindowTestAccess;
using namespace EditorFixture;

namespace {

QSlider* barSlider(AnnotateWindow* w, const QString& name)
{
    for (QSlider* slider : A::toolsBar(w)->findChildren<QSlider*>())
        if (slider->accessibleName() == name)
            return slider;
    return nullptr;
}

QList<QGraphicsItem*> annotations(AnnotateWindow* w)
{
    QList<QGraphicsItem*> out;
    for (QGraphicsItem* item : A::scene(w)->items(Qt::AscendingOrder))
        if (!item->parentItem() && annotateKind(item) != AnnotateKind::None)
            out << item;
    return out;
}

// A box drawn with the current tool by a drag from its top-left to its bottom-right.
void drawBox(AnnotateWindow* w, const QRectF& box)
{
    QGraphicsView* view = A::view(w);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->mapFromScene(box.topLeft()));
    QTest::mouseMove(view->viewport(), view->mapFromScene(box.center()));
    QTest::mouseMove(view->viewport(), view->mapFromScene(box.bottomRight()));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->mapFromScene(box.bottomRight()));
}

// The numbers the Steps badges show, in drawing order.
QList<int> badgeNumbers(AnnotateWindow* w)
{
    QList<int> out;
    for (QGraphicsItem* box : annotations(w))
        for (QGraphicsItem* child : box->childItems())
            if (auto* badge = dynamic_cast<StepBadgeItem*>(child))
                out << badge->number();
    return out;
}

QJsonObject item(int kind, std::initializer_list<std::pair<const char*, QJsonValue>> keys)
{
    QJsonObject o{{"kind", kind}, {"posX", 0}, {"posY", 0}, {"color", "#ff007aff"}};
    for (const auto& [key, value] : keys)
        o.insert(QString::fromLatin1(key), value);
    return o;
}

} // namespace

class TestAnnotateSession : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AnnotateWindow> open(const QImage& shot)
    {
        auto w = std::make_unique<AnnotateWindow>(shot, nullptr, nullptr);
        w->resize(900, 700);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // A fresh editor on `shot` with `session` applied; false when the restore failed.
    std::unique_ptr<AnnotateWindow> restored(const QImage& shot, const QJsonObject& session,
                                             const QHash<QString, QImage>& assets = {}, bool* ok = nullptr,
                                             QString* error = nullptr)
    {
        auto w = open(shot);
        const bool result = w && w->restoreSession(session, assets, error);
        if (ok)
            *ok = result;
        return w;
    }

private slots:
    void roundTripThroughDiskGivesTheSameEditor()
    {
        const QImage shot = makeShot(600, 400);
        auto original = open(shot);
        QVERIFY(original);
        populateEditor(original.get());
        QHash<QString, QImage> written;
        const QJsonObject before = original->serializeSession(&written);
        QCOMPARE(before.value("items").toArray().size(), 13);
        QCOMPARE(written.size(), 6);
        QVERIFY(written.contains("blur-0.png") && written.contains("photo-5.png"));

        QString error;
        QVERIFY(original->persistSession(&error));
        QJsonObject json;
        QImage storedShot;
        QHash<QString, QImage> assets;
        QVERIFY(LocalStore::readEditorSession(&json, &storedShot, &assets, &error));
        QCOMPARE(json, before);

        bool ok = false;
        auto copy = restored(storedShot, json, assets, &ok, &error);
        QVERIFY(ok);
        QCOMPARE(copy->shotFileId(), original->shotFileId());
        QCOMPARE(A::undoStack(copy.get())->count(), 0);
        QVERIFY(A::restored(copy.get()));
        QCOMPARE(barSlider(copy.get(), QStringLiteral("Radius"))->value(), 30);

        // Written again, the rebuilt editor gives the same session and assets...
        QHash<QString, QImage> rewritten;
        QCOMPARE(copy->serializeSession(&rewritten), before);
        QCOMPARE(rewritten.keys(), written.keys());
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QVERIFY2(sameImages(rewritten.value(it.key()), it.value()), qPrintable(it.key()));
        // ...and the same pixels: badges, captions, blurs, photo, background, corners and shadow.
        QVERIFY(sameImages(copy->exportedImage(), original->exportedImage()));

        // The step sequence goes on where it stopped: the next badge is 3, sequence 6.
        QList<int> badges;
        for (QGraphicsItem* i : A::scene(copy.get())->items(Qt::AscendingOrder))
            if (auto* badge = dynamic_cast<StepBadgeItem*>(i))
                badges << badge->number();
        std::sort(badges.begin(), badges.end());
        QCOMPARE(badges, (QList<int>{1, 2}));
        QCOMPARE(A::nextStepSeq(copy.get()), 6);
    }

    void openTextEditIsCommittedBeforePersisting()
    {
        auto w = open(makeShot(400, 300));
        QVERIFY(w);
        A::text(w.get())->beginNewText(QPointF(50, 60));
        if (!A::text(w.get())->editingText())
            QSKIP("text editing is not built yet");
        QTest::keyClicks(A::view(w.get())->viewport(), QStringLiteral("typed"));
        QString error;
        QVERIFY(w->persistSession(&error));
        QJsonObject json;
        QImage shot;
        QHash<QString, QImage> assets;
        QVERIFY(LocalStore::readEditorSession(&json, &shot, &assets, &error));
        const QJsonArray items = json.value("items").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).toObject().value("kind").toInt(), int(AnnotateKind::Text));
        QCOMPARE(items.at(0).toObject().value("text").toString(), QStringLiteral("typed"));
    }

    void shotIdIsTakenOnlyAsTwelveAsciiHexDigits_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("taken");
        QTest::newRow("lower-case hex") << QJsonValue("0123456789ab") << true;
        QTest::newRow("upper case") << QJsonValue("0123456789AB") << false;
        QTest::newRow("11 characters") << QJsonValue("0123456789a") << false;
        QTest::newRow("13 characters") << QJsonValue("0123456789abc") << false;
        QTest::newRow("full-width digits") << QJsonValue(QString::fromUtf8("０１２３４５６７８９ab")) << false;
        QTest::newRow("Arabic-Indic digits") << QJsonValue(QString::fromUtf8("٠١٢٣٤٥٦٧٨٩ab")) << false;
        QTest::newRow("path") << QJsonValue("../../etc/pa") << false;
        QTest::newRow("number") << QJsonValue(123456789012.0) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void shotIdIsTakenOnlyAsTwelveAsciiHexDigits()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, taken);
        QJsonObject session;
        if (!stored.isUndefined())
            session.insert("fileId", stored);
        auto fresh = open(makeShot(200, 100));
        const QString own = fresh->shotFileId();
        QString error;
        QVERIFY(fresh->restoreSession(session, {}, &error));
        QCOMPARE(fresh->shotFileId(), taken ? stored.toString() : own);
        QVERIFY(looksLikeShotFileId(fresh->shotFileId()));
    }

    void storedNumbersFallBackOrStayInRange_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("seq 7") << "nextStepSeq" << QJsonValue(7) << 7;
        QTest::newRow("seq 0") << "nextStepSeq" << QJsonValue(0) << 1;
        QTest::newRow("seq -5") << "nextStepSeq" << QJsonValue(-5) << 1;
        QTest::newRow("seq absent") << "nextStepSeq" << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("seq fraction") << "nextStepSeq" << QJsonValue(2.5) << 1;
        QTest::newRow("seq text") << "nextStepSeq" << QJsonValue("7") << 1;
        QTest::newRow("seq at the bound") << "nextStepSeq" << QJsonValue(EditorDocument::kMaxStepSeq)
                                          << EditorDocument::kMaxStepSeq;
        QTest::newRow("seq past the bound") << "nextStepSeq" << QJsonValue(EditorDocument::kMaxStepSeq + 1) << 1;
        QTest::newRow("seq int max") << "nextStepSeq" << QJsonValue(INT_MAX) << 1;
        QTest::newRow("radius 50") << "cornerRadius" << QJsonValue(50) << 50;
        QTest::newRow("radius 500") << "cornerRadius" << QJsonValue(500) << 80;
        QTest::newRow("radius -3") << "cornerRadius" << QJsonValue(-3) << 0;
        QTest::newRow("radius absent") << "cornerRadius" << QJsonValue(QJsonValue::Undefined) << 16;
        QTest::newRow("shadow 10^6") << "shadowAmount" << QJsonValue(1e6) << 40;
        QTest::newRow("shadow 10^300") << "shadowAmount" << QJsonValue(1e300) << 18;
        QTest::newRow("shadow true") << "shadowAmount" << QJsonValue(true) << 18;
        QTest::newRow("preset 9") << "bgPreset" << QJsonValue(9) << 5;
        QTest::newRow("preset -1") << "bgPreset" << QJsonValue(-1) << 0;
    }

    void storedNumbersFallBackOrStayInRange()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(int, expected);
        QJsonObject session{{"bgPreset", 2}};
        if (!stored.isUndefined())
            session.insert(key, stored);
        auto w = open(makeShot(300, 200));
        QString error;
        QVERIFY(w->restoreSession(session, {}, &error));
        const int actual = key == "nextStepSeq" ? A::nextStepSeq(w.get())
            : key == "cornerRadius"             ? A::cornerRadius(w.get())
            : key == "shadowAmount"             ? A::shadowAmount(w.get())
                                                : A::bgPreset(w.get());
        QCOMPARE(actual, expected);
        // The sliders show what the editor uses.
        QCOMPARE(barSlider(w.get(), QStringLiteral("Radius"))->value(), A::cornerRadius(w.get()));
        QCOMPARE(barSlider(w.get(), QStringLiteral("Shadow"))->value(), A::shadowAmount(w.get()));
    }

    // A damaged sequence number would run past the largest int within two
    // boxes; taken as damaged, the boxes drawn next count on from 1.
    void stepsDrawnAfterADamagedSequenceCountOnInOrder()
    {
        auto w = restored(makeShot(400, 300), QJsonObject{{"nextStepSeq", INT_MAX}});
        QVERIFY(w);
        QVERIFY(A::trigger(w.get(), QStringLiteral("Steps")));
        for (const QRectF& box : {QRectF(20, 20, 60, 60), QRectF(140, 20, 60, 60)})
            drawBox(w.get(), box);
        QCOMPARE(badgeNumbers(w.get()), (QList<int>{1, 2}));
        QCOMPARE(A::nextStepSeq(w.get()), 3);
    }

    // With Steps boxes stored, a damaged sequence number falls back to one
    // past the largest stored one: the next box is numbered last and ties
    // with none. A damaged box number is taken up to the bound.
    void aDamagedSequenceCountsOnFromTheStoredBoxes_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<int>("next");
        QTest::addColumn<QList<int>>("badges"); // the stored boxes', then the new one's
        QTest::newRow("boxes 1 and 2") << QList<int>{1, 2} << 3 << QList<int>{1, 2, 3};
        QTest::newRow("boxes 7 and 2") << QList<int>{7, 2} << 8 << QList<int>{2, 1, 3};
        QTest::newRow("a damaged box") << QList<int>{INT_MAX, 2} << EditorDocument::kMaxStepSeq + 1
                                       << QList<int>{3, 1, 2};
    }

    void aDamagedSequenceCountsOnFromTheStoredBoxes()
    {
        QFETCH(QList<int>, stored);
        QFETCH(int, next);
        QFETCH(QList<int>, badges);
        QJsonArray items;
        int x = 20;
        for (int seq : stored) {
            items.append(item(1, {{"style", 3}, {"stepSeq", seq}, {"rectX", x}, {"rectY", 150}, {"rectW", 60},
                                  {"rectH", 60}}));
            x += 100;
        }
        // A plain box's leftover number counts for nothing.
        items.append(item(1, {{"style", 1}, {"stepSeq", 90}, {"rectX", 20}, {"rectY", 20}, {"rectW", 40}, {"rectH", 40}}));
        auto w = restored(makeShot(500, 300), QJsonObject{{"nextStepSeq", 5000000}, {"items", items}});
        QVERIFY(w);
        QCOMPARE(A::nextStepSeq(w.get()), next);

        QVERIFY(A::trigger(w.get(), QStringLiteral("Steps")));
        drawBox(w.get(), QRectF(400, 40, 60, 60));
        QCOMPARE(badgeNumbers(w.get()), badges);
        QCOMPARE(A::nextStepSeq(w.get()), next + 1);
    }

    void damagedItemsFallBackOrAreSkipped()
    {
        const QImage shot = makeShot(300, 200);
        QHash<QString, QImage> assets{{"blur-0.png", shot.copy(10, 10, 40, 30)}};
        const QJsonArray items{
            item(1, {{"style", 1}, {"rectW", 50}, {"rectH", 40}, {"color", "not a colour"}}),
            item(2, {{"p2x", 80}, {"p2y", 60}, {"color", "#zz"}}),
            item(3, {{"text", "hi"}, {"color", 12}, {"textSize", 400}}),
            item(4, {{"asset", "blur-0.png"}, {"radius", 50}, {"redactKind", 2}}),
            item(4, {{"asset", "blur-0.png"}, {"radius", 0}}),
            item(4, {{"asset", "blur-0.png"}, {"radius", -4}, {"redactKind", 1}}),
            item(0, {}),
            item(5, {}),
            item(99, {}),
            QJsonObject{{"kind", "1"}},
            QJsonValue("not an object"),
        };
        bool ok = false;
        QString error;
        auto w = restored(shot, QJsonObject{{"items", items}}, assets, &ok, &error);
        QVERIFY(ok);
        const QList<QGraphicsItem*> rebuilt = annotations(w.get());
        QCOMPARE(rebuilt.size(), 6);

        const QColor fallback(0xFF, 0x3B, 0x30);
        QCOMPARE(itemColor(rebuilt.at(0)), fallback);
        QVERIFY(!itemColor(rebuilt.at(1)).isValid() || itemColor(rebuilt.at(1)) != fallback);
        QCOMPARE(itemColor(rebuilt.at(2)), fallback);
        QCOMPARE(static_cast<AnnotateTextItem*>(rebuilt.at(2))->textSize(), 48);

        // Radius 50 blurs with 20 and is kept as stored.
        auto* blur = static_cast<QGraphicsPixmapItem*>(rebuilt.at(3));
        QCOMPARE(blur->data(ItemKeyBlurRadius).toInt(), 50);
        QCOMPARE(blurRadius(blur), 20);
        QCOMPARE(blurRedactKind(blur), 2);
        QVERIFY(sameImages(blur->pixmap().toImage(), boxBlur(assets.value("blur-0.png"), 20)));
        // Radius 0 or less never shows the patch in clear: a box drawn by hand
        // blurs with at least 1, an automatic one with at least 8; the stored value stays.
        for (const auto& [index, stored, floor] : {std::tuple{4, 0, 1}, std::tuple{5, -4, 8}}) {
            auto* floored = static_cast<QGraphicsPixmapItem*>(rebuilt.at(index));
            QCOMPARE(floored->data(ItemKeyBlurRadius).toInt(), stored);
            QVERIFY(sameImages(floored->pixmap().toImage(), boxBlur(assets.value("blur-0.png"), floor)));
            QVERIFY(!sameImages(floored->pixmap().toImage(), assets.value("blur-0.png")));
        }
    }

    void missingAssetStopsTheWalkWithAConsistentEditor()
    {
        const QImage shot = makeShot(300, 200);
        auto w = open(shot);
        // Something the user did before: the failed restore must not wipe it.
        auto* earlier = makeLine(QPointF(5, 5), QPointF(50, 5), Qt::blue);
        A::undoStack(w.get())->push(new AddItemCommand(A::scene(w.get()), earlier));

        const QJsonArray items{
            item(1, {{"style", 3}, {"stepSeq", 4}, {"rectX", 20}, {"rectY", 20}, {"rectW", 60}, {"rectH", 40}}),
            item(4, {{"asset", "blur-0.png"}, {"radius", 8}}),
            item(6, {{"p2x", 100}, {"p2y", 100}}),
        };
        QString error;
        QVERIFY(!w->restoreSession(QJsonObject{{"items", items}, {"bgPreset", 1}, {"nextStepSeq", 5}}, {}, &error));
        QCOMPARE(error, QStringLiteral("UPDATE_PERSIST_FAILED"));

        const QList<QGraphicsItem*> rebuilt = annotations(w.get());
        QCOMPARE(rebuilt.size(), 2);
        QCOMPARE(rebuilt.at(0), static_cast<QGraphicsItem*>(earlier));
        QCOMPARE(highlightStyle(rebuilt.at(1)), HighlightStyle::Steps);
        QCOMPARE(rebuilt.at(1)->childItems().size(), 1);
        auto* badge = dynamic_cast<StepBadgeItem*>(rebuilt.at(1)->childItems().first());
        QVERIFY(badge);
        QCOMPARE(badge->number(), 1);
        QCOMPARE(A::bgPreset(w.get()), 1);
        QCOMPARE(A::nextStepSeq(w.get()), 5);
        QCOMPARE(A::undoStack(w.get())->count(), 1);
        QVERIFY(!A::restored(w.get()));

        // Still a working editor: it exports and undoes.
        QVERIFY(!w->exportedImage().isNull());
        A::undoStack(w.get())->undo();
        QCOMPARE(annotations(w.get()).size(), 1);
    }
};

QTEST_MAIN(TestAnnotateSession)
#include "test_annotate_session.moc"
