/*
 * Derives the toolbar's texts and flags on demand from the selection and the permission service,
 * and turns clicks into calls on those two. No state is cached here: the constructor forwards
 * three source signals to the one changed signal, after which bindings read the getters again.
 */
#include "Vostrand/mainwindow/ToolbarState.h"

#include "Vostrand/mainwindow/SelectionModel.h"
#include "Vostrand/scanning/PermissionService.h"

namespace vostrand {

ToolbarState::ToolbarState(SelectionModel& selection, PermissionService& permissions, QObject* parent)
    : QObject(parent)
    , m_selection(selection)
    , m_permissions(permissions)
{
    // All notifying properties share one signal, so a change of access also makes QML read the
    // collector texts again. A property that depends on another source needs its own connect here.
    connect(&m_selection, &SelectionModel::selectedNodeChanged, this, &ToolbarState::changed);
    connect(&m_selection, &SelectionModel::selectedInCollectorChanged, this, &ToolbarState::changed);
    connect(&m_permissions, &PermissionService::hasFullDiskAccessChanged, this, &ToolbarState::changed);
}

bool ToolbarState::granted() const
{
    return m_permissions.hasFullDiskAccess();
}

QString ToolbarState::badgeText() const
{
    return granted() ? QStringLiteral("Full Disk Access") : QStringLiteral("Allow Full Disk Access");
}

QString ToolbarState::badgeTooltip() const
{
    return granted()
        ? QStringLiteral("Full Disk Access is allowed - every folder your account can read is included in scans")
        : QStringLiteral("Click to allow Full Disk Access so protected folders are included");
}

bool ToolbarState::hasSelection() const
{
    return !m_selection.selectedNode().isNull();
}

bool ToolbarState::isSelectedInCollector() const
{
    return m_selection.isSelectedNodeInCollector();
}

QString ToolbarState::collectorLabel() const
{
    return isSelectedInCollector() ? QStringLiteral("Remove from Collector") : QStringLiteral("Add to Collector");
}

QString ToolbarState::collectorTooltip() const
{
    // Tested first, because both texts below speak of a selected item.
    if (!hasSelection())
        return QStringLiteral("Select a file or folder first");
    if (isSelectedInCollector())
        return QStringLiteral("Remove the selected item from the Collector");
    return QStringLiteral("Queue the selected item in the Collector to get space back");
}

void ToolbarState::badgeClicked()
{
    if (granted())
        return;
    // A set handler replaces the fallback below completely: monitoring and the system settings are
    // then left to it.
    if (m_onRequestFDA) {
        m_onRequestFDA();
        return;
    }
    m_permissions.startMonitoring();
    m_permissions.openSystemSettings();
}

void ToolbarState::collectorClicked()
{
    if (!hasSelection())
        return;
    // The same test picks collectorLabel, so the click does what the button says.
    if (isSelectedInCollector())
        m_selection.removeSelectedNodeFromCollector();
    else
        m_selection.addSelectedNodeToCollector();
}

} // namespace vostrand
