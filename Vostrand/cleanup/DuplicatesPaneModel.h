#pragma once

#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/cleanup/DuplicateGroupsModel.h"
#include "Vostrand/cleanup/DuplicateRemoval.h"
#include "Vostrand/cleanup/finder/DuplicateFinder.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vostrand {

class AppSettings;
class DuplicateResultsCache;
class RemovalNotifier;

// The duplicates pane's state and operations: it searches the folder on view with its own finder, shows the groups,
// and moves the copies the user picks to the Trash, then searches again.
//
// Lifecycle: the main window creates it with the folder on view and whether the duplicates view is selected; the
// view calls appeared() when put on screen and disappeared() when taken off. A search starts by itself when the
// pane is idle, active and holds no remembered result for the folder; a running search goes on while the pane is
// hidden. Results are remembered per folder in the shared DuplicateResultsCache.
//
// Threads: GUI thread only. The finder sends its updates from its own thread; they are applied here in order, and
// none of a search that was replaced or cancelled is applied. Removals run through the executor (the thread pool by
// default) and end here.
class DuplicatesPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates the duplicates pane")
    Q_PROPERTY(State state READ state NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool isTrashing READ isTrashing NOTIFY isTrashingChanged FINAL)
    Q_PROPERTY(vostrand::DuplicateGroupsModel* groups READ groups CONSTANT FINAL)
    // Progress display
    Q_PROPERTY(QString counterText READ counterText NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY progressChanged FINAL)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged FINAL)
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY progressChanged FINAL)
    // Header and bulk removal (meaningful in the results state)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged FINAL)
    Q_PROPERTY(int bulkCount READ bulkCount NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString bulkLabel READ bulkLabel NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY stateChanged FINAL)
    // Result banner
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY bannerChanged FINAL)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged FINAL)
    Q_PROPERTY(bool bannerWarning READ bannerWarning NOTIFY bannerChanged FINAL)

public:
    enum class State { Scanning, Results, Idle, Empty, Cancelled };
    Q_ENUM(State)

    struct Banner {
        QString text;
        bool isWarning = false;
        bool operator==(const Banner&) const = default;
    };

    // Runs `job` off the GUI thread and then `done` with its outcome on the GUI thread (never after the pane died).
    using Outcome = TrashService::RemovalOutcome;
    using Executor = std::function<void(std::function<Outcome()> job, std::function<void(Outcome)> done)>;

    struct Services {
        DuplicateFinder* finder = nullptr;
        DuplicateResultsCache* cache = nullptr;
        AppSettings* settings = nullptr;
        RemovalNotifier* notifier = nullptr;
        Executor executor;                  // the thread pool when empty
        DuplicateRemoval::Remove remove;    // the Trash when empty
        EventTracker track {};
    };

    DuplicatesPaneModel(Services services, NodeRef root, bool active, QObject* parent = nullptr);
    ~DuplicatesPaneModel() override;

    // Inputs from the main window.
    void setRootNode(const NodeRef& root);
    void setActive(bool active);
    void setReveal(DuplicateGroupsModel::Reveal reveal) { m_groups.setReveal(std::move(reveal)); }

    State state() const { return m_state; }
    bool isTrashing() const { return m_isTrashing; }
    DuplicateGroupsModel* groups() { return &m_groups; }
    DuplicateScanProgress progress() const { return m_progress; }
    std::optional<Banner> banner() const { return m_banner; }

    QString counterText() const;
    QString progressLine() const;
    double progressValue() const;
    bool progressKnown() const { return m_progress.filesToExamine >= 1; }
    QString summary() const;
    int bulkCount() const;
    QString bulkLabel() const;
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString confirmButton() const;
    bool bannerVisible() const;
    QString bannerText() const { return m_banner ? m_banner->text : QString(); }
    bool bannerWarning() const { return m_banner && m_banner->isWarning; }

    // From the view.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void scan();          // the "Scan" button: clears the banner, then searches
    Q_INVOKABLE void cancelScan();    // the "Cancel" button
    Q_INVOKABLE void trashAllExtras(); // the confirmed bulk removal
    Q_INVOKABLE void dismissBanner();

    static Banner summaryBanner(const Outcome& outcome);
    static std::uint64_t totalWasted(const std::vector<DuplicateGroup>& groups);

signals:
    void stateChanged();
    void isTrashingChanged();
    void progressChanged();
    void bannerChanged();

private:
    void autoStartIfIdle();
    void startScan();
    void track(const QString& name, const QVariantMap& properties = {}) const;
    void stopConsuming();
    void drain(std::uint64_t generation);
    void apply(DuplicateScanUpdate update);
    void showResult(std::vector<DuplicateGroup> groups);
    void setState(State state);
    void setBanner(std::optional<Banner> banner);
    void performTrash(std::vector<DuplicateRemoval::Request> requests, bool bulk);
    void finishTrash(const Outcome& outcome, std::int64_t count, bool bulk, std::int64_t generation);
    std::vector<DuplicateRemoval::Request> extraCopies() const;

    Services m_services;
    NodeRef m_root;
    bool m_active = false;

    State m_state = State::Idle;
    DuplicateScanProgress m_progress;
    DuplicateGroupsModel m_groups;
    std::optional<Banner> m_banner;
    bool m_isTrashing = false;
    std::int64_t m_rootGeneration = 0;

    DuplicateStream m_stream;
    std::uint64_t m_streamGeneration = 0; // raised whenever the consumed stream is dropped
    FileNode::Id m_searchRoot = 0;        // the folder the current search was started for
};

} // namespace vostrand
