/*
 * Keeps arrived bytes in fixed-size blocks and joins them only once, on takeAll.
 */
#include "core/network/ReceivedBody.h"

void ReceivedBody::append(const char* data, qsizetype length)
{
    if (length <= 0)
        return;
    // A piece that does not fit in the last block opens a new one, and one larger than a block
    // gets a block of its own size.
    if (m_blocks.isEmpty() || m_blocks.last().size() + length > m_blockBytes) {
        m_blocks.append(QByteArray());
        m_blocks.last().reserve(qMax(m_blockBytes, length));
    }
    m_blocks.last().append(data, length);
    m_bytes += length;
}

QByteArray ReceivedBody::takeAll()
{
    QByteArray out;
    // A single block goes over as it is, with no copy.
    if (m_blocks.size() == 1) {
        out = m_blocks.takeFirst();
    } else {
        out.reserve(m_bytes);
        while (!m_blocks.isEmpty())
            out.append(m_blocks.takeFirst());
    }
    m_bytes = 0;
    return out;
}

void ReceivedBody::clear()
{
    m_blocks.clear();
    m_bytes = 0;
}
