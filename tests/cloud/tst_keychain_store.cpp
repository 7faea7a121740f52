/*
 * Tests KeychainStore against a live keyring: values of any bytes survive write, read and remove,
 * an overwrite keeps a single item, and values under the settings' "auth" group move into the
 * keyring on read and are dropped on remove. keyringItem asks secret-tool directly, so checks rest
 * on the keyring's own view rather than on the store's answers, while legacyValue and
 * setLegacyValue reach the settings group the way the store's legacy path is expected to. Log
 * checks require key names and byte counts but never the value. The last test checks that the
 * helper process sees secrets only on its input, is reused between close calls and ends after its
 * idle time.
 */
#include "support/ChildProcesses.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"
#include "cloud/KeychainStore.h"
#include "cloud/KeyringHelper.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

namespace {

// What the keyring itself says about the item of one key.
QString keyringItem(const QString& key)
{
    // secret-tool prints each matching item with its label and attributes; stdout and stderr are
    // joined so an error message also lands in the text that tests search with contains.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                            QStringLiteral("service"), QStringLiteral("com.tavrinel.app"),
                                            QStringLiteral("account"), key});
    // Bounded by kHangLimitMs so a stuck keyring cannot stall the suite; on timeout whatever was
    // printed so far is returned.
    p.waitForFinished(kHangLimitMs);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// An absent key gives an invalid QVariant, which the tests use to prove the store deleted the
// settings entry.
QVariant legacyValue(const QString& key)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("auth"));
    return settings.value(key);
}

void setLegacyValue(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("auth"));
    settings.setValue(key, value);
    settings.endGroup();
    // sync writes the file before the store opens its own QSettings, so the store sees the value.
    settings.sync();
}

} // namespace

class TestKeychainStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Organization and application names choose the settings file, so they must be set before
        // any QSettings here or in the store is built.
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("text") << QByteArray("AMf-vBx1refresh.token/value");
        QByteArray binary;
        // Every byte value 0 to 255 once, NUL included, so any text conversion or NUL termination
        // on the way shows as a mismatch.
        for (int i = 0; i < 256; ++i)
            binary.append(char(i));
        QTest::newRow("binary with NUL bytes") << binary;
        QTest::newRow("large") << QByteArray(64 * 1024, 'x');
        // The explicit length 7 is needed: without it the constructor would stop at the first NUL
        // and the row would hold only "\n".
        QTest::newRow("NUL and newlines only") << QByteArray("\n\0\r\n\0\0\n", 7);
        // Bytes that read as a message header of the helper's framing.
        QTest::newRow("framing look-alike") << QByteArray("\0\0\0\x04\0\0\0\x05store\n", 14);
    }

    void roundTrip()
    {
        QFETCH(QByteArray, value);
        KeychainStore store;
        // Spaces in the tag become underscores, e.g. "binary with NUL bytes" gives
        // round_trip_binary_with_NUL_bytes, so each row uses its own item.
        const QString key = QStringLiteral("round_trip_%1").arg(QTest::currentDataTag()).replace(' ', '_');
        QString error;
        QVERIFY(store.write(key, value, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(store.read(key, &error), value);
        QVERIFY(error.isEmpty());
        QVERIFY(store.remove(key, &error));
        // After removal a read yields an empty array and no error: a missing item is not a
        // failure.
        QCOMPARE(store.read(key, &error), QByteArray());
        QVERIFY(error.isEmpty());
    }

    void overwriteKeepsOneLabelledItem()
    {
        KeychainStore store;
        const QString key = QStringLiteral("overwrite_key");
        QVERIFY(store.write(key, "first", nullptr));
        QVERIFY(keyringItem(key).contains(QLatin1String("label = Tavrinel")));
        QVERIFY(store.write(key, "second value", nullptr));
        QCOMPARE(store.read(key, nullptr), QByteArray("second value"));
        const QString item = keyringItem(key);
        // A count of 1 proves the second write replaced the item instead of adding one more with
        // the same account.
        QCOMPARE(item.count(QLatin1String("attribute.account = overwrite_key")), 1);
        QVERIFY(item.contains(QLatin1String("label = Tavrinel")));
        QVERIFY(store.remove(key, nullptr));
        QVERIFY(!keyringItem(key).contains(QLatin1String("overwrite_key")));
    }

    void emptyValueReadsAsNothingStored()
    {
        KeychainStore store;
        const QString key = QStringLiteral("empty_value");
        QString error;
        // An empty value still creates an item (checked next), yet reading it gives an empty array
        // with no error, the same answer as for a key never stored.
        QVERIFY(store.write(key, QByteArray(), &error));
        QVERIFY(keyringItem(key).contains(QLatin1String("attribute.account = empty_value")));
        QCOMPARE(store.read(key, &error), QByteArray());
        QVERIFY(error.isEmpty());
        QVERIFY(store.remove(key, &error));
    }

    void removeMissingSucceeds()
    {
        LogCapture log;
        KeychainStore store;
        QString error;
        QVERIFY(store.remove(QStringLiteral("never_stored"), &error));
        QVERIFY(error.isEmpty());
        // The log marks a removal of an absent item with missing=true while still reporting ok.
        QVERIFY(log.contains(QStringLiteral("KeychainStore: remove ok key=never_stored missing=true")));
    }

    void legacyValueMigratesOnRead()
    {
        const QString key = QStringLiteral("refresh_token");
        KeychainStore store;
        // Clearing the keyring first forces the read below to fall back to the settings.
        QVERIFY(store.remove(key, nullptr));
        setLegacyValue(key, QByteArray("legacy-refresh"));

        LogCapture log;
        QString error;
        QCOMPARE(store.read(key, &error), QByteArray("legacy-refresh"));
        QVERIFY(error.isEmpty());
        // Migration deletes the settings entry once the value is in the keyring.
        QVERIFY(!legacyValue(key).isValid());
        QVERIFY(keyringItem(key).contains(QLatin1String("attribute.account = refresh_token")));
        // bytes=14 is the length of "legacy-refresh".
        QVERIFY(log.contains(QStringLiteral("KeychainStore: migrate legacy key=refresh_token bytes=14 ok=true")));

        // The second read is served by the keyring alone.
        log.clear();
        QCOMPARE(store.read(key, &error), QByteArray("legacy-refresh"));
        // With the item now in the keyring, the read must not log a legacy settings read.
        QVERIFY(!log.contains(QStringLiteral("legacy QSettings read")));
        QVERIFY(store.remove(key, nullptr));
    }

    void keyringValueWinsAndDropsLegacy()
    {
        const QString key = QStringLiteral("uid");
        KeychainStore store;
        QVERIFY(store.write(key, "keyring-uid", nullptr));
        setLegacyValue(key, QByteArray("stale-uid"));
        // Both places hold a value; the keyring one is returned and the stale settings entry is
        // still deleted.
        QCOMPARE(store.read(key, nullptr), QByteArray("keyring-uid"));
        QVERIFY(!legacyValue(key).isValid());

        setLegacyValue(key, QByteArray("stale-uid"));
        // Removal clears the settings entry too, even when a keyring item exists.
        QVERIFY(store.remove(key, nullptr));
        QVERIFY(!legacyValue(key).isValid());
        QCOMPARE(store.read(key, nullptr), QByteArray());
    }

    void legacyValueRemovedOnlyWhenWritten_data()
    {
        QTest::addColumn<FullDisk::Kind>("kind");
        QTest::addColumn<qint64>("leftFree");
        QTest::addColumn<bool>("removed");
        // NoSize rows skip filling (leftFree -1) and expect the removal to succeed; Small rows
        // leave 4096 or 0 bytes free and expect it to fail.
        QTest::newRow("disk reports no size") << FullDisk::Kind::NoSize << qint64(-1) << true;
        QTest::newRow("one block left") << FullDisk::Kind::Small << qint64(4096) << false;
        QTest::newRow("no byte left") << FullDisk::Kind::Small << qint64(0) << false;
    }

    // Sign-out removes a token an older version kept in the settings; a
    // removal that did not reach the file would sign the user back in at the
    // next start, so it must not count as done.
    void legacyValueRemovedOnlyWhenWritten()
    {
        QFETCH(FullDisk::Kind, kind);
        QFETCH(qint64, leftFree);
        QFETCH(bool, removed);
        // Outside the full-disk setup the folder is empty; the row is handed to
        // FullDisk::runRowInside and the checks below run only where a folder is set.
        if (FullDisk::folder().isEmpty()) {
            FullDisk::runRowInside(kind);
            return;
        }
        const QString key = QStringLiteral("refresh_token");
        // The settings file must lie on the filled folder, or filling would not affect its
        // rewrite.
        QVERIFY(QSettings().fileName().startsWith(FullDisk::folder()));
        QCOMPARE(FullDisk::reportsNoSize(), kind == FullDisk::Kind::NoSize);
        setLegacyValue(key, QByteArray("legacy-refresh"));
        QFile file(QSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The earlier content is kept so a refused removal can be checked to leave the file byte
        // for byte unchanged.
        const QByteArray earlier = file.readAll();
        file.close();
        QVERIFY(earlier.contains("legacy-refresh"));
        if (leftFree >= 0)
            QVERIFY(FullDisk::fill(leftFree));

        KeychainStore store;
        QString error;
        QCOMPARE(store.remove(key, &error), removed);
        // A removal that cannot reach the file reports the same KEYCHAIN_UNAVAILABLE code as an
        // unreachable keyring.
        QCOMPARE(error, removed ? QString() : QStringLiteral("KEYCHAIN_UNAVAILABLE"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (removed)
            QVERIFY2(!after.contains("legacy-refresh"), after.constData());
        else
            QCOMPARE(after, earlier);
    }

    void valuesNeverReachTheLog()
    {
        LogCapture log;
        KeychainStore store;
        const QByteArray secret("s3cr3t-token-value-9f8e7d");
        QVERIFY(store.write(QStringLiteral("secret_key"), secret, nullptr));
        QCOMPARE(store.read(QStringLiteral("secret_key"), nullptr), secret);
        QVERIFY(store.remove(QStringLiteral("secret_key"), nullptr));
        // bytes=25 is the length of the secret; the line carries key and size only.
        QVERIFY(log.contains(QStringLiteral("KeychainStore: write ok key=secret_key bytes=25")));
        QVERIFY(!log.contains(QString::fromLatin1(secret)));
    }

    // The helper gets values through its input only, and is told to end once
    // the calls stop.
    void helperHoldsNoSecretOutsideItsInput()
    {
        const QByteArray secret("arg-env-check-7c1d0e55");
        KeychainStore store;
        QVERIFY(store.write(QStringLiteral("argv_check"), secret, nullptr));
        // Canonical path so a helper started through a symlink still matches the running process.
        const QString helper = QFileInfo(KeyringHelper::instance().program()).canonicalFilePath();
        const QList<ChildProcess> running = ChildProcesses::of(QCoreApplication::applicationPid(), helper);
        QCOMPARE(running.size(), 1);
        // The only argument is the program path itself.
        QCOMPARE(running.first().arguments, QList<QByteArray>{QFile::encodeName(KeyringHelper::instance().program())});
        QVERIFY(!running.first().environment.contains(secret));
        // Arguments are joined so the secret is sought in each of them and across their
        // boundaries.
        QVERIFY(!running.first().arguments.join('\0').contains(secret));

        // The next call within the idle time is served by the same helper.
        QCOMPARE(store.read(QStringLiteral("argv_check"), nullptr), secret);
        QCOMPARE(ChildProcesses::of(QCoreApplication::applicationPid(), helper).size(), 1);
        // The same pid proves the second call reused the running helper instead of starting a new
        // one.
        QCOMPARE(ChildProcesses::of(QCoreApplication::applicationPid(), helper).first().pid, running.first().pid);
        QVERIFY(store.remove(QStringLiteral("argv_check"), nullptr));

        QElapsedTimer idle;
        idle.start();
        // Waits for the helper to end, allowing the idle time plus the hang limit.
        QTRY_VERIFY_WITH_TIMEOUT(ChildProcesses::of(QCoreApplication::applicationPid(), helper).isEmpty(),
                                 KeyringHelper::kIdleMs + kHangLimitMs);
        // Counted from after the last call, so the helper must not quit well before its idle time;
        // 200 ms of slack covers timer jitter.
        QVERIFY(idle.elapsed() >= KeyringHelper::kIdleMs - 200);
    }
};

// A moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
