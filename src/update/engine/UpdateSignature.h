#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures of release archives (libsodium): the public key is
// "SUPublicEDKey" of the application folder's Info.plist, base64 of 32 bytes;
// the signature covers the whole archive. Reading the key needs no library;
// the checks live in the update engine module (UpdateArchiveModule).
namespace UpdateSignature {

inline constexpr int kPublicKeyBytes = 32;

// False unless the text is base64 of exactly 32 bytes.
bool decodePublicKey(const QString& base64, QByteArray* key);

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
// Reads the whole file open on fd; false with a reason when it cannot be
// read or the signature does not match.
bool verifyDescriptor(int fd, const QByteArray& signature, const QByteArray& publicKey, QString* error);
// The same for the file at path.
bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey, QString* error);

} // namespace UpdateSignature
