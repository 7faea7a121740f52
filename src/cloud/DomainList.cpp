/*
 * Builds a sorted, duplicate-free set of lowercase domains from a text list, one per line, and
 * answers exact lookups by binary search. Entries are offset and length pairs into the list's own
 * lowercased copy of the text, so m_text must stay unchanged for as long as m_entries refers to
 * it.
 */
#include "cloud/DomainList.h"

#include <algorithm>

DomainList DomainList::parse(const QByteArray& text)
{
    DomainList list;
    // The whole text is lowercased as Unicode before any offsets are taken, so every offset refers
    // to this copy and not to the input.
    list.m_text = QString::fromUtf8(text).toLower().toUtf8();
    const QByteArray& all = list.m_text;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        qsizetype first = start;
        qsizetype last = end;
        // Whitespace is trimmed from both ends, so "  Example.COM \r" becomes "example.com".
        while (first < last && isSpace(all.at(first)))
            ++first;
        while (last > first && isSpace(all.at(last - 1)))
            --last;
        const std::string_view line(all.constData() + first, size_t(last - first));
        // Blank lines and lines starting with "#" or "//" after trimming are skipped.
        if (!line.empty() && line.front() != '#' && line.substr(0, 2) != "//")
            list.m_entries.push_back({quint32(first), quint32(last - first)});
        start = end + 1;
    }
    const auto less = [&list](const Entry& a, const Entry& b) { return list.view(a) < list.view(b); };
    // Sorting by bytes, then removing duplicates, is what lets contains use lower_bound.
    std::sort(list.m_entries.begin(), list.m_entries.end(), less);
    const auto same = [&list](const Entry& a, const Entry& b) { return list.view(a) == list.view(b); };
    list.m_entries.erase(std::unique(list.m_entries.begin(), list.m_entries.end(), same), list.m_entries.end());
    list.m_entries.shrink_to_fit();
    return list;
}

bool DomainList::contains(const QString& domain) const
{
    // The query is not lowercased or trimmed here: only an exact byte match of its UTF-8 form is
    // found.
    const QByteArray wanted = domain.toUtf8();
    const std::string_view key(wanted.constData(), size_t(wanted.size()));
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                     [this](const Entry& entry, std::string_view k) { return view(entry) < k; });
    return at != m_entries.end() && view(*at) == key;
}
