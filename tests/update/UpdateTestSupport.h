#pragma once

// Small releases made in code for the update tests: a key pair, an
// application folder, tar archives with chosen entries, feeds.

#include <QByteArray>
#include <QList>
#include <QString>

namespace UpdateTest {

struct KeyPair
{
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
    QString publicBase64() const { return QString::fromLatin1(publicKey.toBase64()); }
};
KeyPair makeKeys();
QByteArray sign(const QByteArray& data, const KeyPair& keys);

// An Info.plist with the identifier, versions and, when not empty, the key.
QByteArray infoPlist(const QString& version, const QString& publicKeyBase64,
                     const QString& identifier = QStringLiteral("com.tavrinel.app"));
// <root>/<name>/bin/tavrinel (a shell script), Info.plist, Resources/marker.txt.
bool makeBundle(const QString& root, const QString& name, const QString& version, const QString& publicKeyBase64,
                const QByteArray& marker = "v");

struct Entry
{
    enum Type { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
    Entry(Type t, const QString& p, const QByteArray& d = {}, const QString& to = {}, int m = 0644)
        : type(t), path(p), data(d), target(to), mode(m)
    {
    }
    Type type = File;
    QString path;
    QByteArray data;  // File
    QString target;   // Symlink, Hardlink
    int mode = 0644;
};
// A zstd-compressed pax tar of the entries, in order.
QByteArray tarOf(const QList<Entry>& entries);
// An uncompressed tar of files and folders written by hand, where the entry
// at lastPath announces lastAnnounced bytes whatever data it carries, and
// the archive ends right after that data.
QByteArray plainTarAnnouncing(const QList<Entry>& entries, const QString& lastPath, qint64 lastAnnounced);
// A tar of every file, folder and link under root/name.
QByteArray tarOfFolder(const QString& root, const QString& name);

// A feed with one item per (version, url, length, signature) line.
struct FeedItem
{
    FeedItem(const QString& v, const QString& u, qint64 l, const QByteArray& s, bool info = false, bool encl = true)
        : version(v), url(u), length(l), signature(s), informational(info), enclosure(encl)
    {
    }
    QString version;
    QString url;
    qint64 length = 0;
    QByteArray signature;
    bool informational = false;
    bool enclosure = true;
};
QByteArray feed(const QList<FeedItem>& items);

bool writeFile(const QString& path, const QByteArray& data);

} // namespace UpdateTest
