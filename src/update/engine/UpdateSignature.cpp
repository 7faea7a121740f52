/*
 * Checks detached Ed25519 signatures with libsodium over a buffer, an open descriptor or a path.
 * The path form opens the file and hands the descriptor on. The descriptor form maps the whole
 * regular file read-only and checks the mapping as one buffer, without reading it into memory
 * first.
 */
#include "update/engine/UpdateSignature.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The header's key length must equal libsodium's, so the size check in decodePublicKey also fits
// verify.
static_assert(crypto_sign_PUBLICKEYBYTES == UpdateSignature::kPublicKeyBytes);

namespace UpdateSignature {

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey)
{
    // A negative result means libsodium cannot be used, so the check fails instead of going on.
    if (sodium_init() < 0)
        return false;
    // libsodium reads fixed-length signature and key buffers without knowing the QByteArray sizes,
    // so wrong lengths are refused here first.
    if (signature.size() != int(crypto_sign_BYTES) || publicKey.size() != int(crypto_sign_PUBLICKEYBYTES))
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       quint64(data.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

bool verifyDescriptor(int fd, const QByteArray& signature, const QByteArray& publicKey, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("archive unreadable: not a file"));
    const size_t size = size_t(st.st_size);
    // mmap refuses a zero length, so an empty file is checked as an empty buffer with a null
    // pointer.
    void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    if (mapped == MAP_FAILED)
        return fail(QStringLiteral("archive unreadable: ") + QString::fromLocal8Bit(std::strerror(errno)));
    const bool ok = verify(QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(size)), signature,
                           publicKey);
    if (mapped)
        ::munmap(mapped, size);
    // Every false result from verify, including a wrong key or signature size, is reported as a
    // mismatch.
    return ok || fail(QStringLiteral("signature does not match the archive"));
}

bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey, QString* error)
{
    // O_CLOEXEC keeps the descriptor out of any process started while it is open; verifyDescriptor
    // does not close it, so it is closed here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("archive unreadable: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = verifyDescriptor(fd, signature, publicKey, error);
    ::close(fd);
    return ok;
}

} // namespace UpdateSignature
