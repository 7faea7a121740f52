#include "support/KeychainRefusal.h"
#include "cloud/KeychainStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

// Runs with a session bus address that nothing listens on: the store must fail
// at once with its one error code and never fall back to the settings.
class TestKeychainUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(QLatin1String("nonexistent")));
    }

    void everyCallFails()
    {
        KeychainStore store;
        verifyEveryCallRefused(store, QStringLiteral("refresh_token"), "value");
        if (QTest::currentTestFailed())
            return;
        // A null out-parameter is allowed.
        QVERIFY(!store.write(QStringLiteral("uid"), "x", nullptr));
    }

    void refusedReadKeepsLegacyValue()
    {
        {
            QSettings settings;
            settings.setValue(QStringLiteral("auth/email"), QByteArray("user@example.org"));
            settings.sync();
        }
        KeychainStore store;
        QString error;
        QCOMPARE(store.read(QStringLiteral("email"), &error), QByteArray());
        QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("auth/email")).toByteArray(), QByteArray("user@example.org"));
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychain_unavailable.moc"
