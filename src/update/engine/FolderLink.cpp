/*
 * Resolves a relative link target one part at a time against what is already on disk, as path
 * lookup does, to decide whether it stays inside the application folder; staysInside is its only
 * entry point.
 */
#include "update/engine/FolderLink.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path before it calls it a loop.
constexpr int kMaxLinkHops = 40;

// Empty parts are dropped, so "a//b/" gives ["a", "b"].
QStringList partsOf(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

namespace FolderLink {

bool staysInside(const QString& parentDir, const QString& linkPath, const QString& target, const QString& rootName)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList resolved = partsOf(linkPath);
    if (resolved.size() < 2 || resolved.first() != rootName)
        return false;
    // What is left is the folder the target is read from: "app/bin/run" leaves ["app", "bin"].
    resolved.removeLast(); // the link's own folder
    QStringList pending = partsOf(target);
    bool pastMissing = false;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A size of 1 means only rootName is left, so from ["app"] a ".." climbs out and
            // fails.
            if (pastMissing || resolved.size() < 2)
                return false;
            resolved.removeLast();
            continue;
        }
        resolved.append(part);
        if (pastMissing)
            continue;
        const QByteArray onDisk = QFile::encodeName(parentDir + QLatin1Char('/') + resolved.join(QLatin1Char('/')));
        struct stat st{};
        if (::lstat(onDisk.constData(), &st) != 0) {
            // Any other error, such as a part that is not a folder or cannot be searched, fails.
            if (errno != ENOENT)
                return false;
            pastMissing = true; // read as written, as long as nothing climbs out of it
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        // Counts every link followed for the whole target, so a loop such as a→b→a fails after 40
        // hops.
        if (++hops > kMaxLinkHops)
            return false;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(onDisk.constData(), buffer, sizeof(buffer));
        // A target that fills the buffer may be cut short, so it fails like an absolute one.
        if (n <= 0 || size_t(n) >= sizeof(buffer) || buffer[0] == '/')
            return false;
        resolved.removeLast();
        // The link's name gives way to its target's parts ahead of what remains: from ["app",
        // "bin"], "../lib/x" then continues at "..".
        pending = partsOf(QFile::decodeName(QByteArray(buffer, int(n)))) + pending;
    }
    return true;
}

} // namespace FolderLink
