/*
 * Stores secrets in the desktop keyring by sending each store, lookup or clear to the keyring
 * helper through KeyringHelper. Values that older versions kept in the settings group are moved
 * into the keyring. Every public call holds one process-wide mutex for its whole run, so keyring
 * calls and the settings edits after them never interleave. write and the migration in read both
 * go through writeItem, which takes no lock because its callers already hold it. A successful
 * write and each found item remove the settings copy.
 */
#include "cloud/KeychainStore.h"

#include "cloud/KeyringHelper.h"
#include "cloud/keyring/KeyringWire.h"
#include "core/LocalStore.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

namespace {

constexpr char kUnavailable[] = "KEYCHAIN_UNAVAILABLE";
constexpr char kLegacyGroup[] = "auth";

// One lock for the whole process: the keyring is shared by every store object.
QMutex& storeMutex()
{
    // QMutex is not recursive, which is why read migrates through writeItem rather than write.
    static QMutex mutex;
    return mutex;
}

// What one keyring call returned. ok means the helper answered with status 0. read takes flag as
// "item found", and remove logs its inverse as "missing".
struct CallStatus
{
    bool ok = true;
    int status = 0;
    QString text = QStringLiteral("success");
    bool flag = false;
    QByteArray value;
};

// One keyring call through the helper, logged under the libsecret call the
// helper made; a helper that gave no answer counts as a refused call.
CallStatus callKeyring(const char* operation, const char* callName, const QString& key,
                       const QByteArray& value = {})
{
    const KeyringHelper::Answer answer = KeyringHelper::instance().call(operation, key.toUtf8(), value);
    CallStatus s;
    // A helper that gave no answer becomes status -1 with its failure text, so the logs tell it
    // apart from a status the keyring reported.
    if (!answer.answered) {
        qWarning().noquote().nospace() << "KeychainStore: keyring helper failed key=" << key
                                       << " why=" << answer.failure;
        s.ok = false;
        s.status = -1;
        s.text = answer.failure;
        return s;
    }
    s.ok = answer.status == 0;
    s.status = answer.status;
    s.text = answer.text;
    s.flag = answer.flag;
    s.value = answer.value;
    qInfo().noquote().nospace() << "KeychainStore: " << callName << " key=" << key << " status=" << s.status
                                << " text=" << s.text;
    return s;
}

void setError(QString* error)
{
    if (error)
        *error = QString::fromLatin1(kUnavailable);
}

} // namespace

bool KeychainStore::write(const QString& key, const QByteArray& value, QString* error)
{
    QMutexLocker lock(&storeMutex());
    return writeItem(key, value, error);
}

bool KeychainStore::writeItem(const QString& key, const QByteArray& value, QString* error)
{
    qInfo().noquote().nospace() << "KeychainStore: write key=" << key << " bytes=" << value.size();
    const CallStatus s = callKeyring(KeyringWire::kStore, "secret_password_store_binary_sync", key, value);
    if (!s.ok) {
        qWarning().noquote().nospace() << "KeychainStore: write failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return false;
    }
    // The settings copy is removed only once the keyring holds the value. A failed removal is not
    // reported here; it is tried again at the next read that finds the item.
    removeLegacyValue(key);
    qInfo().noquote().nospace() << "KeychainStore: write ok key=" << key << " bytes=" << value.size();
    return true;
}

QByteArray KeychainStore::read(const QString& key, QString* error)
{
    QMutexLocker lock(&storeMutex());
    qInfo().noquote().nospace() << "KeychainStore: read key=" << key;
    const CallStatus s = callKeyring(KeyringWire::kLookup, "secret_password_lookup_binary_sync", key);
    if (!s.ok) {
        // A refused keyring is not a reason to hand out the settings' copy.
        qWarning().noquote().nospace() << "KeychainStore: read failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return {};
    }
    // A found item, even an empty one, lets the settings copy be removed. Only a non-empty value
    // is returned; an empty one falls through to the settings read, which then finds nothing if
    // the removal worked.
    if (s.flag) {
        removeLegacyValue(key);
        qInfo().noquote().nospace() << "KeychainStore: read ok key=" << key << " bytes=" << s.value.size();
        if (!s.value.isEmpty())
            return s.value;
    }

    QByteArray legacy;
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(kLegacyGroup));
        legacy = settings.value(key).toByteArray();
    }
    qInfo().noquote().nospace() << "KeychainStore: legacy QSettings read key=" << key << " bytes=" << legacy.size()
                                << " empty=" << legacy.isEmpty();
    if (!legacy.isEmpty()) {
        QString migrateError;
        // If migration fails, the settings copy stays and the value is still returned, so the next
        // read tries again.
        const bool migrated = writeItem(key, legacy, &migrateError);
        qInfo().noquote().nospace() << "KeychainStore: migrate legacy key=" << key << " bytes=" << legacy.size()
                                    << " ok=" << migrated << " error=" << migrateError;
        if (!migrated)
            qWarning().noquote().nospace() << "KeychainStore: keep legacy QSettings key=" << key
                                           << " until Keychain write succeeds";
        return legacy;
    }
    qInfo().noquote().nospace() << "KeychainStore: read empty key=" << key;
    return {};
}

bool KeychainStore::remove(const QString& key, QString* error)
{
    QMutexLocker lock(&storeMutex());
    qInfo().noquote().nospace() << "KeychainStore: remove key=" << key;
    const CallStatus s = callKeyring(KeyringWire::kClear, "secret_password_clear_sync", key);
    // Runs even when the keyring call failed, so the settings copy goes either way; remove
    // succeeds only if both are gone.
    const bool legacyGone = removeLegacyValue(key);
    if (!s.ok) {
        qWarning().noquote().nospace() << "KeychainStore: remove failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return false;
    }
    // A copy an older version kept would be read back at the next start.
    if (!legacyGone) {
        qWarning().noquote().nospace() << "KeychainStore: remove failed key=" << key
                                       << " legacy QSettings value not removed";
        setError(error);
        return false;
    }
    qInfo().noquote().nospace() << "KeychainStore: remove ok key=" << key << " missing=" << !s.flag;
    return true;
}

bool KeychainStore::removeLegacyValue(const QString& key)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kLegacyGroup));
    // No copy means nothing to remove, which counts as success.
    if (!settings.contains(key))
        return true;
    // The copy stays, and false is returned, when LocalStore::settingsHaveRoom says no.
    if (!LocalStore::settingsHaveRoom(settings))
        return false;
    settings.remove(key);
    // The group is ended before sync so the key's removal is written out. AccessError after sync
    // means the write did not reach storage.
    settings.endGroup();
    settings.sync();
    qInfo().noquote().nospace() << "KeychainStore: legacy QSettings removed key=" << key
                                << " status=" << int(settings.status());
    return settings.status() != QSettings::AccessError;
}
