// Automatic redaction in the editor with the real recognisers on a rendered
// screenshot: one scan, boxes per kind as undo steps, the overlap rule, and
// results that arrive for a closed editor.
#include "AnnotateWindowTestAccess.h"
#include "support/TimeLimits.h"

#include "annotate/AutoRedaction.h"
#include "annotate/BlurSidebar.h"
#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/BlurBox.h"
#include "core/LocalStore.h"
#include "imaging/RenderedShot.h"
#include "support/LogCapture.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QUndoStack>

using A = AnnotateWindowTestAccess;
using rendered::Line;

namespace {

const int kPhone = int(SensitiveKind::Phone);
const int kEmail = int(SensitiveKind::Email);
const int kKey = int(SensitiveKind::ApiKey);

const rendered::Shot& secretShot()
{
    static const rendered::Shot shot = rendered::renderShot(
        QSize(800, 420),
        {
            Line{{QStringLiteral("Write to ")}, {QStringLiteral("jane.doe@example.com"), kEmail}},
            Line{{QStringLiteral("Call ")}, {QStringLiteral("+1 415 555 0132"), kPhone}},
            Line{{QStringLiteral("aws key ")}, {QStringLiteral("AKIAIOSFODNN7EXAMPLE"), kKey}},
        },
        QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png")));
    return shot;
}

void setSwitches(bool automatic, bool faces, bool phones, bool emails, bool keys)
{
    LocalStore::setBlurAutomatic(automatic);
    LocalStore::setBlurAutoFaces(faces);
    LocalStore::setBlurAutoPhones(phones);
    LocalStore::setBlurAutoEmails(emails);
    LocalStore::setBlurAutoApiKeys(keys);
}

// The automatic blur boxes on the scene, by redaction kind.
QMap<int, int> autoBoxes(QGraphicsScene* scene)
{
    QMap<int, int> count;
    for (QGraphicsItem* item : scene->items()) {
        if (annotateKind(item) == AnnotateKind::Blur && !item->parentItem())
            ++count[blurRedactKind(item)];
    }
    return count;
}

} // namespace

class TestAnnotateRedact : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QVERIFY(!secretShot().photoRect.isEmpty());
    }

    void cleanup() { AutoRedaction::waitForScans(-1); }

    // Emails first, then phones: one scan; each switch is one undo step that
    // adds or removes only its own kind; hand-drawn boxes are never touched.
    void oneScanServesEveryKind()
    {
        setSwitches(true, false, false, true, false);
        LogCapture log;
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        QGraphicsScene* scene = A::scene(&window);
        QUndoStack* undo = A::undoStack(&window);
        BlurSidebar* sidebar = A::blurSidebarPanel(&window);
        A::doc(&window)->commitBlurRect(QRect(600, 380, 60, 30), 8, SensitiveKind::Manual, true);
        A::setDefaultBlurRadius(&window, 2);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("auto redact finished")), hangLimitMs(60000));
        QCOMPARE(log.count(QStringLiteral("startSensitiveDetect generation=")), 1);
        QMap<int, int> boxes = autoBoxes(scene);
        QVERIFY(boxes.value(kEmail) >= 1);
        QCOMPARE(boxes.value(kPhone), 0);
        QCOMPARE(boxes.value(0), 1);
        QCOMPARE(undo->text(undo->index() - 1), QStringLiteral("Auto blur"));
        // The slider stood at 2: automatic boxes still blur with at least 8.
        for (QGraphicsItem* item : scene->items()) {
            if (annotateKind(item) != AnnotateKind::Blur || blurRedactKind(item) == 0)
                continue;
            QCOMPARE(blurRadius(item), 2);
            const QImage shown = static_cast<QGraphicsPixmapItem*>(item)->pixmap().toImage();
            QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
                     boxBlur(item->data(ItemKeyBlurSource).value<QImage>(), 8).convertToFormat(QImage::Format_ARGB32));
        }
        const int emails = boxes.value(kEmail);

        const int before = undo->count();
        sidebar->phonesCheck()->setChecked(true);
        QCOMPARE(log.count(QStringLiteral("startSensitiveDetect generation=")), 1);
        boxes = autoBoxes(scene);
        const int phones = boxes.value(kPhone);
        QVERIFY(phones >= 1);
        QCOMPARE(boxes.value(kEmail), emails);
        QCOMPARE(undo->count(), before + 1);
        QCOMPARE(undo->text(undo->index() - 1), QStringLiteral("Auto blur"));

        sidebar->phonesCheck()->setChecked(false);
        QVERIFY(!LocalStore::blurAutoPhones());
        boxes = autoBoxes(scene);
        QCOMPARE(boxes.value(kPhone), 0);
        QCOMPARE(boxes.value(kEmail), emails);
        QCOMPARE(undo->count(), before + 2);
        QCOMPARE(undo->text(undo->index() - 1), QStringLiteral("Remove auto blur"));
        undo->undo();
        QCOMPARE(autoBoxes(scene).value(kPhone), phones);
        undo->redo();

        // On again: the cached hits come back, without a scan.
        sidebar->phonesCheck()->setChecked(true);
        QCOMPARE(autoBoxes(scene).value(kPhone), phones);
        QCOMPARE(log.count(QStringLiteral("startSensitiveDetect generation=")), 1);

        // Automatic off: every automatic box goes in one step, the hand-drawn one stays.
        const int steps = undo->count();
        sidebar->automaticCheck()->setChecked(false);
        QVERIFY(!sidebar->phonesCheck()->isVisibleTo(sidebar));
        boxes = autoBoxes(scene);
        QCOMPARE(boxes.value(kPhone) + boxes.value(kEmail) + boxes.value(int(SensitiveKind::Face)), 0);
        QCOMPARE(boxes.value(0), 1);
        QCOMPARE(undo->count(), steps + 1);
        QCOMPARE(undo->text(undo->index() - 1), QStringLiteral("Remove auto blur"));
        QVERIFY(!LocalStore::blurAutomatic());
        // A kind switched on while Automatic is off is kept, nothing is added.
        sidebar->facesCheck()->setChecked(true);
        QVERIFY(LocalStore::blurAutoFaces());
        QCOMPARE(undo->count(), steps + 1);
        // Automatic on again: the enabled kinds come back from the cache.
        sidebar->automaticCheck()->setChecked(true);
        boxes = autoBoxes(scene);
        QCOMPARE(boxes.value(kPhone), phones);
        QCOMPARE(boxes.value(kEmail), emails);
        QVERIFY(boxes.value(int(SensitiveKind::Face)) >= 1);
        QCOMPARE(log.count(QStringLiteral("startSensitiveDetect generation=")), 1);
        window.close();
    }

    void noKindsNoScan()
    {
        setSwitches(true, false, false, false, false);
        LogCapture log;
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        window.show();
        QTRY_VERIFY(log.contains(QStringLiteral("maybeStartAutoRedact no types enabled")));
        QVERIFY(!log.contains(QStringLiteral("startSensitiveDetect")));
        window.close();
    }

    // The overlap rule, against a box drawn by hand over (100, 100, 100 x 100).
    void overlapTable_data()
    {
        QTest::addColumn<QRect>("candidate");
        QTest::addColumn<bool>("overlaps");
        QTest::newRow("same box") << QRect(100, 100, 100, 100) << true;
        QTest::newRow("shifted 20: IoU 0.667") << QRect(120, 100, 100, 100) << true;
        QTest::newRow("shifted 40: IoU 0.429") << QRect(140, 100, 100, 100) << false;
        QTest::newRow("around it: IoU 0.25") << QRect(50, 50, 200, 200) << false;
        QTest::newRow("half of a 200 x 100: exactly 0.5") << QRect(100, 100, 200, 100) << false;
        QTest::newRow("just over half: 0.505") << QRect(100, 100, 198, 100) << true;
        QTest::newRow("touching edge") << QRect(200, 100, 100, 100) << false;
        QTest::newRow("invalid") << QRect(QPoint(150, 150), QPoint(120, 120)) << false;
    }

    void overlapTable()
    {
        QFETCH(QRect, candidate);
        QFETCH(bool, overlaps);
        setSwitches(false, false, false, false, false);
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        QVERIFY(A::doc(&window)->commitBlurRect(QRect(100, 100, 100, 100), 8, SensitiveKind::Manual, true));
        QCOMPARE(A::redaction(&window)->blurOverlapsExisting(candidate), overlaps);
    }

    // A blur box still under the mouse is no box yet: a hit it covers when
    // the scan answers gets its own box, which stays when the drawn box is
    // then made smaller and let go.
    void aBoxBeingDrawnCoversNoHit()
    {
        setSwitches(true, false, false, true, false);
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        AutoRedaction* redaction = A::redaction(&window);
        CanvasInput* input = A::input(&window);
        QVERIFY(A::trigger(&window, QStringLiteral("Blur")));
        input->press(QPointF(38, 38));
        input->move(QPointF(242, 72));
        QVERIFY(A::doc(&window)->draftItem());
        redaction->onFinished(redaction->generation(), {{QRect(40, 40, 200, 30), kEmail}}, QString());
        input->move(QPointF(60, 50));
        input->release(QPointF(60, 50));
        const QMap<int, int> boxes = autoBoxes(A::scene(&window));
        QCOMPARE(boxes.value(kEmail), 1);
        QCOMPARE(boxes.value(0), 1);
    }

    // Hits handed over as a finished scan: the first of two overlapping hits
    // wins, a hit at exactly 0.5 still gets its own box, and a hit outside
    // the shot is cut or skipped; all in one undo step.
    void hitsOverlappingEachOther()
    {
        setSwitches(true, true, true, true, true);
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        AutoRedaction* redaction = A::redaction(&window);
        QUndoStack* undo = A::undoStack(&window);
        const QList<SensitiveHit> hits{
            {QRect(10, 10, 100, 40), kEmail},
            {QRect(20, 10, 100, 40), kPhone},  // IoU 0.82 with the e-mail: skipped
            {QRect(10, 60, 100, 40), kKey},
            {QRect(10, 60, 200, 40), kPhone},  // exactly 0.5 with the key: kept
            {QRect(780, 10, 100, 30), kEmail},  // cut to the shot
            {QRect(900, 500, 10, 10), kKey},    // outside: skipped
        };
        redaction->onFinished(redaction->generation(), hits, QString());
        QCOMPARE(undo->count(), 1);
        QCOMPARE(undo->text(0), QStringLiteral("Auto blur"));
        QMap<int, int> boxes = autoBoxes(A::scene(&window));
        QCOMPARE(boxes.value(kEmail), 2);
        QCOMPARE(boxes.value(kPhone), 1);
        QCOMPARE(boxes.value(kKey), 1);
        QGraphicsItem* cut = A::scene(&window)->itemAt(QPointF(790, 20), QTransform());
        QVERIFY(cut && blurRedactKind(cut) == kEmail);
        QCOMPARE(QRectF(cut->pos(), static_cast<QGraphicsPixmapItem*>(cut)->pixmap().size()), QRectF(780, 10, 20, 30));
        // The whole pass is one step.
        undo->undo();
        QVERIFY(autoBoxes(A::scene(&window)).isEmpty());
        undo->redo();
        QCOMPARE(autoBoxes(A::scene(&window)), boxes);
    }

    // An e-mail and a phone number over the same text make one box. Switching
    // e-mails off must not bare the phone number: within the same undo step it
    // gets the box the overlap rule had kept from it.
    void switchingAKindOffUncoversNoKindStillOn()
    {
        setSwitches(true, false, true, true, false);
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        AutoRedaction* redaction = A::redaction(&window);
        QGraphicsScene* scene = A::scene(&window);
        QUndoStack* undo = A::undoStack(&window);
        redaction->onFinished(redaction->generation(),
                              {{QRect(10, 10, 100, 40), kEmail}, {QRect(20, 10, 100, 40), kPhone}}, QString());
        const QMap<int, int> emailOnly{{kEmail, 1}};
        const QMap<int, int> phoneOnly{{kPhone, 1}};
        QCOMPARE(autoBoxes(scene), emailOnly);

        A::blurSidebarPanel(&window)->emailsCheck()->setChecked(false);
        QCOMPARE(autoBoxes(scene), phoneOnly);
        QGraphicsItem* phone = scene->itemAt(QPointF(115, 30), QTransform());
        QVERIFY(phone && blurRedactKind(phone) == kPhone);
        QCOMPARE(phone->pos(), QPointF(20, 10));
        QCOMPARE(undo->count(), 2);
        QCOMPARE(undo->text(1), QStringLiteral("Remove auto blur"));
        undo->undo();
        QCOMPARE(autoBoxes(scene), emailOnly);
        undo->redo();
        QCOMPARE(autoBoxes(scene), phoneOnly);
    }

    void scanErrorShowsStatusAndNeverRescans()
    {
        setSwitches(true, true, false, false, false);
        LogCapture log;
        AnnotateWindow window(secretShot().image, nullptr, nullptr);
        AutoRedaction* redaction = A::redaction(&window);
        QTest::ignoreMessage(QtWarningMsg, "AnnotateWindow: auto redact error= \"REDACT_FAILED\"");
        redaction->onFinished(redaction->generation(), {}, QStringLiteral("REDACT_FAILED"));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not scan this screenshot."));
        QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().isEmpty(), 4000 + kHangLimitMs);
        A::blurSidebarPanel(&window)->emailsCheck()->setChecked(true);
        QCOMPARE(A::undoStack(&window)->count(), 0);
        QVERIFY(!log.contains(QStringLiteral("startSensitiveDetect")));
    }

    // A result that comes back after the editor closed changes nothing: by
    // generation while the window still exists, by the weak link once it is gone.
    void resultAfterCloseIsDropped()
    {
        setSwitches(true, true, true, true, true);
        LogCapture log;
        auto* window = new AnnotateWindow(secretShot().image, nullptr, nullptr);
        window->show();
        QTRY_VERIFY(log.contains(QStringLiteral("startSensitiveDetect generation=")));
        const int before = A::redaction(window)->generation();
        window->close();
        QCOMPARE(A::redaction(window)->generation(), before + 1);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("drop stale auto redact generation=")), hangLimitMs(60000));
        QVERIFY(autoBoxes(A::scene(window)).isEmpty());

        log.clear();
        window->show();
        A::redaction(window)->maybeStart();
        QTRY_VERIFY(log.contains(QStringLiteral("startSensitiveDetect generation=")));
        delete window;
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("auto redact drop, window gone generation=")), hangLimitMs(60000));
    }
};

QTEST_MAIN(TestAnnotateRedact)
#include "test_annotate_redact.moc"
