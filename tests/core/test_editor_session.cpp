/*
 * Exercises LocalStore's editor-session storage: a JSON description, a shot image and named PNG
 * assets kept in a session folder, plus a boolean editorSession entry in the application settings.
 * Tests build fixed sessions A and B, write and read them through small wrappers, and check the
 * folder contents, the settings entry and that each refused or failed write leaves the older
 * session readable. LocalStoreSessionTesting chooses between the atomic-exchange and move-aside
 * replacement paths and installs a hook called at each named write step. The crash test relaunches
 * this binary in a child mode that kills itself at one step, and the disk tests run their rows
 * inside a small or sizeless file system through FullDisk.
 */
#include "core/LocalStore.h"
#include "core/LocalStoreSessionTesting.h"
#include "support/FullDisk.h"
#include "support/ImagePlugins.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// Marker argument that makes main run the writer child and not the test runner.
const char kChildMode[] = "--session-writer-child";
// Exit code the child returns only if its hook never fired; the parent takes it to mean the step
// does not occur on this file system and skips the row.
constexpr int kStepNeverReached = 42;

// Holds the three parts passed to writeEditorSession so tests can build, write and compare whole
// sessions.
struct Session {
    QJsonObject json;
    QImage shot;
    QHash<QString, QImage> assets;
};

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// Session A has two assets and session B one, all with different names, so reading B after it
// replaced A shows whether any of A's assets survived.
Session sessionA()
{
    return {QJsonObject{{"name", "a"}, {"items", QJsonArray{1, 2}}},
            solid(40, 30, Qt::red),
            {{"blur-1.png", solid(8, 8, Qt::green)}, {"blur-2.png", solid(9, 9, Qt::yellow)}}};
}

Session sessionB()
{
    return {QJsonObject{{"name", "b"}},
            solid(50, 20, Qt::blue),
            {{"photo-1.png", solid(12, 6, Qt::cyan)}}};
}

// Both sides are converted to ARGB32 first, so an image read back in another pixel format is still
// compared by its pixels.
bool sameImage(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// Assets are compared by count and then key by key, so an extra, missing or renamed asset makes
// the sessions differ.
bool sameSession(const Session& got, const Session& want)
{
    if (got.json != want.json || !sameImage(got.shot, want.shot) || got.assets.size() != want.assets.size())
        return false;
    for (auto it = want.assets.constBegin(); it != want.assets.constEnd(); ++it) {
        if (!got.assets.contains(it.key()) || !sameImage(got.assets.value(it.key()), it.value()))
            return false;
    }
    return true;
}

bool write(const Session& s, QString* error = nullptr)
{
    return LocalStore::writeEditorSession(s.json, s.shot, s.assets, error);
}

bool read(Session* s, QString* error = nullptr)
{
    return LocalStore::readEditorSession(&s->json, &s->shot, &s->assets, error);
}

// Parent folder of the session and staging folders; cleanup deletes it whole between tests.
QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

// Folder a write fills before it replaces the session folder; tests require it gone after every
// refused or failed write.
QString stagingDir()
{
    return configDir() + "/editor-session-writing";
}

// Reads the editorSession settings entry, taking a missing entry as false.
bool flagged()
{
    QSettings s;
    return s.value("editorSession", false).toBool();
}

// Leftovers that a finished write or clear must not leave.
bool onlySessionFolder()
{
    // Exactly one subfolder, editor-session, may remain; a leftover staging or moved-aside folder
    // fails the check.
    const QStringList entries = QDir(configDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return entries == QStringList{"editor-session"};
}

void setNames()
{
    // These names decide where QStandardPaths and QSettings point, so parent and child must set
    // the same ones to share one session and flag.
    QCoreApplication::setOrganizationName("Tavrinel");
    QCoreApplication::setApplicationName("test_editor_session");
}

// Child process: writes session B and kills itself hard at the named step.
int runWriterChild(const QString& stepName, bool exchange)
{
    LocalStoreSessionTesting::setAtomicExchangeEnabled(exchange);
    LocalStoreSessionTesting::setStepHook([stepName](const QString& s) {
        if (s == stepName)
            ::kill(::getpid(), SIGKILL);
    });
    // If the hook never fires, write runs to completion and the child returns kStepNeverReached.
    write(sessionB());
    return kStepNeverReached;
}

} // namespace

class EditorSessionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void roundTripWithAssets();
    void secondWriteReplacesFirst_data();
    void secondWriteReplacesFirst();
    void refusedWriteKeepsOlderSession_data();
    void refusedWriteKeepsOlderSession();
    void stagingPathIsAFile();
    void flagNeedsShotFile();
    void readFailures_data();
    void readFailures();
    void clearWithoutSession();
    void unstoredFlagFailsTheWrite_data();
    void unstoredFlagFailsTheWrite();
    void flagOnNearlyFullDiskFailsTheWrite();
    void storedWhereDiskReportsNoSize();
    void killedWriterLeavesWholeSession_data();
    void killedWriterLeavesWholeSession();
};

void EditorSessionTest::init()
{
    // Each test starts with exchange enabled, no hook and no stored session.
    LocalStoreSessionTesting::setAtomicExchangeEnabled(true);
    LocalStoreSessionTesting::setStepHook({});
    LocalStore::clearEditorSession();
}

void EditorSessionTest::cleanup()
{
    LocalStore::clearEditorSession();
    // Deleting the whole config folder also removes any staging file or folder a test left behind.
    QDir(configDir()).removeRecursively();
}

void EditorSessionTest::roundTripWithAssets()
{
    QVERIFY(!LocalStore::hasEditorSession());
    QString error;
    QVERIFY(write(sessionA(), &error));
    QVERIFY(error.isEmpty());
    QVERIFY(flagged());
    QVERIFY(LocalStore::hasEditorSession());
    QVERIFY(onlySessionFolder());

    QFile json(LocalStore::editorSessionDir() + "/session.json");
    QVERIFY(json.open(QIODevice::ReadOnly));
    // session.json must hold the compact JSON of the description.
    QCOMPARE(json.readAll(), QJsonDocument(sessionA().json).toJson(QJsonDocument::Compact));

    Session got;
    QVERIFY(read(&got, &error));
    QVERIFY(sameSession(got, sessionA()));
    // Written and read as PNG without asking every image plugin first.
    QVERIFY(!imagePluginsLoaded());

    // Clearing must drop both the settings entry and the session folder.
    LocalStore::clearEditorSession();
    QVERIFY(!flagged());
    QVERIFY(!QFileInfo::exists(LocalStore::editorSessionDir()));
    QVERIFY(!LocalStore::hasEditorSession());
}

void EditorSessionTest::secondWriteReplacesFirst_data()
{
    QTest::addColumn<bool>("exchange");
    QTest::newRow("atomic exchange") << true;
    QTest::newRow("move aside") << false;
}

// Replaces A with B under both strategies; the move-aside path must pass its old-moved-aside step,
// and no moved-aside folder may remain.
void EditorSessionTest::secondWriteReplacesFirst()
{
    QFETCH(bool, exchange);
    LocalStoreSessionTesting::setAtomicExchangeEnabled(exchange);
    QStringList steps;
    LocalStoreSessionTesting::setStepHook([&steps](const QString& s) { steps << s; });
    QVERIFY(write(sessionA()));
    // Steps of the first write are dropped so only the replacing write's steps are checked.
    steps.clear();
    QVERIFY(write(sessionB()));
    QVERIFY(onlySessionFolder());
    if (!exchange)
        QVERIFY(steps.contains("old-moved-aside"));

    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionB()));  // none of the first session's assets
    QVERIFY(LocalStore::hasEditorSession());
}

// Each row adds one bad entry to session B: a null shot or asset image, a name with a path
// separator or leading dot, a non-png or upper-case extension, or one of the two reserved file
// names.
void EditorSessionTest::refusedWriteKeepsOlderSession_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("nullShot");
    QTest::addColumn<bool>("nullAsset");
    QTest::newRow("null shot") << "blur-1.png" << true << false;
    QTest::newRow("slash") << "sub/blur-1.png" << false << false;
    QTest::newRow("backslash") << "sub\\blur-1.png" << false << false;
    QTest::newRow("parent") << "..png" << false << false;
    QTest::newRow("not png") << "blur-1.jpg" << false << false;
    QTest::newRow("upper-case extension") << "blur-1.PNG" << false << false;
    QTest::newRow("shot name") << "shot.png" << false << false;
    QTest::newRow("json name") << "session.json" << false << false;
    QTest::newRow("hidden") << ".blur.png" << false << false;
    QTest::newRow("extension only") << ".png" << false << false;
    QTest::newRow("null asset image") << "blur-1.png" << false << true;
}

void EditorSessionTest::refusedWriteKeepsOlderSession()
{
    QFETCH(QString, key);
    QFETCH(bool, nullShot);
    QFETCH(bool, nullAsset);
    QVERIFY(write(sessionA()));

    Session bad = sessionB();
    if (nullShot)
        bad.shot = QImage();
    bad.assets.insert(key, nullAsset ? QImage() : solid(4, 4, Qt::black));
    QString error;
    QVERIFY(!write(bad, &error));
    // The refusal must report UPDATE_PERSIST_FAILED, leave no staging folder, and keep A whole and
    // readable.
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));

    QVERIFY(!QFileInfo::exists(stagingDir()));
    QVERIFY(onlySessionFolder());
    QVERIFY(LocalStore::hasEditorSession());
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionA()));
}

// A plain file at the staging path stops the staging folder from being created; the write must
// fail with the mkpath warning and leave A intact.
void EditorSessionTest::stagingPathIsAFile()
{
    QVERIFY(write(sessionA()));
    QFile blocker(stagingDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^LocalStore: writeEditorSession mkpath failed"));
    QString error;
    QVERIFY(!write(sessionB(), &error));
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));
    QVERIFY(LocalStore::hasEditorSession());
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionA()));
    QFile::remove(stagingDir());
}

// With the flag still set but shot.png deleted, hasEditorSession must report no session, so the
// flag alone does not count.
void EditorSessionTest::flagNeedsShotFile()
{
    QVERIFY(write(sessionA()));
    QVERIFY(QFile::remove(LocalStore::editorSessionDir() + "/shot.png"));
    QVERIFY(flagged());
    QVERIFY(!LocalStore::hasEditorSession());
}

// Each row deletes or replaces one file of session A, with empty content meaning delete only. A
// shot that fails to decode counts as missing, and the asset warning gives the name's length:
// blur-1.png is 10 characters.
void EditorSessionTest::readFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");
    QTest::newRow("json array") << "session.json" << QByteArray("[1,2]") << "LocalStore: readEditorSession json not object";
    QTest::newRow("json garbage") << "session.json" << QByteArray("{not json") << "LocalStore: readEditorSession json not object";
    QTest::newRow("json missing") << "session.json" << QByteArray() << "LocalStore: readEditorSession missing json";
    QTest::newRow("shot missing") << "shot.png" << QByteArray() << "LocalStore: readEditorSession missing shot";
    QTest::newRow("shot unreadable") << "shot.png" << QByteArray("not a png") << "LocalStore: readEditorSession missing shot";
    QTest::newRow("asset unreadable") << "blur-1.png" << QByteArray("not a png") << "LocalStore: readEditorSession asset failed chars= 10";
}

void EditorSessionTest::readFailures()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QVERIFY(write(sessionA()));
    const QString path = LocalStore::editorSessionDir() + "/" + file;
    QFile::remove(path);
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    Session got;
    QString error;
    QVERIFY(!read(&got, &error));
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));

    error.clear();
    // The read must also fail with the same error when the JSON output pointer is null.
    QVERIFY(!LocalStore::readEditorSession(nullptr, &got.shot, &got.assets, &error));
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));
}

void EditorSessionTest::clearWithoutSession()
{
    // Clearing with nothing stored still logs its info message.
    QTest::ignoreMessage(QtInfoMsg, "LocalStore: editorSession cleared");
    LocalStore::clearEditorSession();
    QVERIFY(!LocalStore::hasEditorSession());
}

void EditorSessionTest::unstoredFlagFailsTheWrite_data()
{
    QTest::addColumn<bool>("older");
    QTest::addColumn<bool>("exchange");
    QTest::newRow("no older session") << false << true;
    QTest::newRow("older session, atomic exchange") << true << true;
    QTest::newRow("older session, move aside") << true << false;
}

// Without the flag on disk the session is not found after the relaunch, so
// the write must not count as done.
void EditorSessionTest::unstoredFlagFailsTheWrite()
{
    QFETCH(bool, older);
    QFETCH(bool, exchange);
    if (older)
        QVERIFY(write(sessionA()));
    // Set after A is written, so A always uses the exchange path that init enabled.
    LocalStoreSessionTesting::setAtomicExchangeEnabled(exchange);
    // A folder where the settings file belongs: no user, root included, can write it.
    const QString settingsFile = QSettings().fileName();
    QFile::remove(settingsFile);
    // mkpath puts a directory at the settings file's path, so the settings file cannot be written.
    QVERIFY(QDir().mkpath(settingsFile));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^LocalStore: writeEditorSession flag not stored"));
    QString error;
    const bool written = write(sessionB(), &error);
    // The blocking directory is removed before the checks because a failing QVERIFY returns at
    // once and would leave it for later tests.
    QVERIFY(QDir(settingsFile).removeRecursively());
    QVERIFY(!written);
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));
    QVERIFY(!QFileInfo::exists(stagingDir()));
    // With no older session a failed flag must leave no session folder at all; with one, A must
    // remain the only folder and stay readable.
    if (!older) {
        QVERIFY(!QFileInfo::exists(LocalStore::editorSessionDir()));
        return;
    }
    QVERIFY(onlySessionFolder());
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionA()));
}

// The session's files fit, and then only one block is left: Qt would leave
// the settings file empty and report no error, so the flag and everything
// else in the settings would be gone after the relaunch.
void EditorSessionTest::flagOnNearlyFullDiskFailsTheWrite()
{
    // With no FullDisk folder set, the test hands the row to FullDisk::runRowInside and returns;
    // the checks below run only when a FullDisk folder is set.
    if (FullDisk::folder().isEmpty()) {
        FullDisk::runRowInside();
        return;
    }
    // The config folder must lie inside that file system for the fill to affect the writes.
    QVERIFY(configDir().startsWith(FullDisk::folder()));
    QVERIFY(write(sessionA()));
    QFile settings(QSettings().fileName());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The settings file's bytes are kept so the failed write can be shown to leave them unchanged.
    const QByteArray earlier = settings.readAll();
    settings.close();
    QVERIFY(earlier.contains("editorSession"));
    // Session B's shot, asset and description take a block each.
    QVERIFY(FullDisk::fill(4 * 4096));

    QString error;
    QVERIFY(!write(sessionB(), &error));
    QCOMPARE(error, QString("UPDATE_PERSIST_FAILED"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The file must still hold A's entries, not an emptied file.
    QCOMPARE(settings.readAll(), earlier);
    QVERIFY(onlySessionFolder());
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionA()));
}

// ramfs and a tmpfs without a limit report no blocks and none free, yet take
// every write: the session an update's relaunch needs is stored there.
void EditorSessionTest::storedWhereDiskReportsNoSize()
{
    // Same hand-off as the nearly-full test, for a file system of the NoSize kind.
    if (FullDisk::folder().isEmpty()) {
        FullDisk::runRowInside(FullDisk::Kind::NoSize);
        return;
    }
    QVERIFY(configDir().startsWith(FullDisk::folder()));
    // The file system must report no size, so the write must not take zero free blocks as a full
    // disk.
    QVERIFY(FullDisk::reportsNoSize());
    QString error;
    QVERIFY2(write(sessionA(), &error), qPrintable(error));
    QVERIFY(flagged());
    QFile settings(QSettings().fileName());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The entry must reach the settings file itself, not only QSettings' memory.
    QVERIFY(settings.readAll().contains("editorSession=true"));
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionA()));
}

// Rows pair each named write step with a strategy and say whether B or A must be read after the
// kill. A kill before the folders are swapped leaves A, as does a move-aside kill right after A
// was moved aside; a kill after exchanged, renamed or flagged leaves B.
void EditorSessionTest::killedWriterLeavesWholeSession_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("exchange");
    QTest::addColumn<bool>("expectNew");
    const QStringList common = {"staging-ready", "shot-written", "asset-written", "json-written"};
    for (bool exchange : {true, false}) {
        const char* mode = exchange ? "exchange" : "aside";
        for (const QString& s : common)
            QTest::newRow(qPrintable(QString("%1 %2").arg(mode, s))) << s << exchange << false;
        if (exchange) {
            QTest::newRow("exchange exchanged") << "exchanged" << true << true;
        } else {
            QTest::newRow("aside old-moved-aside") << "old-moved-aside" << false << false;
            QTest::newRow("aside renamed") << "renamed" << false << true;
        }
        QTest::newRow(qPrintable(QString("%1 flagged").arg(mode))) << "flagged" << exchange << true;
    }
}

void EditorSessionTest::killedWriterLeavesWholeSession()
{
    QFETCH(QString, step);
    QFETCH(bool, exchange);
    QFETCH(bool, expectNew);
    QVERIFY(write(sessionA()));

    QProcess child;
    // The child gets the step name and "1" or "0" for the exchange mode.
    child.start(QCoreApplication::applicationFilePath(),
                {kChildMode, step, exchange ? "1" : "0"});
    QVERIFY(child.waitForFinished(kHangLimitMs));
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == kStepNeverReached)
        QSKIP("this file system cannot exchange two folders in one step");
    // Any other finish must be the SIGKILL crash.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // Sharing settings and folders with the child, the parent must find one complete session, A or
    // B depending on the row.
    QVERIFY(LocalStore::hasEditorSession());
    Session got;
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, expectNew ? sessionB() : sessionA()));

    // The next write starts clean from whatever was left.
    QVERIFY(write(sessionB()));
    QVERIFY(onlySessionFolder());
    QVERIFY(read(&got));
    QVERIFY(sameSession(got, sessionB()));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Names are set before the child check so the child uses the same settings and config folder
    // as the tests.
    setNames();
    if (argc >= 4 && std::strcmp(argv[1], kChildMode) == 0)
        return runWriterChild(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "1") == 0);
    EditorSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_editor_session.moc"
