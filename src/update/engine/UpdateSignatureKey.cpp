/*
 * Trims surrounding whitespace, then refuses invalid base64 or any length other than 32 bytes,
 * leaving key untouched when it does.
 */
#include "update/engine/UpdateSignature.h"

namespace UpdateSignature {

bool decodePublicKey(const QString& base64, QByteArray* key)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kPublicKeyBytes)
        return false;
    if (key)
        *key = decoded.decoded;
    return true;
}

} // namespace UpdateSignature
