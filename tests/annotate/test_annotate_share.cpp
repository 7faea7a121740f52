// A shot leaving the editor: saved through the save dialog, and shared
// against a loopback website, identity service and cloud.
#include "AnnotateWindowTestAccess.h"
#include "GatedScan.h"
#include "support/TimeLimits.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/ShotSharing.h"
#include "annotate/ToolsBar.h"
#include "imaging/CloudPngEncoder.h"
#include "support/FakeOpener.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/LoopbackCloud.h"
#include "support/ModalAnswerer.h"
#include "core/ErrorCatalog.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using A = AnnotateWindowTestAccess;

namespace {

// Paths of the website sign-in chain that the loopback server answers; only
// signedOutSignsInThenShares routes them, one answer per path, so the share can resume without any
// real identity service.
const char kTokenPath[] = "/web/oauth/token/";
const char kCustomTokenPath[] = "/idt/v1/accounts:signInWithCustomToken";
const char kLookupPath[] = "/idt/v1/accounts:lookup";

// Every test builds its editor from this same fixed image, so an encoding made early in a test can
// be compared byte for byte with what a later save, share or copy writes out.
QImage makeShot()
{
    QImage image(320, 200, QImage::Format_ARGB32);
    image.fill(QColor(40, 90, 220));
    QPainter p(&image);
    p.fillRect(QRect(20, 20, 120, 60), QColor(250, 200, 40));
    return image;
}

// An unopenable or missing file yields an empty array, which can never equal an expected encoding
// that the tests first check is non-empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Private inheritance from LoopbackCloud supplies http, session, cloud, store, signIn and the
// set-up and tear-down calls; init and cleanup rebuild that loopback cloud around each test
// function.
class TestAnnotateShare : public QObject, private LoopbackCloud {
    Q_OBJECT

private:
    // Installed once for the whole case and reset before each test, it records the URLs the editor
    // asks to open instead of launching anything, so tests can count and compare them.
    FakeOpener opener;

    // WA_DeleteOnClose makes a close also delete the editor, which is why the tests hold it in a
    // QPointer and wait for that pointer to turn null to see the editor close; passing nullptr
    // gives an editor without a session.
    AnnotateWindow* openWindow(AuthSession* withSession)
    {
        auto* window = new AnnotateWindow(makeShot(), withSession, cloud.get());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }

    // The presign answer's uploadUrl points back at this same loopback server's object path, so
    // the PUT of the encoded image reaches the PUT route below. Tests that need a different
    // storage answer route that PUT again after calling this.
    void serveUpload()
    {
        http->setRoute("POST", QString::fromLatin1(kPresignPath),
                       HttpResponse::json(200, QStringLiteral("{\"shotId\":\"shot-1\",\"uploadUrl\":\"%1\"}")
                                                   .arg(http->baseUrl() + QString::fromLatin1(kObjectPath))
                                                   .toUtf8()));
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, ""));
        http->setRoute("POST", QString::fromLatin1(kConfirmPath),
                       HttpResponse::json(200, R"({"shotId":"shot-1","publicUrl":"https:\/\/tavrinel.test\/s\/1"})"));
    }

    // This is the exact URL the opener must receive for a share. Tests build it before calling
    // share(), because a successful share deletes the window and its shotFileId would no longer be
    // readable.
    QString sharePage(AnnotateWindow* window) const
    {
        return http->baseUrl() + QStringLiteral("/web/screenshot/") + window->shotFileId() + QStringLiteral("?uploading=1");
    }

private slots:
    // The organization and application names are set before any window exists; opener.install must
    // succeed, or every later test would try to open real URLs.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        qputenv("TAVRINEL_FIREBASE_API_KEY", "share-test-key");
        QVERIFY(opener.install());
    }

    void cleanupTestCase() { opener.restore(); }

    // The 5000 ms token timeout and an online check that always says yes are set for every test;
    // refusedBeforeUpload replaces the check with one that says no.
    void init()
    {
        setUpCloud();
        session->setOAuthTokenTimeoutMs(5000);
        session->setOnlineCheck([] { return true; });
        opener.reset();
    }

    // Answering the file dialog with an empty path is a cancel. The suggested name must read
    // "Tavrinel-", then digit groups of 4, 2, 2 and 6, then the shot id and ".png"; on failure the
    // name itself is printed.
    void saveCancelledChangesNothing()
    {
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(nullptr);
        ModalAnswerer modals;
        modals.chooseFile(QString());
        A::sharing(window)->saveLocal();
        QCOMPARE(modals.count(), 1);
        const ModalAnswerer::Seen dialog = modals.at(0);
        QCOMPARE(dialog.title, QStringLiteral("Save PNG"));
        QCOMPARE(dialog.text, QStringLiteral("PNG (*.png)"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Tavrinel-\\d{4}-\\d\\d-\\d\\d-\\d{6}-") + window->shotFileId()
                                    + QStringLiteral("\\.png$"))
                     .match(dialog.suggested)
                     .hasMatch(),
                 qPrintable(dialog.suggested));
        // Events are processed so that any queued close would already have run before visibility
        // is checked.
        QCoreApplication::processEvents();
        QVERIFY(window && window->isVisible());
        QVERIFY(!log.contains(QStringLiteral("Analytics: track \"save\"")));
        QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                    .entryList(QDir::Files)
                    .isEmpty());
        // The editor is still open after a cancel, so the test deletes it itself.
        delete window;
    }

    // A fresh account has no Pictures folder: the save dialog opens in the
    // home folder then, never in the program's working folder.
    void saveDialogOpensInPicturesElseHome_data()
    {
        QTest::addColumn<bool>("hasPictures");
        // First: a dialog that has been in Pictures would later fall back to
        // its parent, the home folder, by itself.
        QTest::newRow("no Pictures folder") << false;
        QTest::newRow("Pictures folder") << true;
    }

    // The Pictures folder is removed and recreated only for the row that wants it. The check on
    // the working folder makes sure the expected folder can never match the working folder by
    // accident.
    void saveDialogOpensInPicturesElseHome()
    {
        QFETCH(bool, hasPictures);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(!pictures.isEmpty());
        QVERIFY(QDir(pictures).removeRecursively());
        if (hasPictures)
            QVERIFY(QDir().mkpath(pictures));
        const QString expected = QFileInfo(hasPictures ? pictures : QDir::homePath()).canonicalFilePath();
        QVERIFY(QFileInfo(QDir::currentPath()).canonicalFilePath() != expected);

        QPointer<AnnotateWindow> window = openWindow(nullptr);
        ModalAnswerer modals;
        QString shownIn;
        // The inspector runs while the dialog is up and records its starting folder in canonical
        // form, so symlinked home paths still compare equal.
        modals.setInspector([&shownIn](QDialog* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog))
                shownIn = QFileInfo(files->directory().absolutePath()).canonicalFilePath();
        });
        modals.chooseFile(QString());
        A::sharing(window)->saveLocal();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(shownIn, expected);
        delete window;
        // Pictures is removed again, so later tests that expect no saved files start without it.
        QVERIFY(QDir(pictures).removeRecursively());
    }

    void saveWritesTheEncodedExport_data()
    {
        QTest::addColumn<QStringList>("typed"); // each typed in the dialog's folder, then Enter
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("workingFolderHolds"); // a folder of that name in the program's working folder
        // Without an extension ".png" is added; a name with any extension, such as "shot.v2", is
        // kept exactly as typed.
        QTest::newRow("typed without an extension") << QStringList{"shot-without-extension"}
                                                    << "shot-without-extension.png" << QString();
        QTest::newRow("typed with .png") << QStringList{"shot.png"} << "shot.png" << QString();
        QTest::newRow("typed with another extension") << QStringList{"shot.v2"} << "shot.v2" << QString();
        // Enter on "folder" moves the dialog into that subfolder; "shot" then saves there as
        // folder/shot.png.
        QTest::newRow("a folder's name opens the folder")
            << QStringList{"folder", "shot"} << "folder/shot.png" << QString();
        // Started from a launcher the working folder is home, which holds
        // Documents; the dialog's folder does not.
        QTest::newRow("a folder's name only in the working folder")
            << QStringList{"Documents"} << "Documents.png" << "Documents";
    }

    // The file holds exactly the encoded export, under the name as typed,
    // with ".png" added when the name has no extension and is no folder's.
    void saveWritesTheEncodedExport()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, saved);
        QFETCH(QString, workingFolderHolds);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QTemporaryDir working;
        const QString wasWorking = QDir::currentPath();
        // The guard is declared after `working`, so it is destroyed first and restores the old
        // working folder before the temporary folder is deleted, including when a QVERIFY returns
        // early.
        const auto restoreWorking = qScopeGuard([&wasWorking] { QDir::setCurrent(wasWorking); });
        if (!workingFolderHolds.isEmpty()) {
            QVERIFY(QDir(working.path()).mkdir(workingFolderHolds));
            QVERIFY(QDir::setCurrent(working.path()));
        }
        const QString path = dir.filePath(saved);
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(nullptr);
        // A committed blur makes the export differ from the bare shot; the expected bytes are
        // taken after it, so the saved file must include the annotation.
        A::doc(window)->commitBlurRect(QRect(10, 10, 80, 40), 8, SensitiveKind::Manual, true);
        const QByteArray expected = CloudPngEncoder::encode(window->exportedImage(), nullptr);
        QVERIFY(!expected.isEmpty());
        ModalAnswerer modals;
        QStringList shownIn;
        // For each name the handler types it and presses Return, then records the folder the
        // dialog shows. It returns the joined names, or a failure word that then fails the answer
        // check below; "closed early" means the dialog accepted before every name was typed.
        modals.handleWith([&](QDialog* dialog) -> QString {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            auto* name = files ? files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!name)
                return QStringLiteral("no file name field");
            files->setDirectory(dir.path());
            for (const QString& each : typed) {
                if (!dialog->isVisible())
                    return QStringLiteral("closed early");
                name->setText(each);
                QTest::keyClick(name, Qt::Key_Return);
                shownIn << files->directory().absolutePath();
            }
            return typed.join(QLatin1Char(' '));
        });
        A::sharing(window)->saveLocal();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.at(0).answer, typed.join(QLatin1Char(' ')));
        QCOMPARE(shownIn.size(), typed.size());
        // In the "folder shot" row the first recorded folder is dir/folder, which is the absolute
        // path of folder/shot.png, showing that Enter on a folder's name navigated instead of
        // saving.
        QCOMPARE(shownIn.first(), QFileInfo(path).absolutePath());
        QCOMPARE(readAll(path), expected);
        QStringList written;
        // The recursive walk lists files only, so the created "folder" itself is not counted;
        // exactly one file, the saved one, must exist.
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            written << QDir(dir.path()).relativeFilePath(it.next());
        QCOMPARE(written, QStringList{saved});
        QCOMPARE(log.count(QStringLiteral("Analytics: track \"save\"")), 1);
        // A successful save closes the editor, and WA_DeleteOnClose then deletes it, nulling the
        // QPointer.
        QTRY_VERIFY(!window);
    }

    // A write that fails part-way keeps the file it would have replaced and
    // says so; the editor stays open and the next save succeeds.
    void failedSaveKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.png"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the old file");
        }
        QPointer<AnnotateWindow> window = openWindow(nullptr);
        ModalAnswerer modals;
        modals.chooseFile(path);
        {
            // The limit lives only in this block, so the second save below runs without it.
            FileSizeLimit limit(64);
            QVERIFY(limit.ok);
            // Either a write or a flush failure warning is accepted, whichever step the failure
            // reaches first.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AnnotateWindow: local save (write|flush) failed path="));
            A::sharing(window)->saveLocal();
        }
        // The first modal is the file dialog and the second is the error message box.
        QVERIFY(modals.waitForCount(2));
        QCOMPARE(modals.at(1).className, QStringLiteral("QMessageBox"));
        QCOMPARE(modals.at(1).title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals.at(1).text, ErrorCatalog::message(QStringLiteral("LOCAL_SAVE_FAILED")));
        QCOMPARE(readAll(path), QByteArray("the old file"));
        // Only old.png may remain in the folder: no partial or second file is left next to it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.png")});
        QCoreApplication::processEvents();
        QVERIFY(window && window->isVisible());

        modals.chooseFile(path);
        A::sharing(window)->saveLocal();
        // The window guard avoids dereferencing the QPointer if the editor has already been
        // deleted by the time the expected bytes are encoded.
        QCOMPARE(readAll(path), CloudPngEncoder::encode(window ? window->exportedImage() : QImage(), nullptr));
        QTRY_VERIFY(!window);
    }

    void progressInPerMille_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        // A total of 0 or below gives an indeterminate bar with maximum 0; the -1 value means the
        // bar's value is not compared.
        QTest::newRow("unknown total 0") << qint64(10) << qint64(0) << 0 << -1;
        QTest::newRow("unknown total -1") << qint64(10) << qint64(-1) << 0 << -1;
        QTest::newRow("a quarter") << qint64(512) << qint64(2048) << 1000 << 250;
        // 1 of 3 is 333.3 per mille, cut down to 333 rather than rounded.
        QTest::newRow("truncated") << qint64(1) << qint64(3) << 1000 << 333;
        // 8388608 times 1000 is larger than a 32-bit int can hold, yet the bar must still show
        // exactly 1000.
        QTest::newRow("all of 8 MiB") << qint64(8388608) << qint64(8388608) << 1000 << 1000;
    }

    // The window has neither session nor cloud; only the progress arithmetic is exercised.
    void progressInPerMille()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(int, maximum);
        QFETCH(int, value);
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        A::sharing(&window)->setShareProgress(sent, total);
        QProgressBar* bar = A::bar(&window)->shareProgressBar();
        QCOMPARE(bar->maximum(), maximum);
        if (value >= 0)
            QCOMPARE(bar->value(), value);
    }

    void busyIndicatorSize_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("side");
        // The indicator side grows with the button height: 18 gives 12, 22 gives 14 and 30 gives
        // 16.
        QTest::newRow("18 high") << 18 << 12;
        QTest::newRow("22 high") << 22 << 14;
        QTest::newRow("30 high") << 30 << 16;
    }

    void busyIndicatorSize()
    {
        QFETCH(int, height);
        QFETCH(int, side);
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        QPushButton* button = A::bar(&window)->shareButton();
        button->setFixedSize(101, height);
        A::sharing(&window)->setShareBusy(true);
        QProgressBar* indicator = A::bar(&window)->shareBusyBar();
        // The indicator is centred with integer division: for 18 high, x is (101 - 12) / 2 = 44
        // and y is (18 - 12) / 2 = 3.
        QCOMPARE(indicator->geometry(), QRect((101 - side) / 2, (height - side) / 2, side, side));
        QVERIFY(!indicator->isHidden());
        QVERIFY(!button->isEnabled());
        QVERIFY(button->text().isEmpty());
        QVERIFY(A::bar(&window)->shareProgressAction()->isVisible());
        // Leaving busy restores the button text and enabled state, hides the progress action and
        // resets the bar to a maximum of 100.
        A::sharing(&window)->setShareBusy(false);
        QVERIFY(indicator->isHidden());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Share Link"));
        QVERIFY(!A::bar(&window)->shareProgressAction()->isVisible());
        QCOMPARE(A::bar(&window)->shareProgressBar()->maximum(), 100);
    }

    // Signed in and online: the page opens first, the export is uploaded with
    // its progress, the shot is published, one "share" event, the editor closes.
    void shareUploadsAndCloses()
    {
        signIn();
        serveUpload();
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(session.get());
        const QByteArray expected = CloudPngEncoder::encode(window->exportedImage(), nullptr);
        QProgressBar* bar = A::bar(window)->shareProgressBar();
        int perMilleSeen = -1;
        // Only values seen while the maximum is 1000 are kept, so the indeterminate phase and the
        // reset to 100 do not count; the highest must reach 1000.
        connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
            if (bar->maximum() == 1000)
                perMilleSeen = std::max(perMilleSeen, value);
        });
        const QString page = sharePage(window);
        A::sharing(window)->share();

        // This is checked right after share() returns, without waiting, while the opened page is
        // waited for.
        QCOMPARE(perMilleSeen, 1000);
        QTRY_COMPARE(opener.openedUrls().size(), 1);
        QCOMPARE(opener.openedUrls().value(0), page);
        QCOMPARE(http->requestsTo(QString::fromLatin1(kPresignPath)).size(), 1);
        QCOMPARE(http->requestsTo(QString::fromLatin1(kObjectPath)).value(0).body, expected);
        // The confirm request must carry exactly this JSON, publishing the shot id that the
        // presign answer gave.
        QCOMPARE(http->requestsTo(QString::fromLatin1(kConfirmPath)).value(0).body,
                 QByteArray(R"({"publish":true,"shotId":"shot-1"})"));
        QCOMPARE(log.count(QStringLiteral("Analytics: track \"share\"")), 1);
        QTRY_VERIFY(!window);
    }

    // The page could not be opened: the upload goes on, and the opener's late
    // answer finds the editor gone without touching it.
    void browserFailureAfterCloseIsOnlyLogged()
    {
        signIn();
        serveUpload();
        // The opener fails with exit code 3 but holds its answer, so the editor closes before the
        // failure arrives.
        opener.setExit(3);
        opener.hold();
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(session.get());
        A::sharing(window)->share();
        QTRY_VERIFY(!window);
        // Before release nothing about the browser failure may be logged; after release only a log
        // line follows, with no dialog on the deleted editor.
        QVERIFY(!log.contains(QStringLiteral("share open browser failed")));
        opener.release();
        QTRY_VERIFY(log.contains(QStringLiteral("AnnotateWindow: share open browser failed url=")));
    }

    void failedUploadKeepsTheEditor_data()
    {
        QTest::addColumn<HttpResponse>("storage");
        QTest::newRow("server error") << HttpResponse::text(500, "broken");
        // The object PUT either fails at once or never finishes; both must end in the same upload
        // error.
        QTest::newRow("an answer that never ends") << HttpResponse::endlessBody(200);
    }
    void failedUploadKeepsTheEditor()
    {
        QFETCH(HttpResponse, storage);
        signIn();
        serveUpload();
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), storage);
        QPointer<AnnotateWindow> window = openWindow(session.get());
        ModalAnswerer modals;
        A::sharing(window)->share();
        QVERIFY(modals.waitForCount(1));
        QCOMPARE(modals.at(0).text, ErrorCatalog::message(QStringLiteral("UPLOAD_FAILED")));
        QCoreApplication::processEvents();
        QVERIFY(window && window->isVisible());
        // After the error the share state is fully reset: not busy, the button enabled and
        // labelled again.
        QVERIFY(!A::shareBusy(window));
        QVERIFY(A::bar(window)->shareButton()->isEnabled());
        QCOMPARE(A::bar(window)->shareButton()->text(), QStringLiteral("Share Link"));
        delete window;
    }

    // While the upload runs, Share again and closing the editor are refused.
    void busyShareRefusesAgainAndClose()
    {
        signIn();
        serveUpload();
        // The PUT answer is delayed 800 ms, so the 200 ms timer fires while share() is still
        // uploading.
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, "").late(800));
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(session.get());
        // It starts as true, so a false result proves close() was called and refused.
        bool closed = true;
        QTimer::singleShot(200, window, [&] {
            A::bar(window)->shareButton()->click();
            A::sharing(window)->share();
            closed = window->close();
        });
        A::sharing(window)->share();
        QVERIFY(!closed);
        // Only one "already uploading" line is expected, because the click on the disabled busy
        // button does nothing and only the direct share() call logs.
        QCOMPARE(log.count(QStringLiteral("AnnotateWindow: share ignored, already uploading")), 1);
        QVERIFY(log.contains(QStringLiteral("AnnotateWindow: close ignored while share upload is running")));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kPresignPath)).size(), 1);
        QTRY_VERIFY(!window);
    }

    // Signed out: the website sign-in comes first, and the share goes on by
    // itself once it has settled.
    void signedOutSignsInThenShares()
    {
        serveUpload();
        // The three routes form the sign-in chain: the code is exchanged for a custom token, which
        // is exchanged for id and refresh tokens, followed by an account lookup.
        http->setRoute("POST", QString::fromLatin1(kTokenPath), HttpResponse::json(200, R"({"custom_token":"ct-1"})"));
        http->setRoute("POST", QString::fromLatin1(kCustomTokenPath),
                       HttpResponse::json(200, R"({"idToken":"id-1","refreshToken":"rt-1","expiresIn":"3600"})"));
        http->setRoute("POST", QString::fromLatin1(kLookupPath),
                       HttpResponse::json(200, R"({"users":[{"localId":"uid-web","email":"web@example.org"}]})"));
        QPointer<AnnotateWindow> window = openWindow(session.get());
        const QString page = sharePage(window);
        A::sharing(window)->share();
        QTRY_COMPARE(opener.openedUrls().size(), 1);
        // Signed out, the first URL opened is the website sign-up page and no upload has started
        // yet.
        QVERIFY(opener.openedUrls().first().startsWith(http->baseUrl() + QStringLiteral("/web/signup?")));
        QVERIFY(http->requestsTo(QString::fromLatin1(kPresignPath)).isEmpty());

        QUrlQuery back;
        // The callback must carry the state the session stored under "oauth_state", plus a code,
        // to be accepted.
        back.addQueryItem(QStringLiteral("state"), QString::fromUtf8(store->values.value(QStringLiteral("oauth_state"))));
        back.addQueryItem(QStringLiteral("code"), QStringLiteral("c-1"));
        QUrl callback(QStringLiteral("tavrinel://oauth"));
        callback.setQuery(back);
        QVERIFY(session->completeWebsiteCallback(callback, nullptr));
        // Once sign-in settles, the share resumes by itself: the editor closes, the share page
        // becomes the second URL, and one presign follows.
        QTRY_VERIFY(!window);
        QTRY_COMPARE(opener.openedUrls().size(), 2);
        QCOMPARE(opener.openedUrls().value(1), page);
        QCOMPARE(http->requestsTo(QString::fromLatin1(kPresignPath)).size(), 1);
    }

    void signInDeniedSharesNothing()
    {
        serveUpload();
        LogCapture log;
        QPointer<AnnotateWindow> window = openWindow(session.get());
        ModalAnswerer modals;
        A::sharing(window)->share();
        QTRY_COMPARE(opener.openedUrls().size(), 1);
        const QString state = QString::fromUtf8(store->values.value(QStringLiteral("oauth_state")));
        QString code;
        QVERIFY(!session->completeWebsiteCallback(
            QUrl(QStringLiteral("tavrinel://oauth?error=access_denied&state=") + state), &code));
        QCOMPARE(code, QStringLiteral("AUTH_OAUTH_DENIED"));
        QVERIFY(log.contains(QStringLiteral("AnnotateWindow: website sign-in canceled, share not resumed")));
        // A later sign-in that settles finds no share waiting.
        emit session->websiteSignInSettled(QString());
        QTest::qWait(50);
        QCOMPARE(modals.count(), 0);
        QVERIFY(http->requestsTo(QString::fromLatin1(kPresignPath)).isEmpty());
        QCOMPARE(opener.openedUrls().size(), 1);
        QVERIFY(window && window->isVisible());
        delete window;
    }

    void refusedBeforeUpload_data()
    {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<QString>("code");
        // The same offline check is set in both rows, but without a session object the refusal is
        // the sign-in code instead of the offline one.
        QTest::newRow("offline") << true << "OFFLINE_CLOUD_UNAVAILABLE";
        QTest::newRow("no session object") << false << "STORAGE_NEED_SIGN_IN";
    }

    void refusedBeforeUpload()
    {
        QFETCH(bool, withSession);
        QFETCH(QString, code);
        signIn();
        serveUpload();
        session->setOnlineCheck([] { return false; });
        QPointer<AnnotateWindow> window = openWindow(withSession ? session.get() : nullptr);
        ModalAnswerer modals;
        A::sharing(window)->share();
        QVERIFY(modals.waitForCount(1));
        QCOMPARE(modals.at(0).text, ErrorCatalog::message(code));
        QVERIFY(opener.openedUrls().isEmpty());
        // The refusal comes before any network use: no request reaches the loopback server and
        // nothing is opened.
        QCOMPARE(http->requestCount(), 0);
        QVERIFY(window && window->isVisible());
        delete window;
    }

    // Saved or shared while the automatic scan runs: the export waits for the
    // scan and holds its boxes; a scan that fails lets it go on, after its error.
    void exportWaitsForTheRunningScan_data()
    {
        QTest::addColumn<bool>("share");
        QTest::addColumn<bool>("scanFails");
        QTest::newRow("save") << false << false;
        QTest::newRow("share") << true << false;
        QTest::newRow("save, scan fails") << false << true;
    }

    void exportWaitsForTheRunningScan()
    {
        QFETCH(bool, share);
        QFETCH(bool, scanFails);
        // The automatic blur looks for emails; the gated scan either returns one email box or
        // nothing with the REDACT_FAILED error, and it holds until released.
        AutoBlurOn blur(SensitiveKind::Email);
        const QList<SensitiveHit> hits{{QRect(10, 10, 100, 50), int(SensitiveKind::Email)}};
        GatedScan scan(scanFails ? QList<SensitiveHit>() : hits,
                       scanFails ? QStringLiteral("REDACT_FAILED") : QString());
        if (share) {
            signIn();
            serveUpload();
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.png"));
        LogCapture log;
        // Kept after its close, to compare with what left it.
        std::unique_ptr<AnnotateWindow> window(new AnnotateWindow(makeShot(), session.get(), cloud.get()));
        // The scanner is replaced before show(), so the scan started on show is the gated one;
        // waitEntered then confirms it is running and held.
        A::redaction(window.get())->setScanner(scan.scanner());
        window->show();
        QVERIFY(scan.waitEntered());
        // This encoding is taken before the scan finishes, so it carries no blur boxes.
        const QByteArray clear = CloudPngEncoder::encode(window->exportedImage(), nullptr);
        if (scanFails)
            QTest::ignoreMessage(QtWarningMsg, "AnnotateWindow: auto redact error= \"REDACT_FAILED\"");
        // While it waits the editor is busy: it stays open and takes no second export.
        bool closed = true;
        // The callback runs while the export waits on the scan: close and a second save must both
        // be refused, and the scan is released afterwards.
        scan.releaseWhenBusy(window.get(), [&] {
            closed = window->close();
            A::sharing(window.get())->saveLocal();
        });
        ModalAnswerer modals;
        modals.chooseFile(path);
        QByteArray sent;
        if (share) {
            A::bar(window.get())->shareButton()->click();
            sent = http->requestsTo(QString::fromLatin1(kObjectPath)).value(0).body;
        } else {
            A::sharing(window.get())->saveLocal();
            sent = readAll(path);
        }
        QVERIFY(!closed);
        // Exactly one refusal line is expected, from the second save in the callback.
        QCOMPARE(log.count(QStringLiteral("export ignored while waiting for the automatic blur")), 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(sent, CloudPngEncoder::encode(window->exportedImage(), nullptr));
        if (scanFails) {
            QCOMPARE(sent, clear);
            const QStringList lines = log.lines();
            const auto firstLine = [&](const QString& text) {
                // The index of the first line containing the text, or the line count when no line
                // does; the error must come before the save succeeds.
                return std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); })
                    - lines.begin();
            };
            QVERIFY(firstLine(QStringLiteral("auto redact error=")) < firstLine(QStringLiteral("local save ok")));
        } else {
            // A successful scan leaves one blur box in the export, so the sent bytes differ from
            // the pre-scan encoding.
            QCOMPARE(autoBlurBoxCount(window.get()), 1);
            QVERIFY(sent != clear);
        }
        QVERIFY(!A::shareBusy(window.get()));
    }

    // What the user starts on the canvas while the export waits: a text
    // being typed is committed and goes out with the shot; a shape still
    // under the mouse is no annotation and stays out of it.
    void exportTakesNoHalfDrawnShape_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("copy");
        QTest::newRow("arrow being drawn, save") << "Arrow" << false;
        QTest::newRow("square being drawn, copy") << "Square" << true;
        QTest::newRow("text being typed, copy") << "Text" << true;
    }

    // The scan finds nothing, so only what is started on the canvas can change the export.
    void exportTakesNoHalfDrawnShape()
    {
        QFETCH(QString, tool);
        QFETCH(bool, copy);
        AutoBlurOn blur(SensitiveKind::Email);
        GatedScan scan(QList<SensitiveHit>{});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.png"));
        std::unique_ptr<AnnotateWindow> window(new AnnotateWindow(makeShot(), session.get(), cloud.get()));
        A::redaction(window.get())->setScanner(scan.scanner());
        window->show();
        QVERIFY(scan.waitEntered());
        const QByteArray clear = CloudPngEncoder::encode(window->exportedImage(), nullptr);
        // While the export waits, the tool is chosen and the mouse pressed at (60, 60); text gets
        // typed, while a shape is dragged to (200, 150) and never released.
        scan.releaseWhenBusy(window.get(), [&] {
            QVERIFY(A::trigger(window.get(), tool));
            CanvasInput* input = A::input(window.get());
            input->press(QPointF(60, 60));
            if (tool == QLatin1String("Text"))
                A::text(window.get())->editingText()->setPlainText(QStringLiteral("typed while waiting"));
            else
                input->move(QPointF(200, 150));
        });
        QByteArray sent;
        if (copy) {
            // The bar is passed as the parent, with an app name and bundle identifier; the PNG
            // bytes are then read back from the clipboard.
            A::sharing(window.get())->copyExportedImageToClipboard(A::bar(window.get()), QStringLiteral("Claude"),
                                                                   QStringLiteral("com.anthropic.claudefordesktop"));
            sent = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png"));
        } else {
            ModalAnswerer modals;
            modals.chooseFile(path);
            A::sharing(window.get())->saveLocal();
            QVERIFY(!window->isVisible());
            sent = readAll(path);
        }
        QVERIFY(!sent.isEmpty());
        if (tool == QLatin1String("Text")) {
            // Typing is committed before the export: editing ends, one undo entry holds the text,
            // and the sent bytes match the final export.
            QVERIFY(!A::text(window.get())->editingText());
            QCOMPARE(A::undoStack(window.get())->count(), 1);
            QVERIFY(sent != clear);
            QCOMPARE(sent, CloudPngEncoder::encode(window->exportedImage(), nullptr));
        } else {
            // The unreleased shape leaves no undo entry, and the bytes equal the pre-scan
            // encoding, because an empty scan adds no boxes either.
            QCOMPARE(A::undoStack(window.get())->count(), 0);
            QCOMPARE(sent, clear);
        }
    }

    void cleanup()
    {
        // Running scans are awaited before the cloud is torn down, so no scan outlives the test
        // that started it.
        AutoRedaction::waitForScans(-1);
        tearDownCloud();
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output is included here; QTEST_MAIN runs
// each private slot as a test.
QTEST_MAIN(TestAnnotateShare)
#include "test_annotate_share.moc"
