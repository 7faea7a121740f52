/*
 * Hands the program one shared factory, made on first call: it makes a new libcurl transport on
 * each call and reports reachability through Qt's network information.
 */
#include "core/NetworkModuleFactory.h"

#include "core/network/CurlHttpTransport.h"

#include <QNetworkInformation>

namespace {

std::unique_ptr<HttpTransport> transport()
{
    return std::make_unique<CurlHttpTransport>();
}

NetworkReachability reachability()
{
    // Loaded once per process; if it fails, no instance exists below and the answer is Unknown.
    static const bool loaded = QNetworkInformation::loadDefaultBackend();
    Q_UNUSED(loaded);
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return NetworkReachability::Unknown;
    return info->reachability() == QNetworkInformation::Reachability::Disconnected
               ? NetworkReachability::Disconnected
               : NetworkReachability::Connected;
}

} // namespace

const NetworkModuleFactory& linkedNetworkModule()
{
    static const NetworkModuleFactory factory{&transport, &reachability};
    return factory;
}
