#pragma once

#include <QString>

// How a relative link inside an unpacked application folder resolves: step by
// step as the kernel does, through the links already on disk. Both the
// extraction and the check of the staged folder hold every link to it, so a
// link resolves the same wherever the folder sits.
namespace FolderLink {

// Whether target, read from the folder of the link at linkPath (relative to
// parentDir, starting with rootName), stays inside parentDir/rootName. Any
// climb above rootName fails, even one that comes back in, since after the
// swap the folder has other neighbours; so does a ".." after a part that is
// not on disk yet, which a later link could turn into anything, and a loop
// or an unreadable link.
bool staysInside(const QString& parentDir, const QString& linkPath, const QString& target, const QString& rootName);

} // namespace FolderLink
