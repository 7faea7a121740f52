#include "core/network/CurlProxy.h"

#include <QNetworkProxy>

CurlProxy CurlProxy::forUrl(const QUrl& url)
{
    // Qt's access manager asks the application's factory with the request's
    // address and takes the first proxy that fits: for plain http a caching
    // HTTP proxy (the request is forwarded) or any tunnelling one; for https
    // only a tunnelling one.
    const bool encrypted = url.scheme() == QLatin1String("https");
    CurlProxy chosen;
    const QList<QNetworkProxy> offered = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy& proxy : offered) {
        const bool http = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
        const bool forwards = !encrypted && http && (proxy.capabilities() & QNetworkProxy::CachingCapability);
        if (!forwards && !proxy.isTransparentProxy())
            continue;
        chosen.m_usable = true;
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            scheme = "http";
            chosen.m_tunnel = !forwards && !encrypted;
            break;
        case QNetworkProxy::Socks5Proxy:
            // Qt leaves the name to the proxy when it may look names up.
            scheme = (proxy.capabilities() & QNetworkProxy::HostNameLookupCapability) ? "socks5h" : "socks5";
            break;
        default:
            return chosen; // no proxy
        }
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        chosen.m_address = address.toEncoded();
        chosen.m_user = proxy.user().toUtf8();
        chosen.m_password = proxy.password().toUtf8();
        return chosen;
    }
    return chosen;
}

void CurlProxy::apply(CURL* easy) const
{
    curl_easy_setopt(easy, CURLOPT_PROXY, m_address.constData());
    // The exceptions were Qt's to apply; curl would read no_proxy again by its own rules.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (isDirect())
        return;
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, m_tunnel ? 1L : 0L);
    // The proxy's answer to a CONNECT is no answer to the request.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (m_user.isEmpty() && m_password.isEmpty()) {
        // A company proxy may sign the user in with the desktop's Kerberos
        // ticket, which curl offers only with a user set. An empty user is
        // still one, so it may answer nothing but Negotiate, and only once
        // the proxy asks: no ticket to a proxy that does not, no empty
        // credentials of another scheme. A SOCKS proxy takes no ticket and
        // would be offered the empty user itself.
        if (!m_address.startsWith("socks")) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_ONLY);
        }
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_user.constData());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_password.constData());
    // As Qt's stack: credentials go once the proxy asks, in the schemes Qt knows.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                     CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE);
}
