/*
 * Sends GETs through Qt's stack and every other operation through libcurl, making each transport
 * on its first request and keeping it for later ones.
 */
#include "core/network/RoutedHttpTransport.h"

#include "core/network/CurlHttpTransport.h"
#include "core/network/QtHttpTransport.h"

RoutedHttpTransport::RoutedHttpTransport() = default;

RoutedHttpTransport::~RoutedHttpTransport() = default;

HttpReply* RoutedHttpTransport::send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                                     const QByteArray& body)
{
    // Only the operation picks the stack; the verb is passed on untouched.
    if (operation == HttpOperation::Get) {
        if (!m_qt)
            m_qt = std::make_unique<QtHttpTransport>();
        return m_qt->send(operation, verb, request, body);
    }
    if (!m_curl)
        m_curl = std::make_unique<CurlHttpTransport>();
    return m_curl->send(operation, verb, request, body);
}
