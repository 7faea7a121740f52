#include "update/SparkleUpdater.h"

#include "annotate/AnnotateWindow.h"
#include "core/LocalStore.h"
#include "support/LogCapture.h"

#include <QtTest>
#include <QImage>
#include <QJsonObject>

class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    // The test binary's folder has no Info.plist, so it carries no update key.
    // The configured feed address is logged without its credentials.
    void startWithoutKeyRunsWithoutUpdates()
    {
        qputenv("TAVRINEL_SPARKLE_FEED", "https://user:PASSWORD1@feed.test/appcast.xml?token=TOKEN2#FRAGMENT3");
        const auto unset = qScopeGuard([] { qunsetenv("TAVRINEL_SPARKLE_FEED"); });
        LogCapture log;
        QVERIFY(!SparkleUpdater::instance());
        SparkleUpdater::start();
        SparkleUpdater* updater = SparkleUpdater::instance();
        QVERIFY(updater);
        QVERIFY(!updater->isRunning());
        QVERIFY(log.contains(
            QStringLiteral("SparkleUpdater: SUPublicEDKey length= 0  feed= \"https://feed.test/appcast.xml\"")));
        const QString all = log.lines().join(QLatin1Char('\n'));
        for (const char* secret : {"PASSWORD1", "TOKEN2", "FRAGMENT3"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: empty SUPublicEDKey, no user-visible update")));

        SparkleUpdater::start();
        QCOMPARE(SparkleUpdater::instance(), updater);
        QCOMPARE(log.count(QStringLiteral("SparkleUpdater: start already called")), 1);

        // Nothing to install: Update finds no updater.
        updater->retryPendingInstall();
        updater->applicationBecameActive();
        updater->persistBeforeQuit();
        updater->userChoseUpdate();
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: requestSparkleInstall missing updater")));
        QVERIFY(!updater->isDownloadInFlight());
    }

    void captureFlagActsOnChangeOnly()
    {
        LogCapture log;
        SparkleUpdater::start();
        SparkleUpdater* updater = SparkleUpdater::instance();
        updater->setCaptureInProgress(true);
        updater->setCaptureInProgress(true);
        updater->setCaptureInProgress(false);
        QCOMPARE(log.count(QStringLiteral("SparkleUpdater: captureInProgress= true")), 1);
        QCOMPARE(log.count(QStringLiteral("SparkleUpdater: captureInProgress= false")), 1);
    }

    // A saved session is dropped only while its editor is still open.
    void editorAttachAndCloseDecideWhatPersistKeeps()
    {
        SparkleUpdater::start();
        SparkleUpdater* updater = SparkleUpdater::instance();
        QImage shot(8, 8, QImage::Format_ARGB32);
        shot.fill(Qt::red);
        AnnotateWindow firstEditor(shot, nullptr, nullptr);
        AnnotateWindow secondEditor(shot, nullptr, nullptr);
        AnnotateWindow* first = &firstEditor;
        AnnotateWindow* second = &secondEditor;

        LogCapture log;
        updater->attachEditor(first);
        QVERIFY(LocalStore::writeEditorSession(QJsonObject{{QStringLiteral("v"), 1}}, shot, {}));
        updater->clearPersistIfEditorOpen();
        QVERIFY(!LocalStore::hasEditorSession());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: cleared persist because editor is still open")));

        updater->editorWillClose(second); // not the attached one
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: editorWillClose ignored, not attached")));
        updater->editorWillClose(first);
        QVERIFY(LocalStore::writeEditorSession(QJsonObject{{QStringLiteral("v"), 1}}, shot, {}));
        updater->clearPersistIfEditorOpen();
        QVERIFY(LocalStore::hasEditorSession());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: keep persist, editor closed")));
        LocalStore::clearEditorSession();

        // An attached editor that is gone without closing counts as closed.
        {
            AnnotateWindow shortLived(shot, nullptr, nullptr);
            updater->attachEditor(&shortLived);
        }
        QVERIFY(LocalStore::writeEditorSession(QJsonObject{{QStringLiteral("v"), 1}}, shot, {}));
        updater->clearPersistIfEditorOpen();
        QVERIFY(LocalStore::hasEditorSession());
        LocalStore::clearEditorSession();
    }

    void autoInstallRule_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("expected");
        QTest::newRow("patch +3") << "1.4.2" << "1.4.5" << true << true;
        QTest::newRow("patch +2 is not enough") << "1.4.2" << "1.4.4" << true << false;
        QTest::newRow("minor step") << "1.4.2" << "1.5.0" << true << true;
        QTest::newRow("plain build numbers") << "41" << "42" << true << true;
        QTest::newRow("older build") << "1.5.0" << "1.4.2" << true << false;
        QTest::newRow("no host version") << "" << "2.0.0" << true << false;
        QTest::newRow("found without number") << "1.4.2" << "beta" << true << false;
        QTest::newRow("not allowed") << "1.4.2" << "1.5.0" << false << false;
    }

    void autoInstallRule()
    {
        QFETCH(QString, host);
        QFETCH(QString, found);
        QFETCH(bool, allowed);
        QFETCH(bool, expected);
        SparkleUpdater::start();
        LocalStore::setAutoInstallAllowed(allowed);
        QCOMPARE(SparkleUpdater::instance()->shouldAutoInstall(host, found), expected);
    }
};

QTEST_MAIN(TestUpdate)
#include "test_update.moc"
