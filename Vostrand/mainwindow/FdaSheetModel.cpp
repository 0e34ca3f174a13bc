/*
 * Supplies the sheet's texts and button actions from two inputs: the optional trigger label and
 * the permission service's current access state. Presenting stores the label, marks the sheet as
 * up and starts monitoring; later access changes arrive through onAccessChanged(), which refreshes
 * the bound properties and, while the sheet is up, reports the grant. Events go through track(),
 * which adds the same properties to each.
 */
#include "Vostrand/mainwindow/FdaSheetModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/scanning/PermissionService.h"

namespace vostrand {

namespace {
const QString kPermissionWall =
    QStringLiteral("Linux keeps other users' files and some system folders behind file permissions.");
}

FdaSheetModel::FdaSheetModel(PermissionService& permissions, Reveal revealApplication, EventTracker track,
                             QObject* parent)
    : QObject(parent)
    , m_permissions(&permissions)
    , m_reveal(std::move(revealApplication))
    , m_track(std::move(track))
{
    connect(&permissions, &PermissionService::hasFullDiskAccessChanged, this, &FdaSheetModel::onAccessChanged);
}

QString FdaSheetModel::headline() const
{
    if (m_triggerLabel)
        return QStringLiteral("Show ") + *m_triggerLabel + QStringLiteral(" in your sunburst");
    return QStringLiteral("Show the rest of your disk");
}

QString FdaSheetModel::explanation() const
{
    if (m_triggerLabel) {
        return QStringLiteral("Vostrand can scan ") + *m_triggerLabel
            + QStringLiteral(" once you grant Full Disk Access. ") + kPermissionWall;
    }
    return kPermissionWall + QStringLiteral(" Allow Full Disk Access to include them in the sunburst.");
}

bool FdaSheetModel::hasFullDiskAccess() const
{
    // The guarded pointer turns null when the service is destroyed, and the sheet then reads as
    // having no access.
    return m_permissions && m_permissions->hasFullDiskAccess();
}

QString FdaSheetModel::statusText() const
{
    return hasFullDiskAccess() ? QStringLiteral("Allowed") : QStringLiteral("Not allowed yet");
}

QString FdaSheetModel::secondaryButtonText() const
{
    return hasFullDiskAccess() ? QStringLiteral("Done") : QStringLiteral("Not now");
}

bool FdaSheetModel::isTranslocated() const
{
    return m_permissions && m_permissions->isTranslocated();
}

QStringList FdaSheetModel::steps() const
{
    return {QStringLiteral("Open your File Manager"), QStringLiteral("Open the folder's Properties, then Permissions"),
            QStringLiteral("Give your account read access")};
}

QVariantMap FdaSheetModel::eventProperties() const
{
    return {{QStringLiteral("platform"), QStringLiteral("linux")},
            {QStringLiteral("trigger"), m_triggerLabel ? *m_triggerLabel : QStringLiteral("generic")}};
}

void FdaSheetModel::present(std::optional<QString> triggerLabel)
{
    // The label goes first: the view event recorded below reads it through eventProperties().
    setTriggerLabel(std::move(triggerLabel));
    // Set before monitoring starts, since onAccessChanged() ignores a grant that arrives while
    // this is false.
    m_presented = true;
    if (m_permissions)
        m_permissions->startMonitoring();
    track(AnalyticsEvents::kFdaPromptViewed);
}

void FdaSheetModel::setTriggerLabel(std::optional<QString> triggerLabel)
{
    // No label and an empty label count as different here, because the optionals are compared and
    // not just their text.
    if (triggerLabel == m_triggerLabel)
        return;
    m_triggerLabel = std::move(triggerLabel);
    emit triggerLabelChanged();
}

void FdaSheetModel::dismissed()
{
    // The monitoring goes on: the permission service ends it once access is granted.
    m_presented = false;
}

void FdaSheetModel::recheck()
{
    track(AnalyticsEvents::kFdaRecheckClicked);
    if (m_permissions)
        m_permissions->refresh();
}

void FdaSheetModel::openSystemSettings()
{
    track(AnalyticsEvents::kFdaOpenSettingsClicked);
    if (m_permissions)
        m_permissions->openSystemSettings();
}

void FdaSheetModel::revealApplication()
{
    if (m_reveal)
        m_reveal();
}

void FdaSheetModel::onAccessChanged()
{
    emit hasFullDiskAccessChanged();
    // The signal above goes out even with the sheet down, so bound texts stay current. Access that
    // was already on when the sheet was presented gives no grant until the service signals a
    // change.
    if (!m_presented || !hasFullDiskAccess())
        return;
    track(AnalyticsEvents::kFdaGranted);
    emit granted();
}

void FdaSheetModel::track(const QString& name) const
{
    if (m_track)
        m_track(name, eventProperties());
}

} // namespace vostrand
