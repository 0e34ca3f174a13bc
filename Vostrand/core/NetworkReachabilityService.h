#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace vostrand {

// Whether the machine has a usable network route right now, as one flag for the sign-in flow.
//
// The flag lives on the GUI thread: it is read there and written only there, by updates that the source may deliver
// on any thread and that are posted to the application object in the order they arrived. It starts true.
// isOnlineChanged() is emitted there when an update flips it (never for an update that repeats the current value),
// so a view that must follow connectivity re-reads it then. Monitoring starts with the service and never stops; a
// posted update for a service that is gone is dropped.
class NetworkReachabilityService final : public QObject {
    Q_OBJECT
public:
    enum class PathStatus {
        Satisfied,
        Unsatisfied,
        RequiresConnection,
    };

    // Reports the route situation whenever it changes (and may report the current one at once).
    class Source {
    public:
        virtual ~Source() = default;
        // `update` may be called from any thread, one call at a time, in the order of the changes.
        virtual void start(std::function<void(PathStatus)> update) = 0;
    };

    // The process-wide instance on QNetworkInformation, made on first use; first use must be on the GUI thread.
    static NetworkReachabilityService& shared();

    // For tests and for the shared instance; the application uses shared().
    explicit NetworkReachabilityService(std::unique_ptr<Source> source, QObject* parent = nullptr);
    ~NetworkReachabilityService() override;

    bool isOnline() const { return m_isOnline; }

    // QNetworkInformation's default backend; when none loads it reports nothing and the flag stays true.
    static std::unique_ptr<Source> createSystemSource();
    // Only Disconnected is offline. Local (a network without internet) and Site (a default route, perhaps behind a
    // captive portal) are usable networks, as the path monitor's "satisfied" is; Unknown means the backend cannot
    // tell.
    static PathStatus statusFor(QNetworkInformation::Reachability reachability);

signals:
    void isOnlineChanged(bool online);

private:
    void apply(bool online);

    std::unique_ptr<Source> m_source;
    bool m_isOnline = true;
};

} // namespace vostrand
