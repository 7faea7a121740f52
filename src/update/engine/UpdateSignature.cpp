#include "update/engine/UpdateSignature.h"

#include <QFile>

#include <sodium.h>

static_assert(crypto_sign_PUBLICKEYBYTES == UpdateSignature::kPublicKeyBytes);

namespace UpdateSignature {

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey)
{
    if (sodium_init() < 0)
        return false;
    if (signature.size() != int(crypto_sign_BYTES) || publicKey.size() != int(crypto_sign_PUBLICKEYBYTES))
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       quint64(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("archive unreadable: ") + file.errorString();
        return false;
    }
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray data = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size)
                                   : file.readAll();
    const bool ok = verify(data, signature, publicKey);
    if (!ok && error)
        *error = QStringLiteral("signature does not match the archive");
    return ok;
}

} // namespace UpdateSignature
