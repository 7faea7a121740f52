#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

// How a request goes out: one of the network stack's own methods, or a custom verb.
enum class HttpOperation { Get, Post, Put, Custom };

// One HTTP request as the program's callers describe it to the network module.
// It goes through the proxy Qt chooses for its address (the desktop's
// http_proxy, https_proxy and no_proxy), trusts the certificates Qt's TLS
// settings trust, and waits while six requests to its host hold their
// connections.
struct OutgoingRequest
{
    enum class Redirects {
        // Followed unless they lead from https to http.
        NoLessSafe,
        // Followed only to the same scheme, host and port.
        SameOrigin,
        // Never followed: the redirect is the answer (HttpReply::redirectTarget).
        Manual,
    };

    OutgoingRequest() = default;
    explicit OutgoingRequest(const QUrl& address) : url(address) {}

    void setHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }

    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    Redirects redirects = Redirects::NoLessSafe;
    int maxRedirects = 50;
    // Ended after this long without bytes either way (0: no limit), as
    // cancelled (the stack's "operation canceled" error).
    int transferTimeoutMs = 0;
    // The most of the answer held unread (0: no limit), whatever the verb.
    // Bounded, the network stack reads no further until the caller reads, so
    // a caller that sets it reads on HttpReply::readyRead, not only once the
    // reply finished.
    qint64 readBufferBytes = 0;
    // For a caller that reads the answer once it finished (readBufferBytes
    // 0), whatever the verb: a body larger than this, counted as it arrives
    // or announced by its length, ends the request as a broken transfer
    // (status 0, HttpReply::kAnswerTooLarge) and nothing more is read, so a
    // server whose page never ends cannot fill the memory: the stack reads
    // no more than this and a small buffer. Far above any answer the program
    // expects.
    qint64 maxBodyBytes = qint64(64) << 20;
};
