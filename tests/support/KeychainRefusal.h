// The check that a keychain store refuses each of its calls with its one error code.
#pragma once

#include "cloud/KeychainStore.h"

#include <QByteArray>
#include <QString>
#include <QTest>

// Writing `value` under `key`, reading it and removing it each fail with
// "KEYCHAIN_UNAVAILABLE"; the read gives nothing. Check
// QTest::currentTestFailed() after the call.
inline void verifyEveryCallRefused(KeychainStore& store, const QString& key, const QByteArray& value)
{
    QString error;
    QVERIFY(!store.write(key, value, &error));
    QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
    error.clear();
    QCOMPARE(store.read(key, &error), QByteArray());
    QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
    error.clear();
    QVERIFY(!store.remove(key, &error));
    QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
}
