#pragma once

#include "cloud/ISecureStore.h"

// ISecureStore on the desktop keyring (freedesktop Secret Service), one item
// per key under the schema "com.tavrinel.app" with the attributes service and
// account, reached through the keyring helper program (KeyringHelper). Calls
// are synchronous on purpose: the session calls the store while it holds its
// own lock, so no Qt event may be handled inside a store call.
// Values that an older version kept in the settings group "auth" move into the
// keyring the first time they are read.
class KeychainStore : public ISecureStore
{
public:
    KeychainStore() = default;
    ~KeychainStore() override = default;

    bool write(const QString& key, const QByteArray& value, QString* error) override;
    QByteArray read(const QString& key, QString* error) override;
    bool remove(const QString& key, QString* error) override;

private:
    bool writeItem(const QString& key, const QByteArray& value, QString* error);
    // False when an older copy of `key` stays in the settings (the removal
    // could not be written).
    bool removeLegacyValue(const QString& key);
};
