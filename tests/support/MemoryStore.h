#pragma once

#include "cloud/ISecureStore.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// A secure store in memory that records its calls and can refuse writes or
// removals, for tests that must not touch the session keyring.
class MemoryStore : public ISecureStore
{
public:
    bool write(const QString& key, const QByteArray& value, QString* error) override
    {
        calls << QStringLiteral("write ") + key;
        if (refuseWrites) {
            if (error)
                *error = QStringLiteral("KEYCHAIN_UNAVAILABLE");
            return false;
        }
        values.insert(key, value);
        return true;
    }
    QByteArray read(const QString& key, QString*) override
    {
        calls << QStringLiteral("read ") + key;
        return values.value(key);
    }
    bool remove(const QString& key, QString* error) override
    {
        calls << QStringLiteral("remove ") + key;
        if (refuseRemoves) {
            if (error)
                *error = QStringLiteral("KEYCHAIN_UNAVAILABLE");
            return false;
        }
        values.remove(key);
        return true;
    }

    QMap<QString, QByteArray> values;
    QStringList calls;
    bool refuseWrites = false;
    bool refuseRemoves = false;
};
