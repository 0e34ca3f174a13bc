#pragma once

#include "Platform/Clock.h"
#include "Platform/VolumeCapacity.h"
#include "Vostrand/mainwindow/VolumeSpaceSource.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace vostrand {

class ScanSession;
class WindowSheetsController;
class PermissionService;

// Every text and state of the status bar: the shown tree's counts, size against its volume, the scan time and the
// skipped items, or, without a tree, what the scanner is doing. Numbers written with "%lld" and "%.1fs" are plain
// digits with a point, whatever the locale.
//
// The volume's capacity is read once per shown root, off the GUI thread, from the root's folder or its nearest
// ancestor that answers; the capacity part stays hidden until it is known. GUI thread only.
class StatusBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates its status bar model")
    Q_PROPERTY(bool hasRoot READ hasRoot NOTIFY changed FINAL)
    Q_PROPERTY(QString filesText READ filesText NOTIFY changed FINAL)
    Q_PROPERTY(QString foldersText READ foldersText NOTIFY changed FINAL)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed FINAL)
    Q_PROPERTY(bool hasCapacity READ hasCapacity NOTIFY changed FINAL)
    Q_PROPERTY(QString capacityText READ capacityText NOTIFY changed FINAL)
    Q_PROPERTY(QString percentUsedText READ percentUsedText NOTIFY changed FINAL)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed FINAL)
    Q_PROPERTY(bool showSkipped READ showSkipped NOTIFY changed FINAL)
    Q_PROPERTY(QString skippedCountText READ skippedCountText NOTIFY changed FINAL)
    Q_PROPERTY(QString skippedText READ skippedText NOTIFY changed FINAL)
    Q_PROPERTY(QString skippedTooltip READ skippedTooltip NOTIFY changed FINAL)
    Q_PROPERTY(bool skippedNeedsAccess READ skippedNeedsAccess NOTIFY changed FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed FINAL)
    Q_PROPERTY(bool statusIsScanning READ statusIsScanning NOTIFY changed FINAL)

public:
    struct Capacity {
        QString formatted;
        std::int64_t percentUsed = 0;
        bool operator==(const Capacity&) const = default;
    };

    // "%lld": plain digits, a minus sign when negative, no grouping.
    static QString integerText(std::int64_t value);
    // "%.1fs": 3.04 gives "3.0s", 59.96 gives "60.0s", 125 gives "125.0s".
    static QString elapsedText(double seconds);
    // None for a total of 0 or less.
    static std::optional<Capacity> capacity(const platform::VolumeSpace& space);
    static QString skippedTooltip(std::int64_t skipped, bool hasFullDiskAccess);

    StatusBarModel(ScanSession& session, WindowSheetsController& sheets, PermissionService& permissions,
                   const platform::Clock& clock, VolumeSpaceSource volumes, QObject* parent = nullptr);

    bool hasRoot() const;
    QString filesText() const;
    QString foldersText() const;
    QString sizeText() const;
    bool hasCapacity() const { return m_capacity.has_value(); }
    QString capacityText() const { return m_capacity ? m_capacity->formatted : QString(); }
    QString percentUsedText() const;
    // Empty when there is no time to show.
    QString elapsedText() const;
    bool showSkipped() const;
    QString skippedCountText() const;
    QString skippedText() const;
    QString skippedTooltip() const;
    bool skippedNeedsAccess() const;
    QString statusText() const;
    bool statusIsError() const;
    bool statusIsScanning() const;

    // A click on the skipped items: the Full Disk Access sheet, only while access is missing.
    Q_INVOKABLE void skippedClicked();

signals:
    void changed();

private:
    void onRootChanged();

    ScanSession& m_session;
    WindowSheetsController& m_sheets;
    PermissionService& m_permissions;
    const platform::Clock& m_clock;
    VolumeSpaceSource m_volumes;
    std::optional<Capacity> m_capacity;
    std::uint64_t m_query = 0;
};

} // namespace vostrand
