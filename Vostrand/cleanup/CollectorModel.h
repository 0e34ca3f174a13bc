#pragma once

#include "Platform/OneShotTimer.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/cleanup/BackgroundRunner.h"
#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "Vostrand/cleanup/removal/TrashService.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace vostrand {

class CollectorItems;
class RemovalNotifier;

// The collector strip: one row (chip) per collected item, each measured once in the background, the total, the
// lifetime statistic, the drop zone and the removal flow behind the trash button.
//
// The list itself is AppSettings::collectorItems through CollectorItems; every change of it, from anywhere, prunes
// the sizes of items that left and measures new ones (one measurement per item at a time; a result whose item left
// meanwhile is dropped). An item inside a folder that is collected too is shown, but left out of the total and of
// the removal, and leaves with its folder.
//
// Removal: the items go to the trash service (behind the removal guard) off the GUI thread; afterwards one
// "files_trashed_bulk" event, the lifetime total, the removed items leave the list, the freed banner (hidden 4 s
// after every removal that removed something, by that removal's own timer) and, for failures, the notice. Removed
// paths are reported through the removal notifier. The scanned tree is not changed.
//
// GUI thread only; the runners' work posts back to it.
class CollectorModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the collector")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY itemsChanged FINAL)
    Q_PROPERTY(QString totalText READ totalText NOTIFY totalChanged FINAL)
    Q_PROPERTY(bool showLifetime READ showLifetime NOTIFY lifetimeChanged FINAL)
    Q_PROPERTY(QString lifetimeText READ lifetimeText NOTIFY lifetimeChanged FINAL)
    Q_PROPERTY(bool isRemoving READ isRemoving NOTIFY removingChanged FINAL)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY removingChanged FINAL)
    Q_PROPERTY(QString failureNotice READ failureNotice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool showFreedBanner READ showFreedBanner NOTIFY bannerChanged FINAL)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged FINAL)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY totalChanged FINAL)
    Q_PROPERTY(QString dialogMessage READ dialogMessage NOTIFY totalChanged FINAL)
    Q_PROPERTY(QString dialogItems READ dialogItems NOTIFY totalChanged FINAL)

public:
    // SymbolRole: the chip's symbol, "folder" for a folder (known once the item is measured), else "doc".
    enum Role { NameRole = Qt::UserRole + 1, SizeTextRole, UrlRole, SymbolRole };
    using Mode = TrashService::RemovalMode;

    static constexpr std::chrono::milliseconds kBannerTime {4000};

    struct Dependencies {
        CollectorItems& items;
        RemovalNotifier& notifier;
        RemovalGuard guard;
        BackgroundRunner measure = lowPriorityRunner();
        BackgroundRunner remove = userInitiatedRunner();
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        EventTracker track {};
    };

    explicit CollectorModel(Dependencies dependencies, QObject* parent = nullptr);
    ~CollectorModel() override;

    bool isEmpty() const { return m_paths.isEmpty(); }
    // The total of the items outside every other collected item; none while one of them is unmeasured.
    std::optional<quint64> resolvedTotalBytes() const;
    QString totalText() const;
    bool showLifetime() const;
    QString lifetimeText() const;
    bool isRemoving() const { return m_isRemoving; }
    bool canRemove() const { return !m_isRemoving && !m_paths.isEmpty(); }
    QString failureNotice() const { return m_failureNotice; }
    bool showFreedBanner() const { return m_showFreedBanner && m_bytesFreed.has_value(); }
    QString bannerText() const;
    QString dialogTitle() const;
    QString dialogMessage() const;
    // The items the removal takes, by name: the first three, then "and N more".
    QString dialogItems() const;

    // The measured size of a collected item, if known.
    std::optional<quint64> resolvedSize(const QByteArray& path) const;
    int measuringCount() const { return static_cast<int>(m_inFlight.size()); }
    // Collected items without a collected folder above them: what a removal hands to the trash service.
    QList<QByteArray> removalTargets() const;

    Q_INVOKABLE void removeItem(const QUrl& url);
    // Appends the local, existing items among the URLs (checked off the GUI thread), each with its own event.
    Q_INVOKABLE void handleDrop(const QList<QUrl>& urls);
    Q_INVOKABLE void performRemoval(bool permanent);
    void performRemoval(Mode mode);
    Q_INVOKABLE void dismissNotice();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void itemsChanged();
    void totalChanged();
    void lifetimeChanged();
    void removingChanged();
    void noticeChanged();
    void bannerChanged();

private:
    void itemsChangedElsewhere();
    void resolvePendingSizes();
    void sizeArrived(const QByteArray& path, quint64 size, bool isFolder);
    void applyOutcome(Mode mode, int count, const TrashService::RemovalOutcome& outcome);
    void setNotice(const QString& text);
    void hideBanner();
    bool hasCollectedAncestor(const QByteArray& path) const;

    CollectorItems& m_items;
    RemovalNotifier& m_notifier;
    std::shared_ptr<const RemovalGuard> m_guard;
    BackgroundRunner m_measure;
    BackgroundRunner m_remove;
    platform::OneShotTimerFactory m_timers;
    EventTracker m_track;
    std::vector<std::unique_ptr<platform::OneShotTimer>> m_bannerTimers;

    QList<QByteArray> m_paths;
    QHash<QByteArray, quint64> m_resolvedSizes;
    // The measured items that are folders (not through a symbolic link).
    QSet<QByteArray> m_folders;
    QSet<QByteArray> m_inFlight;

    bool m_isRemoving = false;
    QString m_failureNotice;
    std::optional<quint64> m_bytesFreed;
    bool m_showFreedBanner = false;
    Mode m_lastRemovalMode = Mode::Trash;
};

} // namespace vostrand
