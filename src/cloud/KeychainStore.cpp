// libsecret pulls in GLib/GIO headers, whose struct members named "signals"
// collide with Qt's keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "cloud/KeychainStore.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <cstring>

namespace {

constexpr char kService[] = "com.tavrinel.app";
constexpr char kLabel[] = "Tavrinel";
constexpr char kContentType[] = "application/octet-stream";
constexpr char kUnavailable[] = "KEYCHAIN_UNAVAILABLE";
constexpr char kLegacyGroup[] = "auth";

const SecretSchema* schema()
{
    static const SecretSchema s = [] {
        SecretSchema x;
        std::memset(&x, 0, sizeof x);
        x.name = kService;
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0].name = "service";
        x.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        x.attributes[1].name = "account";
        x.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return x;
    }();
    return &s;
}

// One lock for the whole process: the keyring is shared by every store object.
QMutex& storeMutex()
{
    static QMutex mutex;
    return mutex;
}

struct CallStatus
{
    bool ok = true;
    int status = 0;
    QString text = QStringLiteral("success");
};

// Consumes the GError of one keyring call.
CallStatus takeStatus(GError*& err)
{
    CallStatus s;
    if (err) {
        s.ok = false;
        s.status = err->code;
        s.text = QString::fromUtf8(g_quark_to_string(err->domain)) + QLatin1String(": ")
                  + QString::fromUtf8(err->message ? err->message : "");
        g_clear_error(&err);
    }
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
    const QByteArray account = key.toUtf8();
    SecretValue* secret = secret_value_new(value.isEmpty() ? "" : value.constData(), value.size(), kContentType);
    if (!secret) {
        qWarning().noquote().nospace() << "KeychainStore: secret value alloc failed key=" << key
                                       << " bytes=" << value.size();
        setError(error);
        return false;
    }
    GError* err = nullptr;
    // Storing replaces an existing item with the same attributes in place.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret, nullptr, &err,
                                      "service", kService, "account", account.constData(), nullptr);
    secret_value_unref(secret);
    const CallStatus s = takeStatus(err);
    qInfo().noquote().nospace() << "KeychainStore: secret_password_store_binary_sync key=" << key
                                << " status=" << s.status << " text=" << s.text;
    if (!s.ok) {
        qWarning().noquote().nospace() << "KeychainStore: write failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return false;
    }
    removeLegacyValue(key);
    qInfo().noquote().nospace() << "KeychainStore: write ok key=" << key << " bytes=" << value.size();
    return true;
}

QByteArray KeychainStore::read(const QString& key, QString* error)
{
    QMutexLocker lock(&storeMutex());
    qInfo().noquote().nospace() << "KeychainStore: read key=" << key;
    const QByteArray account = key.toUtf8();
    GError* err = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", kService,
                                                             "account", account.constData(), nullptr);
    const CallStatus s = takeStatus(err);
    qInfo().noquote().nospace() << "KeychainStore: secret_password_lookup_binary_sync key=" << key
                                << " status=" << s.status << " text=" << s.text;
    if (!s.ok) {
        if (secret)
            secret_value_unref(secret);
        // A refused keyring is not a reason to hand out the settings' copy.
        qWarning().noquote().nospace() << "KeychainStore: read failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return {};
    }
    if (secret) {
        gsize length = 0;
        const gchar* data = secret_value_get(secret, &length);
        const QByteArray bytes(data, static_cast<qsizetype>(length));
        secret_value_unref(secret);
        removeLegacyValue(key);
        qInfo().noquote().nospace() << "KeychainStore: read ok key=" << key << " bytes=" << bytes.size();
        if (!bytes.isEmpty())
            return bytes;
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
    const QByteArray account = key.toUtf8();
    GError* err = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", kService, "account",
                                                        account.constData(), nullptr);
    removeLegacyValue(key);
    const CallStatus s = takeStatus(err);
    qInfo().noquote().nospace() << "KeychainStore: secret_password_clear_sync key=" << key
                                << " status=" << s.status << " text=" << s.text;
    if (!s.ok) {
        qWarning().noquote().nospace() << "KeychainStore: remove failed key=" << key << " status=" << s.status
                                       << " text=" << s.text;
        setError(error);
        return false;
    }
    qInfo().noquote().nospace() << "KeychainStore: remove ok key=" << key << " missing=" << !removed;
    return true;
}

void KeychainStore::removeLegacyValue(const QString& key)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kLegacyGroup));
    if (!settings.contains(key))
        return;
    settings.remove(key);
    settings.endGroup();
    settings.sync();
    qInfo().noquote().nospace() << "KeychainStore: legacy QSettings removed key=" << key
                                << " status=" << int(settings.status());
}
