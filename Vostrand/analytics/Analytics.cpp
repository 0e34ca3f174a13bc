/*
 * Takes product events from track() to the analytics client and, for listed names, to the identity
 * service. A call is recorded, checked against the opt-out and the throttle, given its names,
 * account and baseline properties, and then delivered at once or queued until the install id is
 * known. The first queued event starts the request for that id, and its arrival empties the queue
 * in order. Settings, client, queue and worker live in one replaceable State, while the account
 * context, proof source and test record are separate statics that exist without it. Apart from the
 * keyring jobs, the work is done on the GUI thread.
 */
#include "Vostrand/analytics/Analytics.h"

#include "Platform/OsVersion.h"
#include "Platform/WhenFinished.h"
#include "TolvaneAccount/session/StorageWorker.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/analytics/AnalyticsMirror.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace vostrand {

namespace {

namespace Keys = SettingsKeys;

const QString kInstallIDKey = QStringLiteral("install_id");
const QString kDistinctIDKey = QStringLiteral("distinct_id");
const QString kAccountIDKey = QStringLiteral("tolvane_account_id");

// The calls of track() as made, for tests.
struct Record {
    // Guards events, because the record can be read or cleared from a thread other than the one
    // that tracks.
    std::mutex mutex;
    std::deque<AnalyticsEvent> events;
};

Record& record()
{
    static Record r;
    return r;
}

void remember(const QString& name, const QVariantMap& properties)
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.events.push_back(AnalyticsEvent{name, properties});
    // Keeps the newest calls: with a limit of 1000, the 1001st pushes out the first.
    if (r.events.size() > Analytics::kMaxRecorded)
        r.events.pop_front();
}

// Who later events belong to. It lives outside State, so it can be set before install() and is
// kept when install() replaces the state.
struct AccountContext {
    std::optional<QString> accountID;
    std::optional<QString> appSessionToken;
};

AccountContext& account()
{
    static AccountContext context;
    return context;
}

// Also outside State: neither reset() nor uninstall() touches it, and only setProofSource()
// replaces it.
platform::DpopProofSource& proofSource()
{
    static platform::DpopProofSource source;
    return source;
}

// One event between track() and the client: everything but the install id is fixed when it is tracked.
struct PendingEvent {
    QString captureName;
    QString mirrorName;
    QVariantMap properties; // baseline and caller's, sanitised
    // False when the caller passed an install_id of its own, which deliver() must then leave in
    // the properties.
    bool fillInstallID = true;
    // The identity is copied at track time, so an event that waits in the queue across a sign-in
    // or sign-out keeps the account it was tracked under.
    QString distinctID;
    std::optional<QString> accountID;
    std::optional<QString> appSessionToken;
};

struct State {
    explicit State(Analytics::Environment e)
        : environment(std::move(e))
        , throttle(environment.throttle, *environment.clock)
    {
    }

    // Must stay declared before throttle, whose initialiser reads the options and the clock from
    // this member. The clock must not be null here; install() sees to that.
    Analytics::Environment environment;
    tolvane::AnalyticsEmitThrottle throttle;
    // The install id and first-open flag live in the keyring, whose calls can wait on a prompt without end: they run
    // on a thread of their own, never in the global pool that layouts share and that quitting waits for.
    tolvane::StorageWorker keyringWorker {"analytics keyring"};
    // Continuations of worker results run in this object's thread and die with it.
    QObject context;
    // Unset means not known yet, so events queue. An empty string counts as known: it is set when
    // there are no install metrics, and events then go out with an empty install_id.
    std::optional<QString> installID;
    // Stays true once set, so a State asks for the id only once.
    bool installIDRequested = false;
    bool firstOpenInFlight = false;
    std::deque<PendingEvent> pending;
};

// Holds the one State; null means that nothing is installed.
std::unique_ptr<State>& stateSlot()
{
    static std::unique_ptr<State> state;
    return state;
}

State* state() { return stateSlot().get(); }

// Stands in while there are no settings to keep an id in, so that repeated reads in one process
// agree. uninstall() clears it.
QString& unstoredDeviceID()
{
    static QString id;
    return id;
}

QString newDeviceID()
{
    return QStringLiteral("dev_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Runs `work` on the keyring's thread and `done` with its result on the state's thread, unless the state is gone.
template <class Work, class Done>
void onWorker(State& s, Work work, Done done)
{
    platform::whenFinished(s.keyringWorker.future(std::move(work)), &s.context, std::move(done));
}

// Converts to UTC and drops fractions of a second: 14:30:05.900 at two hours ahead of UTC ends in
// T12:30:05Z.
QString isoSeconds(QDateTime time)
{
    return time.toUTC().toString(Qt::ISODate);
}

QVariant sanitizeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value;
    // The other integer types are widened to qint64, so the result holds only the two integer
    // types let through above.
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Values up to 9223372036854775807 fit a signed 64-bit integer. One more does not, and it
        // leaves the switch to become text instead of wrapping to a negative number.
        if (value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // JSON has no infinities or NaN.
        if (std::isfinite(value.toDouble()))
            return value.toDouble();
        break;
    case QMetaType::QStringList:
        return value;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // A list is kept only if a single test holds for all its elements. [1, 2] passes the
        // integer test, while [1, 2.5] or [1, "a"] passes none and becomes text. An empty list
        // passes the first test and stays a list.
        const auto all = [&list](auto test) { return std::all_of(list.begin(), list.end(), test); };
        if (all([](const QVariant& v) { return v.typeId() == QMetaType::QString; })
            || all([](const QVariant& v) {
                   return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
               })
            || all([](const QVariant& v) {
                   return v.typeId() == QMetaType::Double && std::isfinite(v.toDouble());
               }))
            return value;
        break;
    }
    case QMetaType::QDateTime:
        if (value.toDateTime().isValid())
            return isoSeconds(value.toDateTime());
        break;
    default:
        break;
    }
    return tolvane::AnalyticsEmitThrottle::keyText(value);
}

// Reads the device id through the installed state, so callers need a State in place first; without
// settings the id would not be kept.
AnalyticsClientConfiguration clientConfiguration(const Analytics::Environment& environment)
{
    return AnalyticsClientConfiguration{environment.projectKey, environment.ingestionUrl,
                                        Analytics::deviceDistinctID(), true};
}

QJsonObject mirrorBody(const PendingEvent& event, const QString& installID)
{
    QJsonObject body{
        {QStringLiteral("event"), event.mirrorName},
        {QStringLiteral("app_slug"), QStringLiteral("vostrand")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("version"), Constants::version()},
        {QStringLiteral("app_version"), Constants::version()},
        {QStringLiteral("install_channel"), QStringLiteral("feed")},
        {kInstallIDKey, installID},
        {kDistinctIDKey, event.distinctID},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(event.properties)},
    };
    // An anonymous event leaves the key out altogether instead of sending an empty account.
    if (event.accountID)
        body.insert(kAccountIDKey, *event.accountID);
    return body;
}

// Sends one event whose install id is known. The client comes first and does not depend on the
// mirror: an event whose name is not listed, or a state without transport, ends after the capture.
void deliver(State& s, PendingEvent event, const QString& installID)
{
    if (event.fillInstallID)
        event.properties.insert(kInstallIDKey, installID);
    if (s.environment.client)
        s.environment.client->capture(event.captureName, event.properties);
    if (!Analytics::isMirrored(event.mirrorName) || !s.environment.transport)
        return;
    // When no request can be built the mirror copy is dropped without a retry; the capture above
    // has already happened.
    if (auto request = AnalyticsMirror::request(s.environment.identityUrl, mirrorBody(event, installID),
                                                event.appSessionToken, proofSource()))
        AnalyticsMirror::post(s.environment.transport, std::move(*request));
}

void deliverPending(State& s)
{
    std::deque<PendingEvent> pending;
    // The queue is moved out before the loop, so an event tracked during delivery cannot change
    // the container being walked. installID must be set before this is called.
    pending.swap(s.pending);
    for (PendingEvent& event : pending)
        deliver(s, std::move(event), *s.installID);
}

// The install id comes from the secret store, which may block (a locked keyring prompts): it is seeded and read
// once on a worker, and events tracked meanwhile wait for it.
void requestInstallID(State& s)
{
    if (s.installID || s.installIDRequested)
        return;
    s.installIDRequested = true;
    // Capturing the state by reference works because the continuation is bound to s.context and
    // does not run once the state is gone.
    const auto arrived = [&s](const QString& id) {
        s.installID = id;
        // The user may have opted out while the id was being read; what was queued before that
        // must not be sent.
        if (Analytics::isOptedOut())
            s.pending.clear();
        deliverPending(s);
    };
    if (s.environment.installID) {
        // Read before analytics started, so there is nothing to seed.
        platform::whenFinished(*s.environment.installID, &s.context, arrived);
        return;
    }
    auto metrics = s.environment.installMetrics;
    if (!metrics) {
        // Without metrics there is no id to wait for. The empty value marks it as known, and the
        // queue is delivered within this call.
        s.installID = QString();
        deliverPending(s);
        return;
    }
    // The device id is read here, on the calling thread, because it comes from the settings; only
    // the keyring calls move to the worker. Seeding comes before reading, so an empty store gives
    // back the id just seeded. The job holds its own reference to the metrics.
    onWorker(
        s,
        [metrics, deviceID = Analytics::deviceDistinctID()] {
            metrics->seedInstallID(deviceID);
            return metrics->installID();
        },
        arrived);
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so the current thread is
    // taken as the right one.
    return !app || QThread::currentThread() == app->thread();
}

QString trimmed(const QString& text) { return text.trimmed(); }

} // namespace

void Analytics::install(Environment environment)
{
    if (!environment.clock)
        environment.clock = &platform::Clock::system();
    // Replacing an installed state drops its queued events and the continuations of its running
    // keyring jobs.
    stateSlot() = std::make_unique<State>(std::move(environment));
}

void Analytics::uninstall()
{
    stateSlot().reset();
    // The identities go too, so a later install() does not inherit the previous account or the
    // unstored device id. The test record stays.
    account() = {};
    unstoredDeviceID().clear();
}

bool Analytics::isInstalled() { return state() != nullptr; }

void Analytics::setup()
{
    State* s = state();
    if (!s || !s->environment.client || isOptedOut())
        return;
    // The client takes its configuration at start(), so configure() has to come first. A user who
    // opted out gets neither call; setOptedOut(false) makes both later.
    s->environment.client->configure(clientConfiguration(s->environment));
    s->environment.client->start();
}

void Analytics::track(const QString& name, const QVariantMap& properties)
{
    if (!onGuiThread()) {
        // The name and properties are copied into the posted call, since the caller's references
        // may be gone by the time it runs. The event is recorded and checked only then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [name, properties] { track(name, properties); }, Qt::QueuedConnection);
        return;
    }
    // Recorded before any check, so tests also see calls that the opt-out or the throttle stops.
    remember(name, properties);
    State* s = state();
    if (!s || isOptedOut())
        return;
    // Comes after the opt-out check, so calls made while opted out do not count towards the
    // throttle. It sees the name and properties as the caller passed them.
    if (!s->throttle.allowEmit(name, properties))
        return;

    const AccountContext& context = account();
    PendingEvent event;
    // For example, scan_completed is captured as vostrand_scan_completed and compared with the
    // mirror list as scan_completed.
    event.captureName = captureName(name);
    event.mirrorName = mirrorName(name);
    event.distinctID = context.accountID.value_or(deviceDistinctID());
    event.accountID = context.accountID;
    event.appSessionToken = context.appSessionToken;
    event.fillInstallID = !properties.contains(kInstallIDKey);

    const QString version = Constants::version();
    QVariantMap merged{
        {QStringLiteral("app_slug"), QStringLiteral("vostrand")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("version"), version},
        {QStringLiteral("app_version"), version},
        {QStringLiteral("build"), Constants::build()},
        {QStringLiteral("install_channel"), QStringLiteral("feed")},
        {kDistinctIDKey, event.distinctID},
        {QStringLiteral("$os"), QStringLiteral("Linux")},
        {QStringLiteral("$app_version"), version},
        {QStringLiteral("$lib"), QStringLiteral("vostrand-linux")},
        {QStringLiteral("$lib_version"), version},
        {QStringLiteral("auth_state"),
         context.accountID ? QStringLiteral("authenticated") : QStringLiteral("anonymous")},
    };
    if (context.accountID)
        merged.insert(kAccountIDKey, *context.accountID);
    // The caller's values go in last and replace baseline entries with the same key. This changes
    // the properties only: a distinct_id passed here does not alter event.distinctID, which the
    // mirror body uses.
    for (auto it = properties.begin(); it != properties.end(); ++it)
        merged.insert(it.key(), it.value());
    event.properties = sanitizeForJSON(merged);

    if (s->installID) {
        deliver(*s, std::move(event), *s->installID);
        return;
    }
    // A full queue refuses the new event and keeps the older ones, the reverse of the test record.
    if (s->pending.size() < kMaxPending)
        s->pending.push_back(std::move(event));
    // Must follow the push: without install metrics this call delivers the queue at once, and the
    // event has to be in it.
    requestInstallID(*s);
}

void Analytics::identify(const QString& id)
{
    const QString account = trimmed(id);
    if (!account.startsWith(QLatin1String("ta_")))
        return;
    // Qualified because the local variable hides the function. The account is remembered even
    // while opted out; only the client is not told.
    vostrand::account().accountID = account;
    State* s = state();
    if (s && s->environment.client && !isOptedOut())
        s->environment.client->identify(account);
}

void Analytics::configureAuthContext(const std::optional<QString>& tolvaneAccountID,
                                     const std::optional<QString>& appSessionToken)
{
    AccountContext& context = account();
    // Both values are replaced as a pair. A missing id, or one that does not start with ta_ after
    // trimming, clears the earlier account instead of keeping it.
    context.accountID.reset();
    if (tolvaneAccountID && trimmed(*tolvaneAccountID).startsWith(QLatin1String("ta_")))
        context.accountID = trimmed(*tolvaneAccountID);
    context.appSessionToken.reset();
    if (appSessionToken)
        context.appSessionToken = trimmed(*appSessionToken);
}

void Analytics::setProofSource(platform::DpopProofSource source)
{
    proofSource() = std::move(source);
}

// Forgets the account for later events. Events already queued keep the account and token they were
// tracked with, and the opt-out and device id are unchanged.
void Analytics::reset()
{
    account() = {};
    if (State* s = state(); s && s->environment.client)
        s->environment.client->reset();
}

void Analytics::setOptedOut(bool out)
{
    State* s = state();
    if (!s)
        return;
    // Written first, because isOptedOut() reads the choice back from the settings.
    if (s->environment.settings)
        s->environment.settings->setValue(Keys::analyticsOptOut, out);
    if (!s->environment.client)
        return;
    if (out) {
        // Drops events still waiting for the install id as well as what the client itself holds.
        s->pending.clear();
        s->environment.client->reset();
        s->environment.client->stop();
    } else {
        s->environment.client->configure(clientConfiguration(s->environment));
        s->environment.client->start();
    }
}

bool Analytics::isOptedOut()
{
    const State* s = state();
    if (!s || !s->environment.settings)
        return false;
    const auto value = s->environment.settings->value(Keys::analyticsOptOut);
    // Only a stored Boolean true counts as opted out; a missing value or another type does not.
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

void Analytics::emitAppFirstOpenedIfNeeded()
{
    State* s = state();
    if (!s || !s->environment.installMetrics || !s->environment.settings)
        return;
    auto metrics = s->environment.installMetrics;
    // A stored time means the first open was already handled, so the event is not raised again.
    const auto stored = s->environment.settings->value(Keys::installFirstOpenedAt);
    if (stored && stored->typeId() == QMetaType::QString) {
        // Keeps the secret store's flag in step with the settings.
        onWorker(*s, [metrics] { return metrics->markFirstOpenFired(); }, [](bool) {});
        return;
    }
    if (s->firstOpenInFlight)
        return;
    // Stops a second call from starting another check before the first one has written its time to
    // the settings.
    s->firstOpenInFlight = true;
    onWorker(
        *s, [metrics] { return metrics->shouldFireFirstOpen() && metrics->markFirstOpenFired(); },
        [s](bool fire) {
            s->firstOpenInFlight = false;
            if (!fire)
                return;
            const auto sinceEpoch = s->environment.clock->now().time_since_epoch();
            const QString at = isoSeconds(QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count(), Qt::UTC));
            // Stored before the event is tracked, so a further call finds the time and takes the
            // early path above.
            s->environment.settings->setValue(Keys::installFirstOpenedAt, at);
            track(AnalyticsEvents::kAppFirstOpened,
                  {{QStringLiteral("first_opened_at"), at}, {QStringLiteral("os_version"), platform::osVersionText()}});
        });
}

QString Analytics::deviceDistinctID()
{
    const State* s = state();
    if (!s || !s->environment.settings) {
        QString& id = unstoredDeviceID();
        if (id.isEmpty())
            id = newDeviceID();
        return id;
    }
    SettingsStore& settings = *s->environment.settings;
    const auto stored = settings.value(Keys::analyticsDistinctID);
    // A stored value of another type or without the dev_ prefix is not used; a new id overwrites
    // it below.
    if (stored && stored->typeId() == QMetaType::QString && stored->toString().startsWith(QLatin1String("dev_")))
        return stored->toString();
    const QString id = newDeviceID();
    settings.setValue(Keys::analyticsDistinctID, id);
    return id;
}

std::optional<QString> Analytics::tolvaneAccountID() { return account().accountID; }

std::optional<QString> Analytics::appSessionToken() { return account().appSessionToken; }

QString Analytics::mirrorName(const QString& name)
{
    // Removes the prefix once and only at the start: vostrand_scan_failed becomes scan_failed, and
    // a name without it is returned unchanged.
    return name.startsWith(kProductPrefix) ? name.mid(kProductPrefix.size()) : name;
}

QString Analytics::captureName(const QString& name)
{
    if (name.startsWith(u'$') || name.startsWith(kProductPrefix))
        return name;
    return kProductPrefix + name;
}

const QStringList& Analytics::mirroredEvents()
{
    // Names are listed without the product prefix, because deliver() looks up the stripped name.
    // The match is exact and case-sensitive.
    static const QStringList names{
        QStringLiteral("app_first_opened"),   QStringLiteral("app_relaunched"),
        QStringLiteral("app_updated"),        QStringLiteral("onboarding_started"),
        QStringLiteral("onboarding_completed"), QStringLiteral("login_screen_shown"),
        QStringLiteral("auth_started"),       QStringLiteral("auth_completed"),
        QStringLiteral("auth_failed"),        QStringLiteral("sign_in_completed"),
        QStringLiteral("update_installed"),   QStringLiteral("settings_viewed"),
        QStringLiteral("scan_completed"),     QStringLiteral("scan_failed"),
        QStringLiteral("scan_turbo_completed"), QStringLiteral("scan_turbo_skipped"),
        QStringLiteral("gaugeling_enabled"),  QStringLiteral("gaugeling_disabled"),
        QStringLiteral("gaugeling_alert_raised"), QStringLiteral("gaugeling_alert_tapped"),
        QStringLiteral("gaugeling_launch_at_login_auto_enabled"),
    };
    return names;
}

bool Analytics::isMirrored(const QString& mirrorName) { return mirroredEvents().contains(mirrorName); }

// Works on the top level only: a nested map is not walked but turned into text by sanitizeValue().
// Keys stay as they are.
QVariantMap Analytics::sanitizeForJSON(const QVariantMap& map)
{
    QVariantMap result;
    for (auto it = map.begin(); it != map.end(); ++it)
        result.insert(it.key(), sanitizeValue(it.value()));
    return result;
}

std::vector<AnalyticsEvent> Analytics::recordedEvents()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    // Returns a copy made under the lock, so the caller can go through it while tracking
    // continues.
    return {r.events.begin(), r.events.end()};
}

void Analytics::clearRecordedEvents()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.events.clear();
}

EventTracker analyticsTracker()
{
    // Captures nothing, so the tracker can be made before install() and follows whichever state is
    // installed when it is called.
    return [](const QString& name, const QVariantMap& properties) { Analytics::track(name, properties); };
}

} // namespace vostrand
