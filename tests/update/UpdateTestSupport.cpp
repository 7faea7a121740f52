/*
 * Builds fixtures for update tests. It creates libsodium Ed25519 key pairs and detached
 * signatures, an Info.plist, a small bundle folder on disk, and zstd-compressed pax archives made
 * with libarchive. It also writes a hand-made plain tar whose size field for one entry can claim
 * any value, packs a folder on disk, and writes an RSS appcast feed. The helpers can be chained:
 * makeBundle writes a folder, tarOfFolder packs it through tarOf, sign signs the bytes, and feed
 * announces them with a URL, a length and a signature.
 */
#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace UpdateTest {

// Each call makes a new random pair. sodium_init returns a negative value only on failure, and
// qFatal then ends the test.
KeyPair makeKeys()
{
    if (sodium_init() < 0)
        qFatal("sodium_init failed");
    KeyPair k;
    k.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    k.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.publicKey.data()),
                        reinterpret_cast<unsigned char*>(k.secretKey.data()));
    return k;
}

// The signature is a fixed crypto_sign_BYTES long and is detached from the data, which is not
// modified. keys.secretKey must hold crypto_sign_SECRETKEYBYTES bytes, as makeKeys gives it.
QByteArray sign(const QByteArray& data, const KeyPair& keys)
{
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                         reinterpret_cast<const unsigned char*>(keys.secretKey.constData()));
    return sig;
}

// The same version goes into both version keys. The public key entry is left out entirely when the
// base64 string is empty.
QByteArray infoPlist(const QString& version, const QString& publicKeyBase64, const QString& identifier)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "  <key>CFBundleIdentifier</key>\n  <string>" + identifier.toUtf8() + "</string>\n"
                     "  <key>CFBundleVersion</key>\n  <string>" + version.toUtf8() + "</string>\n"
                     "  <key>CFBundleShortVersionString</key>\n  <string>" + version.toUtf8() + "</string>\n";
    if (!publicKeyBase64.isEmpty())
        xml += "  <key>SUPublicEDKey</key>\n  <string>" + publicKeyBase64.toUtf8() + "</string>\n";
    xml += "</dict>\n</plist>\n";
    return xml;
}

// Parent folders are created first. The result is true only when the file opens and every byte is
// written, and empty data counts as written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Writes name/bin/tavrinel as a shell script that exits 0 with mode 0755, then Info.plist and
// Resources/marker.txt holding the marker. It stops and returns false at the first step that
// fails.
bool makeBundle(const QString& root, const QString& name, const QString& version, const QString& publicKeyBase64,
                const QByteArray& marker)
{
    const QString dir = root + QLatin1Char('/') + name;
    const QString program = dir + QStringLiteral("/bin/tavrinel");
    if (!writeFile(program, "#!/bin/sh\nexit 0\n")
        || !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return false;
    return writeFile(dir + QStringLiteral("/Info.plist"), infoPlist(version, publicKeyBase64))
        && writeFile(dir + QStringLiteral("/Resources/marker.txt"), marker);
}

namespace {

// This is libarchive's write callback, and its client data is the output QByteArray. Returning the
// full length tells libarchive that every byte was taken.
la_ssize_t appendTo(archive*, void* out, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

} // namespace

// Entries are written in list order. Each header is followed by its data only for files.
QByteArray tarOf(const QList<Entry>& entries)
{
    QByteArray out;
    archive* a = archive_write_new();
    archive_write_add_filter_zstd(a);
    archive_write_set_format_pax_restricted(a);
    // Padding after a zstd frame reads as a broken next frame.
    archive_write_set_bytes_in_last_block(a, 1);
    // The address of out is passed as client data, so appendTo gathers the compressed stream into
    // it.
    archive_write_open(a, &out, nullptr, appendTo, nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        // A fixed mtime keeps the archive bytes the same from run to run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.data.size());
            break;
        case Entry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.toUtf8().constData());
            break;
        // A hard link is written as a regular entry naming its target, and no data is written for
        // it.
        case Entry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.toUtf8().constData());
            break;
        case Entry::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // Character device entries carry the device number made here.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case Entry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        // Only permission and special bits are kept. The mode then adds them to the file type just
        // set, so 0755 on a directory becomes a directory type with 0755.
        archive_entry_set_perm(entry, mode_t(e.mode & 07777));
        archive_entry_set_mode(entry, archive_entry_filetype(entry) | mode_t(e.mode & 07777));
        archive_write_header(a, entry);
        if (e.type == Entry::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Writes ustar headers by hand without compression. Directories get type '5' and every other type
// is written as a regular file, '0'. The entry whose path equals lastPath has its size field set
// to lastAnnounced, while its real data is still written, so a header can claim a size the data
// does not have.
QByteArray plainTarAnnouncing(const QList<Entry>& entries, const QString& lastPath, qint64 lastAnnounced)
{
    QByteArray out;
    for (const Entry& e : entries) {
        QByteArray header(512, '\0');
        const auto put = [&header](int at, const QByteArray& text) { header.replace(at, text.size(), text); };
        // Writes width - 1 octal digits padded with zeros and leaves the last byte as the header's
        // NUL. For example, mode 0644 at width 8 becomes "0000644".
        const auto octal = [](qint64 v, int width) { return QByteArray::number(v, 8).rightJustified(width - 1, '0'); };
        // The name is cut to 99 bytes, so the 100-byte name field always ends in NUL.
        put(0, e.path.toUtf8().left(99));
        put(100, octal(e.mode & 07777, 8));
        put(108, octal(0, 8));
        put(116, octal(0, 8));
        const qint64 size = e.path == lastPath ? lastAnnounced : (e.type == Entry::File ? e.data.size() : 0);
        // For example, a claimed size of 1 << 40 is beyond 11 octal digits. Byte 124 then carries
        // the marker, and bytes 128 to 135 hold the value big-endian.
        if (size > 077777777777) {
            // Base-256, as tar writes sizes past the octal field's reach.
            header[124] = char(0x80);
            for (int i = 0; i < 8; ++i)
                header[135 - i] = char((size >> (8 * i)) & 0xff);
        } else {
            put(124, octal(size, 12));
        }
        put(136, octal(1700000000, 12));
        header[156] = e.type == Entry::Dir ? '5' : '0';
        put(257, QByteArray("ustar\0", 6));
        put(263, "00");
        // Tar computes the checksum with its own field filled with spaces, so the spaces are
        // written before summing.
        put(148, QByteArray(8, ' '));
        int sum = 0;
        for (char c : std::as_const(header))
            sum += uchar(c);
        // Six digits and a NUL fill bytes 148 to 154, and byte 155 keeps its space.
        put(148, octal(sum, 7) + '\0');
        out += header;
        if (e.type == Entry::File) {
            out += e.data;
            // Pads the data to whole 512-byte blocks. For example, 700 bytes get 324 zeros, and
            // exactly 512 bytes get none because of the outer modulo.
            out += QByteArray((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    return out;
}

// The top folder comes first, and paths are made relative to root, so every entry starts with
// name. The sorted listing gives the same entry order on every run.
QByteArray tarOfFolder(const QString& root, const QString& name)
{
    QList<Entry> entries;
    entries.append({Entry::Dir, name, {}, {}, 0755});
    // System: links that resolve to nothing are listed too.
    QDirIterator it(root + QLatin1Char('/') + name,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        // Owner execute permission decides the mode: 0755 with it, 0644 without it.
        const int mode = info.permissions().testFlag(QFile::ExeOwner) ? 0755 : 0644;
        // This is tested before isDir, because QFileInfo follows links, and a link to a folder
        // must stay a link.
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof(target));
            // readlink does not add a NUL terminator, so only n bytes are used. A failed read
            // yields an empty target.
            entries.append({Entry::Symlink, rel, {}, QString::fromLocal8Bit(target, n > 0 ? n : 0), 0777});
        } else if (info.isDir()) {
            entries.append({Entry::Dir, rel, {}, {}, 0755});
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            entries.append({Entry::File, rel, f.readAll(), {}, mode});
        }
    }
    return tarOf(entries);
}

// Each item states its version three times. The informational flag and the enclosure are both
// optional. The enclosure's length comes from the item, not from any data, and the signature is
// written in base64.
QByteArray feed(const QList<FeedItem>& items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                     "<channel><title>Tavrinel</title>\n";
    for (const FeedItem& i : items) {
        xml += "<item><title>Version " + i.version.toUtf8() + "</title>"
               "<sparkle:version>" + i.version.toUtf8() + "</sparkle:version>"
               "<sparkle:shortVersionString>" + i.version.toUtf8() + "</sparkle:shortVersionString>";
        if (i.informational)
            xml += "<sparkle:informationalUpdate/>";
        if (i.enclosure)
            xml += "<enclosure url=\"" + i.url.toUtf8() + "\" length=\"" + QByteArray::number(i.length)
                + "\" type=\"application/octet-stream\" sparkle:edSignature=\"" + i.signature.toBase64() + "\"/>";
        xml += "</item>\n";
    }
    xml += "</channel></rss>\n";
    return xml;
}

} // namespace UpdateTest
