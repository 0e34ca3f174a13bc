/*
 * Keeps the preferences as plain members in front of a SettingsStore. Construction ends in load(),
 * which turns each stored value into its typed member or a fallback, so bad or absent data never
 * stops a launch. Most setters then funnel through assign(), which updates the member, writes the
 * store and signals last. The last scan and the recent scans have their own persist functions,
 * because their stored form differs from what the member holds.
 */
#include "Vostrand/settings/AppSettings.h"

#include "Vostrand/settings/LastScanBookmark.h"
#include "Platform/LocalPath.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"

#include <algorithm>
#include <chrono>

namespace vostrand {

namespace Keys = SettingsKeys;
using platform::fromRawValue;
using platform::rawValue;

namespace {

// Falls back in three cases: nothing stored, a stored value that is not text, and text that
// matches no raw value of E. A raw value dropped from an enumeration therefore loads as the
// fallback.
template <class E>
E enumOr(const std::optional<QVariant>& stored, E fallback)
{
    const auto text = stored ? StoredValue::text(*stored) : std::nullopt;
    const auto value = text ? fromRawValue<E>(*text) : std::nullopt;
    return value.value_or(fallback);
}

bool booleanOr(const std::optional<QVariant>& stored, bool fallback)
{
    return (stored ? StoredValue::boolean(*stored) : std::nullopt).value_or(fallback);
}

qint64 integerOr(const std::optional<QVariant>& stored, qint64 fallback)
{
    return (stored ? StoredValue::integer(*stored) : std::nullopt).value_or(fallback);
}

// Zero is tested before clamping, so a stored 0 loads as the default and not as the nearest end of
// the allowed range. Other out-of-range numbers are clamped.
qint64 loadedThreshold(const std::optional<QVariant>& stored)
{
    const qint64 value = integerOr(stored, GaugelingThreshold::kDefault);
    return value == 0 ? GaugelingThreshold::kDefault : GaugelingThreshold::clamped(value);
}

QVariant storedInteger(qint64 value)
{
    return QVariant::fromValue(value);
}

} // namespace

AppSettings::AppSettings(QObject* parent)
    : AppSettings(SettingsStore::defaultFilePath(), platform::Clock::system(), parent)
{
}

AppSettings::AppSettings(const QString& storePath, const platform::Clock& clock, QObject* parent)
    : AppSettings(storePath, clock, SettingsStore::Options(), parent)
{
}

// The other constructors delegate here. The clock is held by reference, so it must outlive this
// object.
AppSettings::AppSettings(const QString& storePath, const platform::Clock& clock, SettingsStore::Options storeOptions,
                         QObject* parent)
    : QObject(parent)
    , m_store(std::make_unique<SettingsStore>(storePath, std::move(storeOptions)))
    , m_clock(clock)
{
    load();
}

AppSettings::~AppSettings() = default;

// Assigns members directly, which neither signals nor writes, until the last scan and the recent
// scans at the end. Needs m_store to be built already.
void AppSettings::load()
{
    const SettingsStore& store = *m_store;
    m_appearance = enumOr(store.value(Keys::appearance), AppAppearance::System);
    m_showHiddenFiles = booleanOr(store.value(Keys::showHiddenFiles), false);
    m_hideSystemRootFolders = booleanOr(store.value(Keys::hideSystemRootFolders), true);
    m_maxScanDepth = integerOr(store.value(Keys::maxScanDepth), 0);
    m_analyticsOptOut = booleanOr(store.value(Keys::analyticsOptOut), false);
    m_colorMode = enumOr(store.value(Keys::colorMode), ColorMode::Category);
    m_viewMode = enumOr(store.value(Keys::viewMode), ViewMode::Treemap);
    m_hasCompletedOnboarding = booleanOr(store.value(Keys::hasCompletedOnboarding), false);
    // Deliberately not read back: the parallel engine is on at every launch.
    m_useTurboScan = true;
    // Read as unsigned 64-bit, not with integerOr(), because a total above the qint64 maximum
    // would not fit there. setTotalBytesFreed() writes the matching form.
    const auto freed = store.value(Keys::totalBytesFreed);
    m_totalBytesFreed = (freed ? StoredValue::unsigned64(*freed) : std::nullopt).value_or(0);
    m_gaugelingEnabled = booleanOr(store.value(Keys::gaugelingEnabled), false);
    m_gaugelingSchedule = enumOr(store.value(Keys::gaugelingSchedule), GaugelingSchedule::Daily);
    m_gaugelingThreshold = loadedThreshold(store.value(Keys::gaugelingThreshold));
    const auto volumes = store.value(Keys::gaugelingVolumes);
    m_gaugelingVolumes = (volumes ? StoredValue::textList(*volumes) : std::nullopt).value_or(QStringList());
    m_gaugelingPluggedOnly = booleanOr(store.value(Keys::gaugelingPluggedOnly), true);
    m_gaugelingQuietHoursEnabled = booleanOr(store.value(Keys::gaugelingQuietHoursEnabled), false);
    m_gaugelingQuietHoursStart = integerOr(store.value(Keys::gaugelingQuietHoursStart), 22);
    m_gaugelingQuietHoursEnd = integerOr(store.value(Keys::gaugelingQuietHoursEnd), 7);
    const auto alerts = store.value(Keys::gaugelingLastAlertedAt);
    m_gaugelingLastAlertedAt = (alerts ? StoredValue::timeMap(*alerts) : std::nullopt).value_or(TimeMap());

    // Through the setters, so a resolvable bookmark is stored afresh and an unresolvable one is removed.
    setLastScanURL(resolveLastScanURL());
    // setRecentScans() does not persist, so loading leaves the stored list as it was.
    const auto recent = store.value(Keys::recentScans);
    setRecentScans(recent ? RecentScan::fromStoredList(*recent) : QList<RecentScan>());
}

// `stored` is the form of `value` that the store keeps, such as the raw text of an enumeration.
// The signal comes last, so a slot that reads the property or the store finds the new value in
// both.
template <class T>
void AppSettings::assign(T& member, const T& value, QLatin1String key, const QVariant& stored,
                         void (AppSettings::*changed)())
{
    // Compared before the assignment, since afterwards the two would be equal and no change would
    // ever be signalled.
    const bool differs = !(member == value);
    member = value;
    m_store->setValue(key, stored);
    if (differs)
        emit(this->*changed)();
}

// Stores the raw value: AppAppearance::Dark is written as "dark", which enumOr() maps back at the
// next launch.
void AppSettings::setAppearance(AppAppearance value)
{
    assign(m_appearance, value, Keys::appearance, rawValue(value), &AppSettings::appearanceChanged);
}

void AppSettings::setShowHiddenFiles(bool value)
{
    assign(m_showHiddenFiles, value, Keys::showHiddenFiles, value, &AppSettings::showHiddenFilesChanged);
}

void AppSettings::setHideSystemRootFolders(bool value)
{
    assign(m_hideSystemRootFolders, value, Keys::hideSystemRootFolders, value,
           &AppSettings::hideSystemRootFoldersChanged);
}

void AppSettings::setMaxScanDepth(qint64 value)
{
    assign(m_maxScanDepth, value, Keys::maxScanDepth, storedInteger(value), &AppSettings::maxScanDepthChanged);
}

void AppSettings::setAnalyticsOptOut(bool value)
{
    assign(m_analyticsOptOut, value, Keys::analyticsOptOut, value, &AppSettings::analyticsOptOutChanged);
}

void AppSettings::setColorMode(ColorMode value)
{
    assign(m_colorMode, value, Keys::colorMode, rawValue(value), &AppSettings::colorModeChanged);
}

void AppSettings::setViewMode(ViewMode value)
{
    assign(m_viewMode, value, Keys::viewMode, rawValue(value), &AppSettings::viewModeChanged);
}

void AppSettings::setHasCompletedOnboarding(bool value)
{
    assign(m_hasCompletedOnboarding, value, Keys::hasCompletedOnboarding, value,
           &AppSettings::hasCompletedOnboardingChanged);
}

// The value is written, but load() sets the member to true regardless, so turning it off lasts
// only as long as this object.
void AppSettings::setUseTurboScan(bool value)
{
    assign(m_useTurboScan, value, Keys::useTurboScan, value, &AppSettings::useTurboScanChanged);
}

// Does not use assign(), as there is no key to write; an equal list returns without a signal.
void AppSettings::setCollectorItems(const QList<QUrl>& value)
{
    if (m_collectorItems == value)
        return;
    m_collectorItems = value;
    emit collectorItemsChanged();
}

void AppSettings::setTotalBytesFreed(quint64 value)
{
    assign(m_totalBytesFreed, value, Keys::totalBytesFreed, StoredValue::fromUnsigned64(value),
           &AppSettings::totalBytesFreedChanged);
}

void AppSettings::setGaugelingEnabled(bool value)
{
    assign(m_gaugelingEnabled, value, Keys::gaugelingEnabled, value, &AppSettings::gaugelingEnabledChanged);
}

void AppSettings::setGaugelingSchedule(GaugelingSchedule value)
{
    assign(m_gaugelingSchedule, value, Keys::gaugelingSchedule, rawValue(value),
           &AppSettings::gaugelingScheduleChanged);
}

// No clamping here. Assigning 0 reads back as 0 for now, while the next load turns it into the
// default through loadedThreshold().
void AppSettings::setGaugelingThreshold(qint64 value)
{
    assign(m_gaugelingThreshold, value, Keys::gaugelingThreshold, storedInteger(value),
           &AppSettings::gaugelingThresholdChanged);
}

void AppSettings::setGaugelingVolumes(const QStringList& value)
{
    assign(m_gaugelingVolumes, value, Keys::gaugelingVolumes, QVariant(value), &AppSettings::gaugelingVolumesChanged);
}

void AppSettings::setGaugelingPluggedOnly(bool value)
{
    assign(m_gaugelingPluggedOnly, value, Keys::gaugelingPluggedOnly, value, &AppSettings::gaugelingPluggedOnlyChanged);
}

void AppSettings::setGaugelingQuietHoursEnabled(bool value)
{
    assign(m_gaugelingQuietHoursEnabled, value, Keys::gaugelingQuietHoursEnabled, value,
           &AppSettings::gaugelingQuietHoursEnabledChanged);
}

void AppSettings::setGaugelingQuietHoursStart(qint64 value)
{
    assign(m_gaugelingQuietHoursStart, value, Keys::gaugelingQuietHoursStart, storedInteger(value),
           &AppSettings::gaugelingQuietHoursStartChanged);
}

void AppSettings::setGaugelingQuietHoursEnd(qint64 value)
{
    assign(m_gaugelingQuietHoursEnd, value, Keys::gaugelingQuietHoursEnd, storedInteger(value),
           &AppSettings::gaugelingQuietHoursEndChanged);
}

void AppSettings::setGaugelingLastAlertedAt(const TimeMap& value)
{
    assign(m_gaugelingLastAlertedAt, value, Keys::gaugelingLastAlertedAt, StoredValue::fromTimeMap(value),
           &AppSettings::gaugelingLastAlertedAtChanged);
}

// Cannot use assign(), because the stored form is a bookmark that may not exist for this URL. As
// there, the store is updated before the signal.
void AppSettings::setLastScanURL(const QUrl& value)
{
    const bool differs = m_lastScanURL != value;
    m_lastScanURL = value;
    persistLastScanURL();
    if (differs)
        emit lastScanURLChanged();
}

// When no bookmark can be made, the old one is removed, so the next launch does not bring back an
// earlier folder. The member still keeps the URL for this run.
void AppSettings::persistLastScanURL()
{
    const auto bookmark = m_lastScanURL.isEmpty() ? std::nullopt : LastScanBookmark::make(m_lastScanURL);
    if (bookmark)
        m_store->setValue(Keys::lastScanBookmark, *bookmark);
    else
        m_store->remove(Keys::lastScanBookmark);
}

// Returns an empty URL when there is no usable bookmark, and removes one that does not resolve.
// Touches only the store; load() hands the result to setLastScanURL().
QUrl AppSettings::resolveLastScanURL()
{
    const auto data = m_store->value(Keys::lastScanBookmark);
    if (!data)
        return {};
    const auto resolution = LastScanBookmark::resolve(*data);
    if (!resolution) {
        m_store->remove(Keys::lastScanBookmark);
        return {};
    }
    // A stale bookmark still resolved to a URL, so it is replaced by one made from that URL. If
    // that fails, the URL is dropped too.
    if (resolution->stale) {
        const auto fresh = LastScanBookmark::make(resolution->url);
        if (!fresh) {
            m_store->remove(Keys::lastScanBookmark);
            return {};
        }
        m_store->setValue(Keys::lastScanBookmark, *fresh);
    }
    return resolution->url;
}

QVariantList AppSettings::recentScanList() const
{
    return RecentScan::toQmlList(m_recentScans);
}

void AppSettings::setRecentScans(const QList<RecentScan>& value)
{
    m_recentScans = value;
    emit recentScansChanged();
}

// With ten entries, a new URL makes eleven and the last, oldest one is cut. A URL already listed
// goes down to nine and back to ten, so nothing is lost. Each step signals, so observers also see
// the lists in between.
void AppSettings::addRecentScan(const QUrl& url)
{
    // Removing before prepending keeps a URL from appearing twice, and its new entry gets a new
    // date.
    m_recentScans.removeIf([&](const RecentScan& scan) { return scan.url == url; });
    emit recentScansChanged();

    const QByteArray path = LocalPath::bytesFromUrl(url);
    // A URL that yields no local path bytes is named after its last path segment instead.
    const QString name = path.isEmpty() ? url.fileName() : LocalPath::displayName(path);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch());
    m_recentScans.prepend(RecentScan {url, name, QDateTime::fromMSecsSinceEpoch(now.count(), Qt::UTC)});
    emit recentScansChanged();

    if (m_recentScans.size() > maxRecentScans) {
        m_recentScans.resize(maxRecentScans);
        emit recentScansChanged();
    }
    // Written once, after trimming, so the stored list never exceeds the limit here.
    persistRecentScans();
}

// setRecentScans() only changes memory and signals; without the second call the old list would
// return at the next launch.
void AppSettings::clearRecentScans()
{
    setRecentScans({});
    persistRecentScans();
}

void AppSettings::persistRecentScans()
{
    m_store->setValue(Keys::recentScans, RecentScan::toStoredList(m_recentScans));
}

} // namespace vostrand
