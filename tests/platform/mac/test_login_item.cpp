/*
 * Tests the login item on an XDG desktop. Enabling writes an autostart desktop entry under this
 * test's XDG_CONFIG_HOME, and disabling deletes it. Quoting is checked both ways:
 * DesktopEntry::execArgument builds the Exec value, and programFromExecValue reads the program
 * back after unescapeEntryValue. status() classifies the file on disk. The rows expect 0 for no
 * entry or a hidden one, 1 for an enabled entry for this program, and 2 for one switched off by
 * the desktop. They expect 3 where Exec is absent from the [Desktop Entry] group or names another
 * or missing program. Failed writes on a full disk or a blocked folder must report
 * LOGIN_ITEM_FAILED and leave any earlier entry as it was.
 */
#include "platform/mac/MacLoginItem.h"
#include "support/TimeLimits.h"

#include "platform/linux/DesktopEntry.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"

#include <QtTest>

// The autostart entry lives in this test's own XDG_CONFIG_HOME.
class TestLoginItem : public QObject {
    Q_OBJECT
private:
    // Holds the awkward program and the launch marker, and is removed when the test object goes.
    QTemporaryDir temp;
    // A shell script whose path needs every kind of quoting; setProgramPath makes it the program
    // the entry starts.
    QString awkwardProgram;
    // The file the script writes its own $0 into, showing which path the desktop launched.
    QString marker;

    void writeEntry(const QByteArray& contents)
    {
        // The autostart folder is created first, because a fresh XDG_CONFIG_HOME has none.
        QDir().mkpath(QFileInfo(MacLoginItem::autostartEntryPath()).absolutePath());
        QFile f(MacLoginItem::autostartEntryPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        // Keeps the tests out of the real user's autostart folder.
        QVERIFY(MacLoginItem::autostartEntryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        // A program in a folder whose name needs every kind of quoting.
        const QString dir = temp.filePath(QStringLiteral("My \"Apps\" $HOME `x` back\\slash 'q'/Tavrinel/bin"));
        QVERIFY(QDir().mkpath(dir));
        awkwardProgram = dir + QStringLiteral("/tavrinel run");
        marker = temp.filePath(QStringLiteral("launched"));
        QFile script(awkwardProgram);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records $0, the path it was started as, in the file named by TAV_MARKER.
        script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$TAV_MARKER\"\n");
        script.close();
        // Owner-only permissions, including execute, so that gio can start the script.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void init()
    {
        // Every test starts with no entry and with the awkward program as the one the entry should
        // start.
        MacLoginItem::setProgramPath(awkwardProgram);
        QFile::remove(MacLoginItem::autostartEntryPath());
    }

    void cleanupTestCase() { MacLoginItem::setProgramPath(QString()); }

    void execLineRoundTrip_data()
    {
        // The Exec value as it stands in the file: quoted where the format
        // reserves a character, then escaped as a string value.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringLiteral("/opt/Tavrinel/bin/tavrinel") << QStringLiteral("/opt/Tavrinel/bin/tavrinel");
        // A space forces double quotes around the whole path.
        QTest::newRow("space") << QStringLiteral("/a b/x") << QStringLiteral("\"/a b/x\"");
        // Inside quotes a double quote gets a backslash, and the string-value escape doubles that
        // backslash, so one quote becomes three characters in the file.
        QTest::newRow("double quote") << QStringLiteral("/a\"b") << QStringLiteral("\"/a\\\\\"b\"");
        // Dollar and backtick are reserved, so they force quotes and get the same doubled
        // backslash.
        QTest::newRow("dollar and backtick") << QStringLiteral("/$x`y`") << QStringLiteral("\"/\\\\$x\\\\`y\\\\`\"");
        // One backslash becomes four: doubled inside the quotes, then doubled again as a string
        // value.
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
        // Percent starts field codes, so a literal one is written as %% and needs no quotes.
        QTest::newRow("percent") << QStringLiteral("/100%u") << QStringLiteral("/100%%u");
        // A single quote forces quotes but gets no backslash.
        QTest::newRow("single quote") << QStringLiteral("/it's") << QStringLiteral("\"/it's\"");
        // Non-ASCII letters pass through unchanged.
        QTest::newRow("unicode") << QStringLiteral("/Bilder/Grüße") << QStringLiteral("/Bilder/Grüße");
        // Newline and tab force quotes and are written as the \n and \t string escapes.
        QTest::newRow("newline and tab") << QStringLiteral("/line\nbreak\tx") << QStringLiteral("\"/line\\nbreak\\tx\"");
    }
    void execLineRoundTrip()
    {
        QFETCH(QString, program);
        QFETCH(QString, line);
        QCOMPARE(DesktopEntry::execArgument(program), line);
        // The inverse: unescapeEntryValue removes the string-value layer, then
        // programFromExecValue strips the quoting.
        QCOMPARE(MacLoginItem::programFromExecValue(MacLoginItem::unescapeEntryValue(line)), program);
    }

    void execValuesThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("program");
        // Each unreadable value gives an empty program.
        QTest::newRow("unterminated") << QStringLiteral("\"/a b") << QString();
        QTest::newRow("field code in program") << QStringLiteral("/usr/bin/x%f") << QString();
        // An unquoted reserved character makes the value unreadable.
        QTest::newRow("unquoted dollar") << QStringLiteral("/a$b") << QString();
        QTest::newRow("bad escape in quotes") << QStringLiteral("\"/a\\qb\"") << QString();
        QTest::newRow("empty") << QString() << QString();
        // Arguments after the program, quoted or not, are dropped and only the program is
        // returned.
        QTest::newRow("unquoted with argument") << QStringLiteral("/usr/bin/x %u") << QStringLiteral("/usr/bin/x");
        QTest::newRow("quoted with argument") << QStringLiteral("\"/a b/x\" --flag") << QStringLiteral("/a b/x");
    }
    void execValuesThatCannotBeRead()
    {
        QFETCH(QString, exec);
        QFETCH(QString, program);
        QCOMPARE(MacLoginItem::programFromExecValue(exec), program);
    }

    void roundTripWithAwkwardPath()
    {
        LogCapture log;
        // init removed any entry, so the status starts at 0.
        QCOMPARE(MacLoginItem::status(), 0);
        QVERIFY(!MacLoginItem::isEnabled());
        // Two blanks separate the logged fields.
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: status= 0  enabled= false")));

        QString error;
        QVERIFY(MacLoginItem::setEnabled(true, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: register ok= true")));
        QCOMPARE(MacLoginItem::status(), 1);
        QVERIFY(MacLoginItem::isEnabled());

        // The desktop's own parser starts exactly this program from the entry.
        // (GLib checks the program before expanding "%%", so a path with a
        // percent sign is left out here; the quoting table covers it.)
        if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
            QProcess gio;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TAV_MARKER"), marker);
            gio.setProcessEnvironment(env);
            gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), MacLoginItem::autostartEntryPath()});
            QVERIFY(gio.waitForFinished(kHangLimitMs));
            QVERIFY2(gio.exitCode() == 0, gio.readAllStandardError().constData());
            // gio may return before the launched script has written its path, so the marker is
            // polled until it is not empty.
            QTRY_VERIFY(QFileInfo(marker).size() > 0);
            QFile launched(marker);
            QVERIFY(launched.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(launched.readAll()), awkwardProgram);
        }

        // Rewriting leaves one entry, enabled.
        QVERIFY(MacLoginItem::setEnabled(true, &error));
        QCOMPARE(MacLoginItem::status(), 1);

        QVERIFY(MacLoginItem::setEnabled(false, &error));
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: unregister ok= true")));
        // Disabling deletes the file rather than marking the entry hidden.
        QVERIFY(!QFileInfo::exists(MacLoginItem::autostartEntryPath()));
        QCOMPARE(MacLoginItem::status(), 0);
        // Turning off what is off is no failure.
        QVERIFY(MacLoginItem::setEnabled(false, &error));
        QVERIFY(error.isEmpty());
    }

    void statusOfForeignOrSwitchedOffEntries_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("status");
        // Built with execArgument, so these rows name the awkward program.
        const QByteArray exec = "Exec=" + DesktopEntry::execArgument(awkwardProgram).toUtf8() + "\n";
        QTest::newRow("switched off in the desktop") << ("[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n") << 2;
        // Hidden=true reads as no entry, status 0, even though the file exists.
        QTest::newRow("hidden counts as deleted") << ("[Desktop Entry]\n" + exec + "Hidden=true\n") << 0;
        QTest::newRow("another program") << QByteArray("[Desktop Entry]\nExec=/usr/bin/true\n") << 3;
        // A quoted program path that does not exist is treated like another program.
        QTest::newRow("program gone") << QByteArray("[Desktop Entry]\nExec=\"/nonexistent/tavrinel\"\n") << 3;
        // Exec counts only in the [Desktop Entry] group.
        QTest::newRow("exec in another group") << ("[Other]\n" + exec + "[Desktop Entry]\nType=Application\n") << 3;
        // Comment lines and blanks around = are accepted.
        QTest::newRow("spaces around equals, comments") << ("# note\n[Desktop Entry]\nType = Application\n" + QByteArray(exec).replace("Exec=", "Exec = ")) << 1;
    }
    void statusOfForeignOrSwitchedOffEntries()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, status);
        writeEntry(contents);
        QCOMPARE(MacLoginItem::status(), status);
        QCOMPARE(MacLoginItem::isEnabled(), status == 1);
        // Turning it on replaces whatever was there with an enabled entry.
        QVERIFY(MacLoginItem::setEnabled(true, nullptr));
        QCOMPARE(MacLoginItem::status(), 1);
    }

    void ensureEnabled()
    {
        LogCapture log;
        QString error;
        // ensureEnabled writes the entry when it is missing and logs that as the default.
        QVERIFY(MacLoginItem::ensureEnabled(&error));
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: register default on")));
        QCOMPARE(MacLoginItem::status(), 1);
        log.clear();
        // A second call sees status 1 and writes nothing.
        QVERIFY(MacLoginItem::ensureEnabled(&error));
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: already enabled")));
        QVERIFY(!log.contains(QStringLiteral("MacLoginItem: register ok=")));
    }

    // The earlier entry is what starts the program at login: a write that
    // cannot complete leaves it as it was.
    void enablingOnFullDiskKeepsEarlierEntry_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<int>("earlierStatus");
        const QByteArray exec = "Exec=" + DesktopEntry::execArgument(awkwardProgram).toUtf8() + "\n";
        QTest::newRow("switched off") << ("[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n")
                                      << 2;
        QTest::newRow("the program before it moved")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Tavrinel\nExec=/opt/old/tavrinel\n") << 3;
    }
    void enablingOnFullDiskKeepsEarlierEntry()
    {
        // Where FullDisk::folder() is empty, this pass hands the row to runRowInside and checks
        // nothing itself.
        if (FullDisk::folder().isEmpty()) {
            FullDisk::runRowInside();
            return;
        }
        QFETCH(QByteArray, earlier);
        QFETCH(int, earlierStatus);
        // The entry must lie inside the filled folder for the write to fail.
        QVERIFY(MacLoginItem::autostartEntryPath().startsWith(FullDisk::folder()));
        writeEntry(earlier);
        QCOMPARE(MacLoginItem::status(), earlierStatus);
        // The disk is filled only after the earlier entry is written, so that entry is complete.
        QVERIFY(FullDisk::fill());

        QString error;
        QVERIFY(!MacLoginItem::setEnabled(true, &error));
        QCOMPARE(error, QStringLiteral("LOGIN_ITEM_FAILED"));
        QFile entry(MacLoginItem::autostartEntryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The earlier entry is still there byte for byte, not truncated or partly replaced.
        QCOMPARE(entry.readAll(), earlier);
        QCOMPARE(MacLoginItem::status(), earlierStatus);
        // No temporary file is left beside the entry after the failed write.
        QCOMPARE(QDir(QFileInfo(entry).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("tavrinel.desktop")}));
    }

    void unwritableFolderGivesLoginItemFailed()
    {
        const QString autostart = QFileInfo(MacLoginItem::autostartEntryPath()).absolutePath();
        QDir(autostart).removeRecursively();
        // A plain file where the folder should be makes creating the entry impossible.
        QFile blocker(autostart);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        LogCapture log;
        QString error;
        QVERIFY(!MacLoginItem::setEnabled(true, &error));
        QCOMPARE(error, QStringLiteral("LOGIN_ITEM_FAILED"));
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: failed on= true  error=")));
        // The call fails the same way with a null error pointer, so the pointer is optional.
        QVERIFY(!MacLoginItem::setEnabled(true, nullptr));
        // No entry was written, so the status is 0.
        QCOMPARE(MacLoginItem::status(), 0);
        // The blocker is a file, so remove can delete it.
        QVERIFY(QFile::remove(autostart));

        // An entry that cannot be removed (a folder in its place) fails too.
        QVERIFY(QDir().mkpath(MacLoginItem::autostartEntryPath() + QStringLiteral("/child")));
        error.clear();
        QVERIFY(!MacLoginItem::setEnabled(false, &error));
        QCOMPARE(error, QStringLiteral("LOGIN_ITEM_FAILED"));
        QVERIFY(log.contains(QStringLiteral("MacLoginItem: unregister ok= false")));
        // A folder at the entry path does not count as enabled.
        QVERIFY(!MacLoginItem::isEnabled());
        // Removes the whole autostart folder, together with the folder blocking the entry, so
        // later tests start without it.
        QVERIFY(QDir(autostart).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "test_login_item.moc"
