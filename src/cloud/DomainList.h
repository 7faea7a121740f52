#pragma once

// A set of domain names read from a plain-text list. It keeps the list's own
// text and a sorted index into it, so that its memory stays a small multiple
// of the list's size however the list is made up.

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

class DomainList
{
public:
    // One domain a line (a carriage return before the line feed allowed),
    // trimmed; empty lines and lines that begin with "#" or "//" are left
    // out; kept in lower case.
    static DomainList parse(const QByteArray& text);

    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    // `domain` in lower case.
    bool contains(const QString& domain) const;

private:
    struct Entry {
        quint32 offset;
        quint32 length;
    };
    std::string_view view(const Entry& entry) const
    {
        return std::string_view(m_text.constData() + entry.offset, entry.length);
    }

    QByteArray m_text;
    std::vector<Entry> m_entries; // sorted by their text, each once
};
