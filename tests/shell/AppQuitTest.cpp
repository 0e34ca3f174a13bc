// The quit while a token refresh is on the wire, over the reference service's core in process: the service spends the
// stored refresh token when it answers, so the quit must take that answer in and write its rotation, or the next
// launch presents a spent token and the service revokes the whole session family. Whatever else is slow at the same
// time (the analytics host, the telemetry upload, the keyring, a scan cache save), the quit keeps the session and the
// scan first and still ends by its one deadline, naming what did not finish.
#include "TolvaneAccount/signin/ManagerFixture.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/analytics/HttpAnalyticsClient.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/scanning/ScanCacheWorker.h"
#include "Vostrand/diagnostics/CrashCapture.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/diagnostics/ErrorTelemetryLaunch.h"
#include "Vostrand/shell/AppQuit.h"
#include "Vostrand/shell/VostrandApp.h"

#include "Platform/EventWait.h"
#include "Platform/JobThread.h"
#include "scanning/ScanCacheFiles.h"
#include "support/HeldStorage.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <semaphore>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace signintest;
using namespace std::chrono_literals;
using vostrand::AppQuit;

namespace {

// Long enough for an answer from the service in process however loaded the machine; the slow parts never answer
// within it.
constexpr std::chrono::milliseconds kDeadline {6000};
// What the end may take past the deadline (a killed service is reaped, the thread scheduler is late).
constexpr std::chrono::milliseconds kEndAllowance {3000};

// The fixture's storage, whose session writes wait while held, as behind a keyring prompt no one answers.
std::shared_ptr<testsupport::HeldStorage> holdingSessionWrites(std::shared_ptr<ProgrammableStorage> inner)
{
    using Call = testsupport::HeldStorage::Call;
    return std::make_shared<testsupport::HeldStorage>(std::move(inner), false, [](Call call, const QString& key) {
        return call == Call::write && key == tolvane::KeychainStorage::Keys::session;
    });
}

vostrand::FileTreePtr treeOf(const std::string& rootPath, std::uint64_t fileSize)
{
    vostrand::FileTreeBuilder b(rootPath, "root", 0);
    const auto d = b.addDirectory(vostrand::FileTreeBuilder::kRoot, "docs", 4096);
    b.addFile(d, "a.txt", fileSize);
    return std::move(b).finish();
}

// Another instance's load of the cache folder: it holds the folder's lock (shared) until released, or, once asked,
// until this process has no save under way any more (its load ends as this quit abandons the save).
class OtherInstanceLoad {
public:
    explicit OtherInstanceLoad(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(m_fd, LOCK_SH), 0);
        QObject::connect(&m_look, &QTimer::timeout, [this] {
            if (vostrand::ScanCacheWorker::shared().savesUnderWay() == 0)
                release();
        });
    }
    ~OtherInstanceLoad() { release(); }

    void endOnceNoSaveIsUnderWay() { m_look.start(1); }
    void release()
    {
        m_look.stop();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
    QTimer m_look;
};

// The cache's one worker busy with a load of another folder, which another instance holds for a save of its own:
// saves queued after it wait, not yet begun, until the test lets the worker go.
class BusyCacheWorker {
public:
    explicit BusyCacheWorker(const std::string& folder)
        : m_store(folder)
        , m_fd(::open(m_store.cacheDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
        m_loading = m_store.loadInBackground("/elsewhere");
    }
    ~BusyCacheWorker()
    {
        ::close(m_fd);
        EXPECT_TRUE(testsupport::waitUntil([this] { return m_loading.isFinished(); }, 30000));
    }

private:
    vostrand::ScanCacheStore m_store;
    int m_fd;
    QFuture<std::optional<vostrand::ScanCacheEntry>> m_loading;
};

// Error telemetry's upload thread, stuck in an upload that never comes back until the test lets it go.
class SilentUpload final : public QThread {
public:
    ~SilentUpload() override
    {
        release();
        wait();
    }
    void release() { m_gate.release(); }

protected:
    void run() override { m_gate.acquire(); }

private:
    std::binary_semaphore m_gate {0};
};

class AppQuitTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        // The quit waits for every job thread of the process: those of earlier tests in this process finish first.
        ASSERT_TRUE(platform::JobThread::settleAll(std::chrono::steady_clock::now() + 60s).empty());
    }

    void TearDown() override
    {
        endTheLaunch();
        ManagerFixture::TearDown();
    }

    // The launch's restore ends here, its refresh answered and its writes let through: none of it may resume after
    // this fixture is gone.
    void endTheLaunch()
    {
        answer();
        heldWrites->release();
        EXPECT_TRUE(testsupport::waitUntil([this] { return !restoring || restoring->isReady(); }, 30000));
        restoring.reset();
        manager.reset();
        core->clearOverrides();
        warnings.clear();
    }

    // A session the service issued, its expiry passed; then a launch whose restore has the refresh on the wire: the
    // service has spent the stored refresh token, and its answer waits until answer() runs.
    void launchWithARefreshOnTheWire()
    {
        auto issuing = makeManager();
        signInThrough(*issuing);
        issuing.reset();
        spent = storage->session().value();
        clock.set(spent.expiresAt + 1s);

        core->setDelayRunner(
            [this](std::chrono::milliseconds, std::function<void()> run) { answerRefresh = std::move(run); });
        identity::ResponseOverride slow;
        slow.delay = 30s;
        core->addOverride("POST", "/api/app-sessions/refresh", slow);

        auto deps = dependencies();
        deps.storage = heldWrites;
        manager = std::make_unique<TolvaneAccountManager>(config(), std::move(deps));
        restoring.emplace(manager->restore());
        ASSERT_TRUE(testsupport::waitUntil([this] { return bool(answerRefresh); }, 30000));
        ASSERT_TRUE(manager->isRefreshing());
    }

    // The service's answer to the refresh on the wire, once.
    void answer()
    {
        if (answerRefresh)
            std::exchange(answerRefresh, nullptr)();
    }

    // The session's stage as the app's account gives it.
    QStringList settleSession(AppQuit::TimePoint deadline) const
    {
        return vostrand::AccountSessionService::unfinishedAtQuit(manager->settleForQuit(deadline));
    }

    AppQuit::Options options()
    {
        AppQuit::Options quitting;
        quitting.deadline = kDeadline;
        quitting.watchdog = false;
        quitting.warn = [this](const QString& message) { warnings.append(message); };
        return quitting;
    }

    std::shared_ptr<testsupport::HeldStorage> heldWrites = holdingSessionWrites(storage);
    tolvane::StoredSession spent;
    std::function<void()> answerRefresh;
    std::unique_ptr<TolvaneAccountManager> manager;
    std::optional<QCoro::Task<std::optional<tolvane::TolvaneAccount>>> restoring;
    QStringList warnings;
};

} // namespace

// Each row has a refresh on the wire that the service answers once the quit has begun, and one more thing slow.
TEST_F(AppQuitTest, TheSessionAndTheScanComeFirstAndTheQuitEndsByItsDeadlineNamingWhatDidNotFinish)
{
    // A folder scanned before ("/data", the older entry) and saved again as the quit begins, unless the row says
    // otherwise.
    enum class Cache {
        landing,             // the save lands
        stuckUntilAbandoned, // another instance's load holds the folder until this save is abandoned
        heldThroughout,      // another instance's load holds the folder through the whole quit
        savedDuringTheQuit,  // no save as the quit begins: a scan completes inside a later stage's wait, its save
                             // writes beside the older entry while another instance's load holds the folder
        newerFromElsewhere,  // the save waits behind the cache's busy worker; another instance saves the folder
    };
    // What the folder holds of "/data" when the process would end.
    enum class Holds { newScan, nothing, olderScan, otherInstancesScan };
    struct Row {
        const char* name;
        bool slowAnalytics;   // the analytics host never answers the last batch
        bool silentTelemetry; // the telemetry upload never comes back
        bool heldKeyring;     // the rotation's write never comes back
        Cache cache;
        Holds holds;
        QStringList unfinished; // the stages the quit names, in order
    };
    const Row rows[] = {
        {"nothing slow", false, false, false, Cache::landing, Holds::newScan, {}},
        {"a slow analytics endpoint", true, false, false, Cache::landing, Holds::newScan,
         {"analytics: the last batch"}},
        {"a silent telemetry upload", false, true, false, Cache::landing, Holds::newScan,
         {"error telemetry: the upload thread"}},
        // The keyring takes the whole deadline: nothing is left for the last batch.
        {"a held keyring", false, false, true, Cache::landing, Holds::newScan,
         {"session: the account's keyring writes", "job threads: account storage", "analytics: the last batch"}},
        {"a cache save that cannot finish in time", false, false, false, Cache::stuckUntilAbandoned, Holds::nothing,
         {"scan cache: abandoned 1 save(s) under way; the older cached scan of each folder was removed"}},
        // Trying the folder's lock takes what is left: nothing for the last batch.
        {"another instance holds the cache folder through the quit", false, false, false, Cache::heldThroughout,
         Holds::olderScan,
         {"scan cache: abandoned 1 save(s) under way; the older cached scan of 1 folder(s) stays: another instance "
          "held the cache folder",
          "analytics: the last batch"}},
        {"a scan completes during the quit", false, false, false, Cache::savedDuringTheQuit, Holds::nothing,
         {"scan cache: abandoned 1 save(s) queued during the quit; the older cached scan of each folder was "
          "removed"}},
        {"another instance commits a pair while this one's save is abandoned", false, false, false,
         Cache::newerFromElsewhere, Holds::otherInstancesScan,
         {"scan cache: abandoned 1 save(s) under way; a newer cached scan of 1 folder(s), saved meanwhile by another "
          "instance, stays"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        launchWithARefreshOnTheWire();
        if (row.heldKeyring)
            heldWrites->hold();

        // The analytics client with events waiting, its host answering at once or never.
        auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
        if (row.slowAnalytics)
            transport->enqueue(testsupport::ScriptedHttpTransport::reply(200),
                               testsupport::ScriptedHttpTransport::Hold::untilReleased);
        else
            transport->setFallback([](const platform::HttpRequest&) {
                return testsupport::ScriptedHttpTransport::reply(200);
            });
        vostrand::HttpAnalyticsClient analytics(transport);
        analytics.configure({QStringLiteral("local"), QUrl(QStringLiteral("http://127.0.0.1:9/api/analytics")),
                             QStringLiteral("dev_anon"), true});
        analytics.start();
        analytics.capture(QStringLiteral("scan_completed"), {});

        SilentUpload upload;
        if (row.silentTelemetry)
            upload.start();

        testsupport::TempTree home;
        const std::string cacheFolder = home.path("scans");
        vostrand::ScanCacheStore cache(cacheFolder);
        cache.save("/data", *treeOf("/data", 10), 24);
        std::optional<OtherInstanceLoad> otherLoad;
        if (row.cache == Cache::stuckUntilAbandoned || row.cache == Cache::heldThroughout
            || row.cache == Cache::savedDuringTheQuit)
            otherLoad.emplace(cacheFolder);
        if (row.cache == Cache::stuckUntilAbandoned)
            otherLoad->endOnceNoSaveIsUnderWay();
        std::optional<BusyCacheWorker> busyWorker;
        if (row.cache == Cache::newerFromElsewhere)
            busyWorker.emplace(home.path("other-scans"));
        QFuture<void> saving;
        if (row.cache != Cache::savedDuringTheQuit)
            saving = cache.saveInBackground("/data", treeOf("/data", 20), 24);
        if (row.cache == Cache::newerFromElsewhere)
            vostrand::ScanCacheStore(cacheFolder).save("/data", *treeOf("/data", 30), 24);

        AppQuit::Services services;
        services.scanCache = vostrand::VostrandApp::scanCacheSavesForQuit();
        services.session = [this](AppQuit::TimePoint deadline) { return settleSession(deadline); };
        services.analytics = [&analytics](AppQuit::TimePoint deadline) {
            return analytics.flushBeforeQuit(deadline);
        };
        services.errorTelemetry = [&upload](AppQuit::TimePoint deadline) {
            upload.quit();
            return upload.wait(QDeadlineTimer(platform::timeLeft(deadline).count()));
        };
        AppQuit quit(AppQuit::stagesFor(std::move(services)), options());

        // The service answers once the quit has begun: only the quit's own waits can take the answer in.
        QTimer::singleShot(0, [this] { answer(); });
        // The scan cache's stage runs no events when no save is under way: this comes in the session's wait.
        if (row.cache == Cache::savedDuringTheQuit)
            QTimer::singleShot(0, [&] {
                saving = cache.saveInBackground("/data", treeOf("/data", 20), 24);
                otherLoad->endOnceNoSaveIsUnderWay();
            });
        const auto began = std::chrono::steady_clock::now();
        const QStringList unfinished = quit.finish();
        const auto took = std::chrono::steady_clock::now() - began;

        EXPECT_LT(took, kDeadline + kEndAllowance) << "the quit outlived its deadline";
        EXPECT_EQ(unfinished.join(u'\n').toStdString(), row.unfinished.join(u'\n').toStdString());

        // The process would end here: what the storage holds now is what the next launch finds.
        const auto stored = storage->session();
        ASSERT_TRUE(stored.has_value());
        if (row.heldKeyring) {
            EXPECT_EQ(stored->refreshToken.value().toStdString(), spent.refreshToken.value().toStdString())
                << "nothing is written over the stored session while the keyring holds the write";
        } else {
            EXPECT_NE(stored->refreshToken.value().toStdString(), spent.refreshToken.value().toStdString())
                << "the quit dropped the rotation";
        }

        // No temporary beside any entry, and of "/data" the row's entry or none.
        const std::string key = vostrand::ScanCache::cacheKey("/data");
        const std::vector<std::string> pair {key + ".cache", key + ".meta.json"};
        EXPECT_EQ(scancachetest::namesIn(cacheFolder), row.holds == Holds::nothing ? std::vector<std::string>() : pair);
        otherLoad.reset();
        if (row.holds != Holds::nothing) {
            const std::uint64_t fileSize = row.holds == Holds::newScan ? 20 : row.holds == Holds::olderScan ? 10 : 30;
            const auto entry = cache.load("/data");
            EXPECT_TRUE(entry.has_value()) << "no entry of the folder";
            if (entry) {
                EXPECT_EQ(entry->meta.totalSize, treeOf("/data", fileSize)->root().size()) << "not the expected scan";
            }
        }
        busyWorker.reset();
        EXPECT_TRUE(testsupport::waitUntil([&saving] { return saving.isFinished(); }, 30000));
        if (row.cache != Cache::landing) {
            const auto entry = cache.load("/data");
            EXPECT_FALSE(entry && entry->meta.totalSize == treeOf("/data", 20)->root().size())
                << "an abandoned save landed after all";
        }

        transport->release();
        upload.release();
        endTheLaunch();
    }
}

// The next launch after a quit that stored the rotation refreshes with it and stays signed in. With the spent token
// the service would have revoked the session family.
TEST_F(AppQuitTest, AfterAQuitDuringARefreshTheNextLaunchStaysSignedIn)
{
    launchWithARefreshOnTheWire();
    AppQuit::Services services;
    services.session = [this](AppQuit::TimePoint deadline) { return settleSession(deadline); };
    AppQuit quit(AppQuit::stagesFor(std::move(services)), options());
    QTimer::singleShot(0, [this] { answer(); });
    EXPECT_EQ(quit.settle(), QStringList());
    manager.reset();

    const auto stored = storage->session();
    ASSERT_TRUE(stored.has_value());
    core->clearOverrides();
    clock.set(stored->expiresAt + 1s);
    auto next = makeManager();
    const auto account = testsupport::waitFor(next->restore());
    ASSERT_TRUE(account.has_value()) << "the next launch was signed out";
    EXPECT_EQ(*account, stored->account);
    EXPECT_FALSE(next->isOffline());
}

// A refresh the service never answers is named: the next launch may be signed out, and the log says why.
TEST_F(AppQuitTest, ARefreshUnansweredByTheDeadlineIsNamed)
{
    launchWithARefreshOnTheWire();
    AppQuit::Services services;
    services.session = [this](AppQuit::TimePoint deadline) { return settleSession(deadline); };
    AppQuit::Options quitting = options();
    quitting.deadline = 300ms;
    AppQuit quit(AppQuit::stagesFor(std::move(services)), quitting);
    const QStringList unfinished = quit.settle();
    ASSERT_EQ(unfinished.size(), 1) << unfinished.join(u'\n').toStdString();
    EXPECT_TRUE(unfinished.front().startsWith(QLatin1String("session: a session refresh unanswered")))
        << unfinished.front().toStdString();
    EXPECT_EQ(storage->session()->refreshToken.value().toStdString(), spent.refreshToken.value().toStdString());
}

namespace {

// The analytics host answers the last batch at once, but over a connection: its answer comes after the keyring's on
// the same machine. Here, once the launch's restore has gone on from what the keyring answered (it has ended, or its
// refresh has reached the service).
class AnalyticsAnsweringAfterTheKeyring {
public:
    AnalyticsAnsweringAfterTheKeyring(testsupport::ScriptedHttpTransport& transport,
                                      std::function<bool()> restoreWentOn)
    {
        transport.enqueue(testsupport::ScriptedHttpTransport::reply(200),
                          testsupport::ScriptedHttpTransport::Hold::untilReleased);
        QObject::connect(&m_look, &QTimer::timeout, [this, &transport, restoreWentOn = std::move(restoreWentOn)] {
            if (transport.waitingCount() > 0 && restoreWentOn()) {
                m_look.stop();
                transport.release();
            }
        });
        m_look.start(1);
    }

private:
    QTimer m_look;
};

} // namespace

// The launch's restore waits on the keyring until the session's stage begins: that stage finds no refresh on the
// wire, and the restore goes on in the analytics' wait, with the session expired. A refresh sent then is answered
// after the process has ended, so the service would have spent the token the keyring still holds; from the quit's
// first step no refresh starts, and the next launch refreshes the stored token and is signed in. A read that never
// answers is named as the read it is: the stored session stays as it was, and so does the next launch.
TEST_F(AppQuitTest, TheLaunchsKeyringReadAnswersDuringTheSessionsStage)
{
    using Call = testsupport::HeldStorage::Call;
    const auto sessionRead = [](Call call, const QString& key) {
        return call == Call::read && key == tolvane::KeychainStorage::Keys::session;
    };
    struct Row {
        const char* name;
        testsupport::HeldStorage::Which held; // empty: every call
        bool answers;                         // the keyring answers once the session's stage begins
        QStringList unfinished;
    };
    const Row rows[] = {
        {"the stored session's read held", sessionRead, true, {}},
        {"the whole keyring held", {}, true, {}},
        // The analytics host answers only after the keyring's answer: nothing is left for it.
        {"the stored session's read held through the quit", sessionRead, false,
         {"session: the account's keyring read at launch", "job threads: account storage",
          "analytics: the last batch"}},
    };
    const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Signed in a week ago: the session token has expired, the refresh token has not.
        auto issuing = makeManager();
        signInThrough(*issuing);
        issuing.reset();
        const tolvane::StoredSession stored = storage->session().value();
        clock.set(stored.expiresAt + 1h);
        const qsizetype refreshesBefore = requestsTo(refreshPath).size();
        // The service spends a refresh token as the request arrives; its answer comes after the quit.
        core->setDelayRunner(
            [this](std::chrono::milliseconds, std::function<void()> run) { answerRefresh = std::move(run); });
        identity::ResponseOverride late;
        late.delay = 30s;
        core->addOverride("POST", refreshPath.toLatin1(), late);

        auto keyring = std::make_shared<testsupport::HeldStorage>(storage, true, row.held);
        auto deps = dependencies();
        deps.storage = keyring;
        manager = std::make_unique<TolvaneAccountManager>(config(), std::move(deps));
        restoring.emplace(manager->restore());
        ASSERT_TRUE(testsupport::waitUntil([&keyring] { return keyring->waiting() == 1; }, 30000));

        auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
        AnalyticsAnsweringAfterTheKeyring host(*transport, [&] {
            return restoring->isReady() || requestsTo(refreshPath).size() > refreshesBefore;
        });
        vostrand::HttpAnalyticsClient analytics(transport);
        analytics.configure({QStringLiteral("local"), QUrl(QStringLiteral("http://127.0.0.1:9/api/analytics")),
                             QStringLiteral("dev_anon"), true});
        analytics.start();
        analytics.capture(QStringLiteral("scan_completed"), {});

        AppQuit::Services services;
        services.session = [&](AppQuit::TimePoint deadline) {
            if (row.answers)
                keyring->release();
            return settleSession(deadline);
        };
        services.analytics = [&analytics](AppQuit::TimePoint deadline) {
            return analytics.flushBeforeQuit(deadline);
        };
        AppQuit::Options quitting = options();
        if (!row.answers)
            quitting.deadline = 300ms;
        quitting.closeDoors = [this] { manager->refuseRefreshes(); };
        AppQuit quit(AppQuit::stagesFor(std::move(services)), quitting);
        EXPECT_EQ(quit.finish().join(u'\n').toStdString(), row.unfinished.join(u'\n').toStdString());

        // The process would end here: the keyring holds what the next launch finds, a day later.
        EXPECT_EQ(storage->session(), stored);
        keyring->release();
        core->clearOverrides();
        clock.set(clock.now() + 24h);
        auto next = makeManager();
        const auto account = testsupport::waitFor(next->restore());
        EXPECT_TRUE(account.has_value()) << "the next launch was signed out";
        EXPECT_EQ(account, std::optional(stored.account));
        EXPECT_FALSE(next->isOffline());

        next.reset();
        transport->release();
        endTheLaunch();
    }
}

// The last resort: a stage that never comes back still ends the process at the deadline plus the margin, with one
// log line and the application's status.
TEST(AppQuitWatchdog, AStageThatNeverReturnsStillEndsTheProcessWithTheApplicationsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the Qt application runs threads
    EXPECT_EXIT(
        {
            AppQuit::Options quitting;
            quitting.deadline = 50ms;
            quitting.watchdogMargin = 50ms;
            quitting.warn = [](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); };
            // The stage hangs as a call stuck in the Secret Service would; without the watchdog the alarm ends the
            // child by a signal, which fails the test instead of hanging it.
            AppQuit quit({{QStringLiteral("stuck"), [](AppQuit::TimePoint) {
                               ::alarm(30);
                               for (;;)
                                   ::pause();
                               return QStringList();
                           }}},
                         quitting);
            quit.end(3);
        },
        ::testing::ExitedWithCode(3), "The quit did not end by its deadline");
}

namespace {

// Stands in for error telemetry's statics (its compiled patterns): destroyed by exit(), and held in its destructor
// as a slow teardown on a starved machine holds it. A line that reaches it once its destruction has begun crashes
// the process, as a pattern freed under a matcher does.
class HeldTelemetry {
public:
    static HeldTelemetry& instance()
    {
        static HeldTelemetry telemetry;
        return telemetry;
    }
    ~HeldTelemetry()
    {
        m_destroyed = true;
        m_never.wait();
    }
    void record()
    {
        if (m_destroyed)
            std::abort();
    }

private:
    HeldTelemetry() = default;
    std::atomic<bool> m_destroyed {false};
    std::latch m_never {1};
};

} // namespace

// The watchdog fires while exit() is held in a destructor of what a log line would reach, with a thread logging
// warnings all the while: its line reaches the log file through write(2) alone, the process ends with the
// application's status, and no line of any thread reached the telemetry once the quit had settled (no crash record).
TEST(AppQuitWatchdog, ItsLastWordsReachTheLogFileWhileExitIsHeldInATeardownTheLogWouldReach)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the Qt application runs threads
    // The parent makes the log's folder; the child, which runs this body again, finds it in the environment.
    constexpr char kFolderVariable[] = "VOSTRAND_WATCHDOG_TEST_STATE";
    std::optional<testsupport::TempTree> tree;
    std::string state;
    if (const char* given = std::getenv(kFolderVariable)) {
        state = given;
    } else {
        tree.emplace();
        state = tree->path("state");
        ::setenv(kFolderVariable, state.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            vostrand::DiagnosticLog& log = vostrand::DiagnosticLog::shared();
            if (log.fileSink().logPath().rfind(state, 0) != 0)
                std::_Exit(99); // the log was made before this test could place it
            vostrand::CrashCapture::install(log);
            HeldTelemetry::instance();
            log.setErrorObserver([](auto&&...) { HeldTelemetry::instance().record(); });
            std::thread([&log] {
                for (;;) {
                    log.log(vostrand::LogLevel::warn, QStringLiteral("app"), QStringLiteral("still logging"));
                    std::this_thread::sleep_for(1ms);
                }
            }).detach();

            AppQuit::Options quitting;
            quitting.deadline = 100ms;
            quitting.watchdogMargin = 400ms;
            quitting.warn = [&log](const QString& message) {
                log.log(vostrand::LogLevel::warn, QStringLiteral("app"), message);
            };
            quitting.flushLog = [&log] { log.fileSink().flush(AppQuit::kLogFlushAllowance); };
            quitting.logFile = log.fileSink().logPath();
            AppQuit::Services services;
            services.errorTelemetry = vostrand::ErrorTelemetryLaunch::stop;
            AppQuit quit(AppQuit::stagesFor(std::move(services)), quitting);
            quit.end(3); // everything settled: it returns, and the normal exit() runs
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "The quit did not end by its deadline");

    const std::string written = testsupport::readFile(state + "/Vostrand/vostrand.log");
    EXPECT_NE(written.find(" [warn] app: The quit did not end by its deadline; ending the process\n"),
              std::string::npos)
        << written.substr(written.size() > 2000 ? written.size() - 2000 : 0);
    EXPECT_EQ(written.find("[error] crash:"), std::string::npos)
        << written.substr(written.find("[error] crash:") == std::string::npos ? 0 : written.find("[error] crash:"));
    ::unsetenv(kFolderVariable);
}
