/*
 * Tests LocalStore's settings accessors against a real QSettings file. The checks cover defaults
 * when nothing is stored, clamping and parsing of stored values, and how auto-install follows
 * onboarding unless it is set explicitly. They also cover what each accessor logs and how writes
 * behave on a nearly full disk or on one that reports no size. main sets the organisation and
 * application names so that QSettings() here resolves to the file LocalStore's values appear in,
 * and initTestCase checks that this file lies under XDG_CONFIG_HOME. Before each test, init()
 * clears and syncs that file and empties the shared log capture, so every test starts with no keys
 * and counts only its own log lines.
 */
#include "core/LocalStore.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Every log line since the last init().
std::unique_ptr<LogCapture> g_log;

// Counts matches rather than testing for membership, so a test can prove that a line was logged
// exactly once.
int countStartingWith(const QString& prefix)
{
    int n = 0;
    for (const QString& m : g_log->lines())
        n += m.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

class LocalStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void defaultsWithNoSettings();
    void textSizeClampedOnRead_data();
    void textSizeClampedOnRead();
    void textSizeClampedOnWrite_data();
    void textSizeClampedOnWrite();
    void storedValuesThatAreNotNumbersOrBools_data();
    void storedValuesThatAreNotNumbersOrBools();
    void onboardingAndAutoInstall();
    void storedAutoInstallWinsOverOnboarding();
    void hotkeySpecsStoredUnchanged();
    void screenRecordingRegisteredOnlyOnce();
    void pendingEmailNeverLogged();
    void switchesRoundTripAndReachTheFile();
    void settingsKeptWhenDiskHasOneBlockLeft_data();
    void settingsKeptWhenDiskHasOneBlockLeft();
    void settingsWrittenWhereDiskReportsNoSize();
    void tempCapturePaths();
    void tempCaptureFolderLeftOpenIsClosed();
};

void LocalStoreTest::initTestCase()
{
    // Sanity: the settings must live in this test's private config folder.
    QVERIFY(QSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    g_log = std::make_unique<LogCapture>();
}

void LocalStoreTest::cleanupTestCase()
{
    g_log.reset();
}

void LocalStoreTest::init()
{
    QSettings s;
    s.clear();
    // sync writes the cleared state to disk, so tests that read the file's raw bytes also start
    // from an empty file.
    s.sync();
    g_log->clear();
}

void LocalStoreTest::defaultsWithNoSettings()
{
    // Every reader must return its default here, including the two default hotkey specs and a text
    // size of 18.
    QCOMPARE(LocalStore::firstRunCompleted(), false);
    QCOMPARE(LocalStore::onboardingVersion(), 0);
    QCOMPARE(LocalStore::onboardingCompleted(), false);
    QCOMPARE(LocalStore::autoInstallAllowed(), false);
    QCOMPARE(LocalStore::screenRecordingRegistered(), false);
    QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("cmd+shift+2"));
    QCOMPARE(LocalStore::fullScreenHotkeySpec(), QStringLiteral("cmd+shift+6"));
    QCOMPARE(LocalStore::pendingSignInEmail(), QString());
    QCOMPARE(LocalStore::textSize(), 18);
    QCOMPARE(LocalStore::textOutline(), false);
    QCOMPARE(LocalStore::blurAutomatic(), false);
    QCOMPARE(LocalStore::blurAutoFaces(), false);
    QCOMPARE(LocalStore::blurAutoPhones(), false);
    QCOMPARE(LocalStore::blurAutoEmails(), false);
    QCOMPARE(LocalStore::blurAutoApiKeys(), false);
    // Reading never creates keys.
    QVERIFY(QSettings().allKeys().isEmpty());
    // With no key stored, autoInstallAllowed follows onboardingCompleted and logs which source it
    // used; the double space is part of the expected text.
    QVERIFY(g_log->lines().contains(QStringLiteral(
        "LocalStore: autoInstallAllowed= false  source=onboardingCompleted hasKey=false")));
}

void LocalStoreTest::textSizeClampedOnRead_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("read");
    // Stored values are clamped into 10..48 when read: 5 gives 10, and 100 gives 48.
    QTest::newRow("below range") << QVariant(5) << 10;
    QTest::newRow("lower bound") << QVariant(10) << 10;
    QTest::newRow("inside") << QVariant(30) << 30;
    QTest::newRow("upper bound") << QVariant(48) << 48;
    QTest::newRow("above range") << QVariant(100) << 48;
    QTest::newRow("negative") << QVariant(-7) << 10;
    // Numbers stored as text are converted before clamping, so "99" reads as 48.
    QTest::newRow("as text") << QVariant(QStringLiteral("24")) << 24;
    QTest::newRow("text above range") << QVariant(QStringLiteral("99")) << 48;
}

void LocalStoreTest::textSizeClampedOnRead()
{
    QFETCH(QVariant, stored);
    QFETCH(int, read);
    QSettings().setValue(QStringLiteral("textSize"), stored);
    QCOMPARE(LocalStore::textSize(), read);
    // Exactly one log line for this read, and it reports the clamped value rather than the stored
    // one.
    QCOMPARE(countStartingWith(QStringLiteral("LocalStore: textSize= %1").arg(read)), 1);
}

void LocalStoreTest::textSizeClampedOnWrite_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("stored");
    QTest::newRow("9") << 9 << 10;
    QTest::newRow("10") << 10 << 10;
    QTest::newRow("20") << 20 << 20;
    QTest::newRow("48") << 48 << 48;
    QTest::newRow("60") << 60 << 48;
    // The extremes of int still land on the bounds: INT_MIN stores 10 and INT_MAX stores 48.
    QTest::newRow("INT_MIN") << std::numeric_limits<int>::min() << 10;
    QTest::newRow("INT_MAX") << std::numeric_limits<int>::max() << 48;
}

void LocalStoreTest::textSizeClampedOnWrite()
{
    QFETCH(int, written);
    QFETCH(int, stored);
    LocalStore::setTextSize(written);
    // Read back through QSettings directly, bypassing the reader's clamp, to prove the clamp also
    // happens on write.
    QCOMPARE(QSettings().value(QStringLiteral("textSize")).toInt(), stored);
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: textSize set= %1").arg(stored)));
}

void LocalStoreTest::storedValuesThatAreNotNumbersOrBools_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("read");
    // Text that is not a number gives the default 18, not a clamped 10.
    QTest::newRow("textSize words") << "textSize" << QVariant(QStringLiteral("large")) << QVariant(18);
    QTest::newRow("textSize empty") << "textSize" << QVariant(QString()) << QVariant(18);
    QTest::newRow("textSize list") << "textSize" << QVariant(QStringList{"1", "2"}) << QVariant(18);
    // An unreadable onboardingVersion falls back to 0.
    QTest::newRow("onboardingVersion words") << "onboardingVersion" << QVariant(QStringLiteral("two")) << QVariant(0);
    QTest::newRow("onboardingVersion 2") << "onboardingVersion" << QVariant(2) << QVariant(2);
    // Booleans stored as "true", "false" or 1 read as those values; other text such as "maybe"
    // reads as false.
    QTest::newRow("bool as text true") << "blurAutomatic" << QVariant(QStringLiteral("true")) << QVariant(true);
    QTest::newRow("bool as text false") << "blurAutomatic" << QVariant(QStringLiteral("false")) << QVariant(false);
    QTest::newRow("bool as 1") << "blurAutomatic" << QVariant(1) << QVariant(true);
    QTest::newRow("bool garbage") << "blurAutomatic" << QVariant(QStringLiteral("maybe")) << QVariant(false);
}

void LocalStoreTest::storedValuesThatAreNotNumbersOrBools()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, read);
    QSettings().setValue(key, stored);
    if (key == QLatin1String("textSize"))
        QCOMPARE(LocalStore::textSize(), read.toInt());
    else if (key == QLatin1String("onboardingVersion"))
        QCOMPARE(LocalStore::onboardingVersion(), read.toInt());
    else
        QCOMPARE(LocalStore::blurAutomatic(), read.toBool());
}

void LocalStoreTest::onboardingAndAutoInstall()
{
    // A later version of the wizard still counts as completed.
    QSettings().setValue(QStringLiteral("onboardingVersion"), 2);
    QVERIFY(LocalStore::onboardingCompleted());
    QVERIFY(LocalStore::autoInstallAllowed()); // key absent: follows onboarding

    // init() is called directly so that the second half starts from an empty file and an empty
    // log.
    init();
    // Stores version 1 and also marks the first run completed, but it writes no autoInstallAllowed
    // key.
    LocalStore::setOnboardingCompleted();
    QCOMPARE(LocalStore::onboardingVersion(), 1);
    QVERIFY(LocalStore::firstRunCompleted());
    QVERIFY(LocalStore::autoInstallAllowed());
    QVERIFY(!QSettings().contains(QStringLiteral("autoInstallAllowed")));

    LocalStore::setAutoInstallAllowed(true);
    LocalStore::setHotkeySpec(QStringLiteral("alt+x"));
    // The log is cleared here so that the line checked next can only come from the reset.
    g_log->clear();
    // Sets the version to 0 and removes the autoInstallAllowed key, so the explicit true set just
    // before is forgotten.
    LocalStore::resetOnboarding();
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: onboardingVersion reset to 0 autoInstallAllowed removed")));
    QVERIFY(!LocalStore::onboardingCompleted());
    QVERIFY(!LocalStore::autoInstallAllowed()); // the stored true is gone
    // Reset leaves everything else alone.
    QVERIFY(LocalStore::firstRunCompleted());
    QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("alt+x"));
}

// A stored value beats the onboarding fallback in both directions: false after onboarding stays
// false, and true without onboarding stays true.
void LocalStoreTest::storedAutoInstallWinsOverOnboarding()
{
    LocalStore::setOnboardingCompleted();
    LocalStore::setAutoInstallAllowed(false);
    g_log->clear();
    QCOMPARE(LocalStore::autoInstallAllowed(), false);
    // The log says the value came from the key rather than from onboarding.
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: autoInstallAllowed= false  source=key")));

    LocalStore::resetOnboarding();
    LocalStore::setAutoInstallAllowed(true);
    QCOMPARE(LocalStore::autoInstallAllowed(), true); // also without onboarding
}

void LocalStoreTest::hotkeySpecsStoredUnchanged()
{
    // Setters store specs exactly as given, with no validation and no replacement by the default;
    // the log quotes the stored text.
    LocalStore::setHotkeySpec(QString());
    QCOMPARE(LocalStore::hotkeySpec(), QString()); // not replaced by the default
    LocalStore::setFullScreenHotkeySpec(QStringLiteral("Not A Spec++"));
    QCOMPARE(LocalStore::fullScreenHotkeySpec(), QStringLiteral("Not A Spec++"));
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: path hotkey \"\"")));
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: full screen hotkey \"Not A Spec++\"")));
}

void LocalStoreTest::screenRecordingRegisteredOnlyOnce()
{
    // The second call finds the flag already true and logs a different line, so each of the two
    // lines appears exactly once.
    LocalStore::setScreenRecordingRegistered();
    LocalStore::setScreenRecordingRegistered();
    QVERIFY(LocalStore::screenRecordingRegistered());
    QCOMPARE(countStartingWith(QStringLiteral("LocalStore: screenRecordingRegistered set")), 1);
    QCOMPARE(countStartingWith(QStringLiteral("LocalStore: screenRecordingRegistered already true")), 1);
}

void LocalStoreTest::pendingEmailNeverLogged()
{
    const QString email = QStringLiteral("someone.private@example.org");
    // The address is stored and read back, but the log only ever gives its length in characters.
    LocalStore::setPendingSignInEmail(email);
    QCOMPARE(LocalStore::pendingSignInEmail(), email);
    LocalStore::clearPendingSignInEmail();
    QCOMPARE(LocalStore::pendingSignInEmail(), QString());
    LocalStore::clearPendingSignInEmail(); // harmless when absent
    QVERIFY(!QSettings().contains(QStringLiteral("pendingSignInEmail")));

    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: pendingSignInEmail set chars= %1").arg(email.size())));
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: pendingSignInEmail chars= %1").arg(email.size())));
    // Any log line that contains part of the address fails the test, and the message names that
    // line.
    for (const QString& m : g_log->lines())
        QVERIFY2(!m.contains(QStringLiteral("someone")), qPrintable(m));
}

void LocalStoreTest::switchesRoundTripAndReachTheFile()
{
    LocalStore::setBlurAutomatic(true);
    LocalStore::setBlurAutoFaces(true);
    LocalStore::setBlurAutoPhones(false);
    LocalStore::setBlurAutoEmails(true);
    LocalStore::setBlurAutoApiKeys(true);
    LocalStore::setTextOutline(true);
    LocalStore::setTextSize(31);
    QVERIFY(LocalStore::blurAutomatic());
    QVERIFY(LocalStore::blurAutoFaces());
    QVERIFY(!LocalStore::blurAutoPhones());
    QVERIFY(LocalStore::blurAutoEmails());
    QVERIFY(LocalStore::blurAutoApiKeys());
    QVERIFY(LocalStore::textOutline());
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: blurAutoFaces set= true")));
    QVERIFY(g_log->lines().contains(QStringLiteral("LocalStore: blurAutoPhones= false")));

    // The syncing writers have reached the file: a fresh reader of the file
    // itself (as the next run would) sees them, as text.
    QSettings file(QSettings().fileName(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("blurAutoApiKeys")).toString(), QStringLiteral("true"));
    // 31 lies inside the range, so it is stored unchanged.
    QCOMPARE(file.value(QStringLiteral("textSize")).toString(), QStringLiteral("31"));
}

void LocalStoreTest::settingsKeptWhenDiskHasOneBlockLeft_data()
{
    QTest::addColumn<QString>("writer");
    // Each row names one writer, which runs after the disk has been filled; resetOnboarding covers
    // a write that removes a key as well as setting one.
    QTest::newRow("sign-out pending") << QStringLiteral("signOutPending");
    QTest::newRow("switch") << QStringLiteral("switch");
    QTest::newRow("hot key, written when let go") << QStringLiteral("hotkey");
    QTest::newRow("onboarding reset") << QStringLiteral("resetOnboarding");
}

// With one block left Qt's lock file fits but the new settings file does not,
// and Qt reports no error: the write is refused before it starts, so the next
// run still finds the finished wizard and the chosen hot key.
void LocalStoreTest::settingsKeptWhenDiskHasOneBlockLeft()
{
    // When FullDisk::folder() is empty, the row is handed to FullDisk::runRowInside and this run
    // returns; the checks below run only where a folder is set.
    if (FullDisk::folder().isEmpty()) {
        FullDisk::runRowInside();
        return;
    }
    QFETCH(QString, writer);
    const QString path = QSettings().fileName();
    // The settings file must lie inside the prepared folder, or filling that folder would not
    // affect its writes.
    QVERIFY(path.startsWith(FullDisk::folder()));
    LocalStore::setOnboardingCompleted();
    LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+9"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Known content is written first and kept as raw bytes, so the later comparison catches any
    // change at all.
    const QByteArray earlier = file.readAll();
    file.close();
    QVERIFY(earlier.contains("cmd+shift+9"));
    QVERIFY(FullDisk::fill(4096));

    if (writer == QLatin1String("signOutPending"))
        QVERIFY(!LocalStore::setSignOutPending(true));
    else if (writer == QLatin1String("switch"))
        LocalStore::setBlurAutomatic(true);
    else if (writer == QLatin1String("hotkey"))
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+4"));
    else
        LocalStore::resetOnboarding();

    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes must be identical, so no partial write reached the file.
    QCOMPARE(file.readAll(), earlier);
    QVERIFY(countStartingWith(QStringLiteral("LocalStore: settings not written, no room on disk")) > 0);
    // Only the settings file remains in its folder, so no lock file or temporary file was left
    // behind.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QFileInfo(path).fileName()}));
}

// ramfs and a tmpfs without a limit report no blocks and none free, yet take
// every write: such a disk is no full one, and the next run must find what
// was set.
void LocalStoreTest::settingsWrittenWhereDiskReportsNoSize()
{
    if (FullDisk::folder().isEmpty()) {
        // The same hand-off as above, with the NoSize kind of folder.
        FullDisk::runRowInside(FullDisk::Kind::NoSize);
        return;
    }
    const QString path = QSettings().fileName();
    QVERIFY(path.startsWith(FullDisk::folder()));
    // Confirms that the folder really reports no size, so the test cannot pass on an ordinary disk
    // by accident.
    QVERIFY(FullDisk::reportsNoSize());

    LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+9"));
    LocalStore::setBlurAutomatic(true);
    LocalStore::setTextSize(31);
    // The writer that returned false on the full disk must return true here.
    QVERIFY(LocalStore::setSignOutPending(true));
    LocalStore::setOnboardingCompleted();

    // No "not written" line of any kind may appear.
    QCOMPARE(countStartingWith(QStringLiteral("LocalStore: settings not written")), 0);
    // The file's own bytes, as the next run reads them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Checks the raw ini lines rather than values read through QSettings, so only what actually
    // reached the file counts.
    for (const char* expected :
         {"hotkeySpec=cmd+shift+9", "blurAutomatic=true", "textSize=31", "signOutPending=true", "onboardingVersion=1"})
        QVERIFY2(bytes.contains(expected), expected);
}

void LocalStoreTest::tempCapturePaths()
{
    // The path must end in .png and sit in an existing folder with the checked name, which grants
    // group and others neither read nor write.
    const QString path = LocalStore::tempCapturePath();
    QVERIFY(path.endsWith(QStringLiteral(".png")));
    const QFileInfo dir(QFileInfo(path).path());
    QCOMPARE(dir.fileName(), QStringLiteral("tavrinel"));
    QVERIFY(dir.isDir());
    QCOMPARE(dir.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());
    // Each call gives a fresh path.
    QVERIFY(path != LocalStore::tempCapturePath());

    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // After the file is removed, removing the same path again must warn, and ignoreMessage
    // requires that warning; an empty path is expected to log nothing.
    LocalStore::removeTempCapture(path);
    QVERIFY(!QFile::exists(path));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("LocalStore: could not remove temp"));
    LocalStore::removeTempCapture(path);
    LocalStore::removeTempCapture(QString()); // nothing, no message
}

void LocalStoreTest::tempCaptureFolderLeftOpenIsClosed()
{
    // The folder is remade: only in the test's own temporary folder.
    if (qEnvironmentVariableIsEmpty("TMPDIR"))
        QSKIP("needs the private TMPDIR that run-isolated gives");
    // The folder is created beforehand with read and enter rights for group and others;
    // tempCapturePath must reuse it and take those rights away.
    const QString dir = QDir::tempPath() + QStringLiteral("/tavrinel");
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString path = LocalStore::tempCapturePath();
    QVERIFY(path.startsWith(dir + QLatin1Char('/')));
    QCOMPARE(QFileInfo(dir).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // These names decide the file that QSettings() opens in the tests above.
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
    LocalStoreTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_localstore.moc"
