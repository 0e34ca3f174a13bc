/*
 * Follows QNetworkInformation and reduces its reachability to one online flag. The source reports
 * each status to the callback made in the constructor, which turns it into a bool and posts it to
 * the application object's thread, where apply() stores it. Even a status reported during
 * construction therefore takes effect only once posted events are processed.
 */
#include "Vostrand/core/NetworkReachabilityService.h"

#include <QCoreApplication>

namespace vostrand {

namespace {

class NetworkInformationSource final : public NetworkReachabilityService::Source {
public:
    void start(std::function<void(NetworkReachabilityService::PathStatus)> update) override
    {
        if (!QNetworkInformation::loadDefaultBackend())
            return;
        QNetworkInformation* information = QNetworkInformation::instance();
        if (!information)
            return;
        QObject::connect(information, &QNetworkInformation::reachabilityChanged, &m_context,
                         [update](QNetworkInformation::Reachability reachability) {
                             update(NetworkReachabilityService::statusFor(reachability));
                         });
        // The signal tells only of later changes, so the current state is reported here.
        // Connecting first leaves no gap in which a change could be missed.
        update(NetworkReachabilityService::statusFor(information->reachability()));
    }

private:
    QObject m_context; // ends the connection with the source
};

} // namespace

NetworkReachabilityService& NetworkReachabilityService::shared()
{
    // Never deleted: it lives as long as the process, past the application object.
    static NetworkReachabilityService* const instance = new NetworkReachabilityService(createSystemSource());
    return *instance;
}

NetworkReachabilityService::NetworkReachabilityService(std::unique_ptr<Source> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    const QPointer<NetworkReachabilityService> weak(this);
    m_source->start([weak](PathStatus status) {
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application object there is nothing to post to, so the update is dropped.
        if (!application)
            return;
        // Any status other than Satisfied counts as offline, RequiresConnection included.
        const bool online = status == PathStatus::Satisfied;
        QMetaObject::invokeMethod(
            application,
            [weak, online] {
                // The service may be destroyed between posting and running, so the pointer is
                // tested here and not when the update arrives.
                if (weak)
                    weak->apply(online);
            },
            Qt::QueuedConnection);
    });
}

NetworkReachabilityService::~NetworkReachabilityService() = default;

void NetworkReachabilityService::apply(bool online)
{
    // The flag starts true, so a first report of being online emits nothing.
    if (online == m_isOnline)
        return;
    m_isOnline = online;
    emit isOnlineChanged(online);
}

std::unique_ptr<NetworkReachabilityService::Source> NetworkReachabilityService::createSystemSource()
{
    return std::make_unique<NetworkInformationSource>();
}

NetworkReachabilityService::PathStatus NetworkReachabilityService::statusFor(
    QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return PathStatus::Unsatisfied;
    // A local-only network is a usable one: the services may run on this computer or this network.
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        break;
    }
    return PathStatus::Satisfied;
}

} // namespace vostrand
