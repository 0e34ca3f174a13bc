/*
 * Puts a window controller into a test with the outside world replaced by parts the test moves by
 * hand. A test calls make(), which gathers the fakes through services(); when the controller asks
 * for a scan, the engine hands it a stream and keeps the sending end in `calls`. The test then
 * reports progress or a result through that sink and calls settle() so that posted work is
 * handled. Disk access goes through a shared Access that setAccess() changes, and analytics events
 * land in `tracked`. The accessors for the session, selection and sheets dereference the
 * controller, so make() has to come first.
 */
#pragma once

#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/settings/AppSettings.h"
#include "Platform/LocalPath.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

// Readable failure messages for the types these tests compare.
inline void PrintTo(const QVariantMap& map, std::ostream* os)
{
    *os << QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).toStdString();
}
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stay in the global
// namespace beside Qt's types; inside mwtest they would not be found.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace mwtest {

using namespace vostrand;

// Full Disk Access as a test sets it; the service re-reads it on every probe.
struct Access {
    bool granted = true;
};

// The permission service owns the probe, but the Access behind it is shared with the fixture, so a
// test can change the answer after the service has been built.
class ScriptedProbe final : public PermissionProbe {
public:
    explicit ScriptedProbe(std::shared_ptr<Access> access) : m_access(std::move(access)) {}
    bool hasFullDiskAccess() override { return m_access->granted; }
    bool isTranslocated() override { return false; }

private:
    std::shared_ptr<Access> m_access;
};

// Keeps the active flag but drops the callback, so no recheck fires by itself and access changes
// are noticed only when something asks the service for them.
class IdleTimer final : public RecheckTimer {
public:
    void start(std::chrono::milliseconds, std::function<void()>) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

private:
    bool m_active = false;
};

// Drops its callback in the same way: bringing the test process to the front cannot set off a
// recheck.
class NoActivation final : public ActivationSource {
public:
    void observe(std::function<void()>) override { m_observing = true; }
    void stopObserving() override { m_observing = false; }
    bool isObserving() const override { return m_observing; }

private:
    bool m_observing = false;
};

// One scan an engine was asked for; the test plays the walk through `sink`.
struct EngineCall {
    std::string engine; // "sequential" or "turbo"
    std::string path;
    ScanEntryRules::Options options;
    ScanSink sink;
};

using testsupport::waitUntil;

// Handles what is already posted, including continuations of finished pool work.
inline void settle()
{
    // One pass is not enough when a continuation starts more pool work or posts another event.
    // Each round waits for the pool first, then delivers what that work posted; five rounds cover
    // chains of that length.
    for (int i = 0; i < 5; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Trees for tests: each entry "a/b/c.txt=10" (a file of 10 bytes) or "a/b/" (a folder), below `rootPath`.
inline FileTreePtr makeTree(const std::string& rootPath, const std::vector<std::string>& entries)
{
    FileTreeBuilder builder(rootPath, LocalPath::displayName(QByteArray::fromStdString(rootPath)).toStdString(), 0);
    // Folders made so far, keyed by their path with a leading slash, so "a/b" is stored as "/a"
    // and "/a/b". Entries that share a parent thus reuse one folder.
    std::vector<std::pair<std::string, FileTreeBuilder::Ref>> folders {{"", FileTreeBuilder::kRoot}};
    auto folderRef = [&](const std::string& path) -> FileTreeBuilder::Ref {
        FileTreeBuilder::Ref parent = FileTreeBuilder::kRoot;
        std::string sofar;
        std::size_t start = 0;
        while (start < path.size()) {
            const std::size_t slash = path.find('/', start);
            // For the last part `slash` is npos; the count is then still larger than what remains,
            // and substr cuts it at the end of the string.
            const std::string name = path.substr(start, slash - start);
            sofar += "/" + name;
            auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == sofar; });
            if (found == folders.end()) {
                folders.emplace_back(sofar, builder.addDirectory(parent, name, 0));
                // emplace_back may move the vector's storage, so the iterator has to be taken
                // anew.
                found = folders.end() - 1;
            }
            parent = found->second;
            start = slash == std::string::npos ? path.size() : slash + 1;
        }
        return parent;
    };
    for (const std::string& entry : entries) {
        // The first "=" splits the entry: "a/b/c.txt=10" gives the path "a/b/c.txt", the parent
        // "a/b" and a file "c.txt" of 10 bytes. A name can therefore not contain "=", and the size
        // must start with a number or stoull throws.
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            // Cuts off the last character without looking at it, so a folder entry has to end in
            // "/".
            folderRef(entry.substr(0, entry.size() - 1));
            continue;
        }
        const std::string path = entry.substr(0, eq);
        const std::size_t slash = path.rfind('/');
        const FileTreeBuilder::Ref parent = slash == std::string::npos ? FileTreeBuilder::kRoot
                                                                      : folderRef(path.substr(0, slash));
        builder.addFile(parent, slash == std::string::npos ? path : path.substr(slash + 1),
                        std::stoull(entry.substr(eq + 1)));
    }
    return std::move(builder).finish();
}

inline QUrl fileUrl(const std::string& path)
{
    return LocalPath::urlFromBytes(QByteArray::fromStdString(path));
}

// A window's controller with scripted engines, a real settings file and a real cache store in a temporary folder,
// a hand-moved clock, hand-fired timers and a tracker that records into `tracked`.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        // The recorded events are static and outlive a test, so each one starts by clearing them.
        Analytics::clearRecordedEvents();
        // The folders are created before the settings and the cache store are given paths in the
        // same tree.
        files.dir("cache").dir("scans").dir("home/user/docs");
        settings = std::make_unique<AppSettings>(QString::fromStdString(files.path("settings.json")), clock);
        settings->setUseTurboScan(false);
        permissions = std::make_unique<PermissionService>(std::make_unique<ScriptedProbe>(access),
                                                          std::make_unique<IdleTimer>(),
                                                          std::make_unique<NoActivation>());
        store = std::make_unique<ScanCacheStore>(files.path("cache/scans"), clock);
    }

    ~ControllerTest() override
    {
        // The controller goes first, while the services it points to still exist; settle() then
        // handles what it left behind before those are destroyed too.
        controller.reset();
        settle();
    }

    // Most entries are plain pointers or lambdas into this fixture, so a controller built from
    // them must not outlive it.
    MainWindowServices services()
    {
        MainWindowServices s;
        s.scanService = engine("sequential");
        s.turboScanService = engine("turbo");
        // Captures the shared flag rather than its value, so a test can change *solidState after
        // make().
        s.volumeIsSSD = [ssd = solidState](const std::string&) { return *ssd; };
        s.cacheStore = store.get();
        s.permissionService = permissions.get();
        s.appSettings = settings.get();
        s.clock = &clock;
        s.timers = timers.factory();
        s.homePath = "/home/user";
        s.folderChooser = &chooser;
        s.revealApplication = [this] { ++reveals; };
        s.track = [this](const QString& name, const QVariantMap& properties) { tracked.push_back({name, properties}); };
        return s;
    }

    // A second call builds the new controller before the old one is destroyed, and references
    // taken from the old one are then dangling.
    MainWindowController& make(ReviewLaunchMode mode = ReviewLaunchMode::None, bool showOnboarding = false)
    {
        controller = std::make_unique<MainWindowController>(services(), mode, showOnboarding);
        return *controller;
    }

    MainWindowServices::Engine engine(const std::string& name)
    {
        return [this, name](const std::string& path, ScanEntryRules::Options options) {
            auto [stream, sink] = makeScanStream();
            // Each call lives in its own allocation, so a reference from lastCall() stays valid
            // when later scans make the vector grow. It ends when `calls` is cleared.
            calls.push_back(std::make_unique<EngineCall>(EngineCall {name, path, options, std::move(sink)}));
            // A structured binding is not moved implicitly on return, hence the explicit move.
            return std::move(stream);
        };
    }

    // Waits until the engine has been asked for `count` scans in all.
    bool waitForCalls(std::size_t count)
    {
        return waitUntil([&] { return calls.size() >= count; });
    }

    // Needs at least one recorded call; back() on an empty vector is undefined.
    EngineCall& lastCall() { return *calls.back(); }

    ScanSession& session() const { return *controller->session(); }
    SelectionModel& selection() const { return *controller->selection(); }
    WindowSheetsController& sheets() const { return *controller->sheets(); }

    // The events the window's models tracked, in order.
    std::vector<AnalyticsEvent> eventsNamed(const QString& name) const
    {
        std::vector<AnalyticsEvent> found;
        std::copy_if(tracked.begin(), tracked.end(), std::back_inserter(found),
                     [&](const AnalyticsEvent& event) { return event.name == name; });
        return found;
    }
    std::vector<QString> eventNames() const
    {
        std::vector<QString> names;
        for (const AnalyticsEvent& event : tracked)
            names.push_back(event.name);
        return names;
    }

    void setAccess(bool granted)
    {
        // The value has to change before refresh(), which makes the service probe again; the idle
        // timer would not do it later.
        access->granted = granted;
        permissions->refresh();
    }

    // Figures that agree with each other: 10 bytes a file, so 3 files give 30 bytes. `files` must
    // not be negative, as the cast would wrap.
    ScanProgress progress(const std::string& path, std::int64_t files, std::int64_t skipped = 0)
    {
        ScanProgress p;
        p.currentPath = path;
        p.filesScanned = files;
        p.foldersScanned = 1;
        p.bytesScanned = static_cast<std::uint64_t>(files) * 10;
        p.startTime = clock.now();
        p.skippedItems = skipped;
        return p;
    }

    // Members are destroyed in reverse order, so the temporary tree, the clock and the timers
    // outlive the objects built on them.
    testsupport::TempTree files;
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    std::shared_ptr<Access> access = std::make_shared<Access>();
    std::shared_ptr<bool> solidState = std::make_shared<bool>(true);
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<PermissionService> permissions;
    std::unique_ptr<ScanCacheStore> store;
    FolderChooser chooser;
    std::vector<std::unique_ptr<EngineCall>> calls;
    int reveals = 0;
    std::vector<AnalyticsEvent> tracked;
    std::unique_ptr<MainWindowController> controller;
};

} // namespace mwtest
