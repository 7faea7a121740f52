#pragma once

// What has arrived of an answer and is not yet read, kept in blocks of a
// fixed size: one growing buffer would be copied as it grows and hold about
// twice the body at its peak, and a piece per arrival would let a server of
// one-byte chunks multiply it.

#include <QByteArray>
#include <QByteArrayList>

class ReceivedBody
{
public:
    static constexpr qsizetype kBlockBytes = 64 * 1024;

    explicit ReceivedBody(qsizetype blockBytes = kBlockBytes) : m_blockBytes(blockBytes) {}

    void append(const char* data, qsizetype length);
    qint64 size() const { return m_bytes; }
    // All of it, as one; each block goes as it is copied, so the body is not held twice.
    QByteArray takeAll();
    void clear();

private:
    const qsizetype m_blockBytes;
    QByteArrayList m_blocks;
    qint64 m_bytes = 0;
};
