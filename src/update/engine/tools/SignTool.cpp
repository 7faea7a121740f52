// tavrinel-sign: the release side of the update signature. Not shipped.
//   tavrinel-sign keygen <private-key-file>   writes a new key (mode 0600), prints the public key
//   tavrinel-sign public <private-key-file>   prints the public key ("SUPublicEDKey")
//   tavrinel-sign sign <private-key-file> <archive>   prints the base64 signature of the archive

#include <QByteArray>
#include <QFile>
#include <QTextStream>

#include <sodium.h>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: tavrinel-sign keygen|public <key-file> | sign <key-file> <archive>\n", stderr);
    return 64;
}

// The key file must hold base64 of libsodium's full secret key length, with surrounding whitespace
// ignored; each failure prints its own reason to stderr.
bool readKey(const char* path, QByteArray* secret)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tavrinel-sign: cannot read %s\n", path);
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(f.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != int(crypto_sign_SECRETKEYBYTES)) {
        std::fprintf(stderr, "tavrinel-sign: %s is not a private key\n", path);
        return false;
    }
    *secret = decoded.decoded;
    return true;
}

void printLine(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Every command needs a key file, so fewer than three arguments, or a libsodium that cannot
    // start, only prints the usage.
    if (sodium_init() < 0 || argc < 3)
        return usage();
    const QByteArray command = argv[1];
    if (command == "keygen" && argc == 3) {
        QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
        QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
        QFile f(QFile::decodeName(argv[2]));
        // The exists check and NewOnly both refuse to overwrite an existing key; permissions are
        // narrowed to the owner before the key is written.
        if (f.exists() || !f.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || f.write(sk.toBase64() + '\n') < 0) {
            std::fprintf(stderr, "tavrinel-sign: cannot write a new key to %s\n", argv[2]);
            return 1;
        }
        // Only the public key goes to stdout, in base64, the form SUPublicEDKey holds; the secret
        // key stays in the file.
        printLine(pk.toBase64());
        return 0;
    }
    QByteArray sk;
    if (command == "public" && argc == 3) {
        if (!readKey(argv[2], &sk))
            return 1;
        QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
        // libsodium's secret key format contains the public key, so it is taken from there.
        crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
                                     reinterpret_cast<const unsigned char*>(sk.constData()));
        printLine(pk.toBase64());
        return 0;
    }
    if (command == "sign" && argc == 4) {
        if (!readKey(argv[2], &sk))
            return 1;
        QFile f(QFile::decodeName(argv[3]));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tavrinel-sign: cannot read %s\n", argv[3]);
            return 1;
        }
        // The whole archive is read, because the detached signature covers every byte, just as
        // verifyDescriptor checks it.
        const QByteArray data = f.readAll();
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(sk.constData()));
        // The secret key is wiped as soon as the signature exists, before anything is printed.
        sodium_memzero(sk.data(), size_t(sk.size()));
        printLine(sig.toBase64());
        return 0;
    }
    return usage();
}
