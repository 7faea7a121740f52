#pragma once

#include "update/engine/ArchiveExtractor.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What the update engine module hands out: the two steps of an install that
// need libsodium and libarchive (with libxml2, nettle and bzip2 behind it),
// the signature check and the extraction, both reading one open descriptor,
// so that the bytes unpacked are the bytes checked. Any thread.
struct UpdateArchiveFactory {
    bool (*verify)(int fd, const QByteArray& signature, const QByteArray& publicKey, QString* error);
    bool (*extract)(int fd, const QString& stagingDir, const QString& bundleName,
                    const ArchiveExtractor::Limits& limits, const std::function<void(double)>& progress,
                    QString* error);
};

// The archive code of the binary that links it: the module's, or a test's.
const UpdateArchiveFactory& linkedUpdateArchive();

// The name the module exports its factory under (a C symbol).
#define TAV_UPDATE_ENGINE_MODULE_SYMBOL "tavrinel_update_engine_v2"
