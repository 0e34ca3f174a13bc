/*
 * Answers questions about power, heat, power profile and user idle time from two kinds of source.
 * Power and heat come from small sysfs text files, parsed by the SysfsState functions on the
 * calling thread. The rest are D-Bus calls that all pass through ask(), which turns a lost
 * connection, an error reply or a timeout into an invalid QVariant. Callers take an invalid value
 * as the cue to try the next source or to return their fallback. Nothing is cached, so each
 * question reads its sources again.
 */
#include "Vostrand/drivewatch/LinuxSystemState.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

namespace vostrand {

namespace {

std::optional<std::string> readLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // Trailing spaces and carriage returns go, so that callers can compare the text exactly. An
    // empty line stays an empty string, distinct from the nullopt of an unreadable or empty file.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::optional<long long> readNumber(const std::filesystem::path& file)
{
    const std::optional<std::string> text = readLine(file);
    if (!text || text->empty())
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole line must be a number that fits: "45000" gives 45000, while "45000 C" or an
    // overflowing value gives nullopt, never a partial result.
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

QDBusMessage propertyGet(const QString& service, const QString& path, const QString& interface,
                         const QString& property)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << property;
    return call;
}

// The reply's first argument, unwrapped from a variant; invalid on an error or a missing service.
QVariant firstArgument(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QVariant value = reply.arguments().constFirst();
    // Properties.Get wraps its result in a variant, while a plain method such as GetIdletime
    // returns the bare value. Unwrapping only the former lets both kinds of call share this
    // function.
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Both parameters are taken by value so that they live in the coroutine frame and stay valid while
// the call is pending.
QCoro::Task<QVariant> ask(QDBusConnection connection, QDBusMessage call)
{
    if (!connection.isConnected())
        co_return QVariant();
    QDBusPendingCall pending = connection.asyncCall(call, LinuxSystemState::callTimeoutMs);
    co_await pending;
    co_return firstArgument(pending.reply());
}

} // namespace

bool SysfsState::isPluggedIn(const std::string& powerSupplyRoot)
{
    std::error_code error;
    std::filesystem::directory_iterator supplies(powerSupplyRoot, error);
    if (error)
        return true;
    bool systemBattery = false;
    for (const auto& supply : supplies) {
        // A supply without a scope file yields nullopt, which never equals "Device", so it is
        // counted as part of the system.
        if (readLine(supply.path() / "scope") == "Device")
            continue;
        const std::optional<std::string> type = readLine(supply.path() / "type");
        if (type == "Mains" || type == "USB") {
            // One online supply settles the answer, but an offline one does not, since another may
            // still be online. The loop has to go on.
            if (readNumber(supply.path() / "online") == 1)
                return true;
        } else if (type == "Battery") {
            systemBattery = true;
        }
    }
    // Reached when nothing was online. A laptop on battery with its Mains offline gives false; a
    // desktop that lists no battery gives true.
    return !systemBattery;
}

ThermalState SysfsState::thermalState(const std::string& thermalRoot)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(thermalRoot, error);
    if (error)
        return ThermalState::nominal;
    ThermalState worst = ThermalState::nominal;
    for (const auto& zone : entries) {
        if (zone.path().filename().string().rfind("thermal_zone", 0) != 0)
            continue;
        const std::optional<long long> temperature = readNumber(zone.path() / "temp");
        if (!temperature)
            continue;
        // Trip points are numbered from 0 without gaps, so the first missing type file ends the
        // zone. The bound of 64 keeps the loop finite whatever the folder holds.
        for (int trip = 0; trip < 64; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
            const std::optional<std::string> type = readLine(zone.path() / (prefix + "type"));
            if (!type)
                break;
            const std::optional<long long> limit = readNumber(zone.path() / (prefix + "temp"));
            // Both files use the same unit, so the values compare directly, and reaching the limit
            // exactly counts. With temp 96000, a passive trip at 95000 and a critical one at
            // 105000, only the passive trip applies and the result is serious. A limit of zero or
            // less is treated as unset.
            if (!limit || *limit <= 0 || *temperature < *limit)
                continue;
            if (*type == "critical")
                worst = ThermalState::critical;
            else if ((*type == "passive" || *type == "hot") && worst != ThermalState::critical)
                worst = ThermalState::serious;
        }
    }
    return worst;
}

LinuxSystemState::LinuxSystemState(SystemStateRoots roots, QDBusConnection session, QDBusConnection system)
    : m_roots(std::move(roots))
    , m_session(std::move(session))
    , m_system(std::move(system))
{
}

QCoro::Task<ThermalState> LinuxSystemState::thermalState()
{
    // Nothing is awaited here: the files are read synchronously and the task only fits the result
    // to the interface.
    co_return SysfsState::thermalState(m_roots.thermal);
}

QCoro::Task<bool> LinuxSystemState::isPluggedIn()
{
    co_return SysfsState::isPluggedIn(m_roots.powerSupply);
}

QCoro::Task<bool> LinuxSystemState::isLowPowerModeEnabled()
{
    // power-profiles-daemon's newer name first, then the older one.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
        {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")}};
    // The first service with a valid answer decides, even if its profile is not "power-saver".
    // With both silent, the wait is at most two timeouts, 4 seconds.
    for (const auto& [service, path] : names) {
        const QVariant profile =
            co_await ask(m_system, propertyGet(service, path, service, QStringLiteral("ActiveProfile")));
        if (profile.isValid())
            co_return profile.toString() == QStringLiteral("power-saver");
    }
    co_return false;
}

QCoro::Task<std::optional<double>> LinuxSystemState::secondsSinceLastInput()
{
    // The test is whether a value exists, not what it is: 0.0 seconds from a user who is typing is
    // a full answer and ends the search.
    if (const std::optional<double> mutter = co_await mutterIdleSeconds())
        co_return mutter;
    if (const std::optional<double> screenSaver = co_await screenSaverIdleSeconds())
        co_return screenSaver;
    co_return co_await logindIdleSeconds();
}

QCoro::Task<std::optional<double>> LinuxSystemState::mutterIdleSeconds()
{
    const QVariant idle = co_await ask(
        m_session, QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                  QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                                  QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                  QStringLiteral("GetIdletime")));
    if (!idle.isValid() || !idle.canConvert<qulonglong>())
        co_return std::nullopt;
    co_return double(idle.toULongLong()) / 1000.0; // milliseconds
}

QCoro::Task<std::optional<double>> LinuxSystemState::screenSaverIdleSeconds()
{
    const QVariant idle = co_await ask(
        m_session, QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("GetSessionIdleTime")));
    if (!idle.isValid() || !idle.canConvert<qulonglong>())
        co_return std::nullopt;
    // KDE answers in milliseconds, the other desktops in seconds.
    const bool milliseconds = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("KDE"));
    // A reply of 90000 under KDE is 90 seconds; elsewhere a reply of 90 means the same.
    co_return double(idle.toULongLong()) / (milliseconds ? 1000.0 : 1.0);
}

QCoro::Task<std::optional<double>> LinuxSystemState::logindIdleSeconds()
{
    const QString service = QStringLiteral("org.freedesktop.login1");
    const QString path = QStringLiteral("/org/freedesktop/login1/session/auto");
    const QString interface = QStringLiteral("org.freedesktop.login1.Session");
    const QVariant since = co_await ask(m_system, propertyGet(service, path, interface, QStringLiteral("IdleSinceHint")));
    // A hint never set (0) is no answer.
    if (!since.isValid() || since.toULongLong() == 0)
        co_return std::nullopt;
    const QVariant idle = co_await ask(m_system, propertyGet(service, path, interface, QStringLiteral("IdleHint")));
    if (!idle.isValid())
        co_return std::nullopt;
    // A session that is not idle counts as input just now; the timestamp read above matters only
    // for an idle one.
    if (!idle.toBool())
        co_return 0.0;
    // logind gives the idle start in microseconds since the epoch, so the current time is scaled
    // to match. A start 90,000,000 before now gives 90 seconds. The clamp covers a wall clock set
    // back since then, which would make the difference negative.
    const double nowMicros = double(QDateTime::currentMSecsSinceEpoch()) * 1000.0;
    co_return std::max(0.0, (nowMicros - double(since.toULongLong())) / 1e6);
}

} // namespace vostrand
