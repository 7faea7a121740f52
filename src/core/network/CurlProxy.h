#pragma once

// The proxy one hop of a libcurl request takes: the one Qt's stack takes for
// the same address, asked of Qt itself, so that the environment's proxies,
// their exceptions and credentials are read by the same rules for every verb.

#include <QByteArray>
#include <QUrl>

#include <curl/curl.h>

class CurlProxy
{
public:
    // What Qt's stack would choose for a request to `url`.
    static CurlProxy forUrl(const QUrl& url);

    // False when no proxy Qt offers can carry the request, which Qt's stack
    // then fails ("No suitable proxy found").
    bool isUsable() const { return m_usable; }
    bool isDirect() const { return m_address.isEmpty(); }

    // Sets the transfer's proxy options. Credentials go to curl apart from
    // the address, so that no message of curl's can show them.
    void apply(CURL* easy) const;

private:
    bool m_usable = false;
    // Empty: no proxy. Else "scheme://host:port".
    QByteArray m_address;
    // An HTTP proxy asked to CONNECT even for plain http.
    bool m_tunnel = false;
    QByteArray m_user;
    QByteArray m_password;
};
