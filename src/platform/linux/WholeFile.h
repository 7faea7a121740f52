#pragma once

#include <QByteArray>
#include <QString>

// Files replaced whole: the new bytes are written beside the file and take its
// name only once every one of them reached the file system, so a write that
// fails (a full disk) leaves the earlier file byte for byte.
namespace WholeFile {

// Writes `data` as the file at `path`. False, with the system's reason in
// `error`, when it could not; nothing is replaced then.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr);

// Bytes an unprivileged writer may still use on the file system that holds
// `path`, or would hold it (its nearest existing folder); -1 when unknown,
// also where the file system tells no size at all.
qint64 freeBytes(const QString& path);

} // namespace WholeFile
