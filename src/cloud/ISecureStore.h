#pragma once

#include <QByteArray>
#include <QString>

// A store of small secrets by text key. The session holds its tokens through
// this interface; the only error code an implementation reports is
// "KEYCHAIN_UNAVAILABLE", and it writes *error only on failure.
class ISecureStore
{
public:
    virtual ~ISecureStore() = default;

    // Stores value under key, replacing any earlier value.
    virtual bool write(const QString& key, const QByteArray& value, QString* error) = 0;
    // The value under key; empty with *error untouched when nothing is stored.
    virtual QByteArray read(const QString& key, QString* error) = 0;
    // Deletes the value under key; true also when nothing was stored.
    virtual bool remove(const QString& key, QString* error) = 0;
};
