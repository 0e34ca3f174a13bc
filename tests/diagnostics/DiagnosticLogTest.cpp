#include "Vostrand/diagnostics/DiagnosticLog.h"

#include "Vostrand/diagnostics/DiagnosticLogLine.h"
#include "Platform/IsoTimestamp.h"

#include "support/FakeClock.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using vostrand::DiagnosticLog;
using vostrand::DiagnosticLogEntry;
using vostrand::LogLevel;
using tolvane::TolvaneLogLevel;
using namespace std::chrono_literals;

using testsupport::readFile;

namespace {

struct Forwarded {
    TolvaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
    std::optional<QString> specId;
};

// A log on a temp folder and a fake clock, recording what it forwards to the error observer.
class DiagnosticLogTest : public ::testing::Test {
protected:
    DiagnosticLogTest()
        : clock(*vostrand::IsoTimestamp::parse("2026-12-13T03:50:16.123Z"))
        , log(QString::fromStdString(tree.path("Vostrand")), clock, DiagnosticLog::SystemLog::off)
    {
        log.setErrorObserver([this](TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                                    const std::optional<QString>& specId) {
            forwarded.push_back({level, event, fields, specId});
        });
    }

    std::string fileContent()
    {
        log.fileSink().flush(10s);
        return readFile(log.fileSink().logPath());
    }

    testsupport::TempTree tree;
    testsupport::FakeClock clock;
    DiagnosticLog log;
    std::vector<Forwarded> forwarded;
};

} // namespace

TEST_F(DiagnosticLogTest, WritesTheRecordInTheLineFormat)
{
    log.log(QStringLiteral("warn"), QStringLiteral("scan"), QStringLiteral("done"));
    EXPECT_EQ(fileContent(), "2026-12-13T03:50:16.123Z [warn] scan: done\n");
    const std::vector<DiagnosticLogEntry> expected{
        {clock.now(), QStringLiteral("warn"), QStringLiteral("scan"), QStringLiteral("done")}};
    EXPECT_EQ(log.snapshot(), expected);
}

TEST_F(DiagnosticLogTest, RanksLevelTextsAndForwardsOnlyWarnAndError)
{
    const struct {
        QString level;
        bool stored;
        std::optional<TolvaneLogLevel> forwardedAs;
    } cases[] = {
        {QStringLiteral("debug"), false, std::nullopt},
        {QStringLiteral("info"), true, std::nullopt},
        {QStringLiteral("warning"), true, std::nullopt},
        {QStringLiteral("Error"), true, std::nullopt},
        {QString(), true, std::nullopt},
        {QStringLiteral("warn"), true, TolvaneLogLevel::warning},
        {QStringLiteral("error"), true, TolvaneLogLevel::error},
    };
    for (const auto& c : cases) {
        const std::size_t ringBefore = log.snapshot().size();
        forwarded.clear();
        log.log(c.level, QStringLiteral("auth"), QStringLiteral("token: abc failed"));

        const auto ring = log.snapshot();
        ASSERT_EQ(ring.size(), ringBefore + (c.stored ? 1 : 0)) << c.level.toStdString();
        if (c.stored) {
            EXPECT_EQ(ring.back().level, c.level);
            EXPECT_EQ(ring.back().msg, QStringLiteral("<redacted-secret> failed"));
        }
        ASSERT_EQ(forwarded.size(), c.forwardedAs ? 1u : 0u) << c.level.toStdString();
        if (c.forwardedAs) {
            EXPECT_EQ(forwarded[0].level, *c.forwardedAs);
            EXPECT_EQ(forwarded[0].event, QStringLiteral("<redacted-secret> failed"));
            EXPECT_EQ(forwarded[0].fields, (QMap<QString, QString>{{QStringLiteral("category"), QStringLiteral("auth")}}));
            EXPECT_FALSE(forwarded[0].specId.has_value());
        }
    }
    EXPECT_EQ(fileContent().find("[debug]"), std::string::npos);
}

TEST_F(DiagnosticLogTest, DebugBelowTheThresholdGoesNowhere)
{
    log.log(LogLevel::debug, QStringLiteral("scan"), QStringLiteral("details"));
    log.fileSink().flush(10s);
    EXPECT_TRUE(log.snapshot().empty());
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(log.fileSink().progress().queued.load(), 0u);
}

TEST_F(DiagnosticLogTest, RingKeepsTheNewest200InOrder)
{
    for (int i = 0; i < 205; ++i)
        log.log(LogLevel::info, QStringLiteral("scan"), QStringLiteral("m%1").arg(i));
    const auto ring = log.snapshot();
    ASSERT_EQ(ring.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(ring[static_cast<std::size_t>(i)].msg, QStringLiteral("m%1").arg(i + 5));
}

TEST_F(DiagnosticLogTest, SnapshotIsIndependentOfLaterRecords)
{
    log.log(LogLevel::info, QStringLiteral("a"), QStringLiteral("first"));
    const auto before = log.snapshot();
    log.log(LogLevel::info, QStringLiteral("a"), QStringLiteral("second"));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].msg, QStringLiteral("first"));
    EXPECT_EQ(log.snapshot().size(), 2u);
}

TEST_F(DiagnosticLogTest, RingKeepsControlCharactersTheFileEscapesThem)
{
    const QString message = QStringLiteral("line one\nline two\ttabbed");
    log.log(LogLevel::error, QStringLiteral("crash"), message);
    EXPECT_EQ(log.snapshot().back().msg, message);
    std::string content = fileContent();
    ASSERT_EQ(content.find('\n'), content.size() - 1);
    content.pop_back();
    EXPECT_EQ(vostrand::DiagnosticLogLine::parse(QString::fromStdString(content))->msg, message);
}

TEST_F(DiagnosticLogTest, StoresTheEmptyMessage)
{
    log.log(LogLevel::info, QStringLiteral("scan"), QString());
    ASSERT_EQ(log.snapshot().size(), 1u);
    EXPECT_TRUE(log.snapshot()[0].msg.isEmpty());
    EXPECT_EQ(fileContent(), "2026-12-13T03:50:16.123Z [info] scan: \n");
}

TEST_F(DiagnosticLogTest, VerboseWindowLastsAtMostADay)
{
    log.setVerboseEnabled(true);
    EXPECT_TRUE(log.isVerboseEnabled());
    clock.advance(86400s);
    EXPECT_TRUE(log.isVerboseEnabled());
    log.log(LogLevel::debug, QStringLiteral("scan"), QStringLiteral("still verbose"));
    EXPECT_EQ(log.snapshot().size(), 1u);

    clock.advance(1ms);
    log.log(LogLevel::debug, QStringLiteral("scan"), QStringLiteral("expired"));
    EXPECT_EQ(log.snapshot().size(), 1u);
    EXPECT_FALSE(log.isVerboseEnabled());
}

TEST_F(DiagnosticLogTest, VerboseWindowStaysOpenWhenTheClockGoesBack)
{
    log.setVerboseEnabled(true);
    clock.advance(-48h);
    EXPECT_TRUE(log.isVerboseEnabled());
    log.setVerboseEnabled(false);
    EXPECT_FALSE(log.isVerboseEnabled());
    log.log(LogLevel::debug, QStringLiteral("scan"), QStringLiteral("quiet"));
    EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(DiagnosticLogTest, ForwardsNowhereWithoutAnObserver)
{
    log.setErrorObserver({});
    log.log(LogLevel::error, QStringLiteral("scan"), QStringLiteral("failed"));
    EXPECT_TRUE(forwarded.empty());
    EXPECT_EQ(log.snapshot().size(), 1u);
}

// Clearing the observer waits for a call of it still under way on another thread (the quit clears it before exit()
// destroys what it reaches), and no call starts after.
TEST_F(DiagnosticLogTest, ClearingTheObserverWaitsForItsCallsUnderWay)
{
    std::binary_semaphore entered {0};
    std::binary_semaphore release {0};
    std::atomic<bool> finished {false};
    std::atomic<int> calls {0};
    log.setErrorObserver([&](TolvaneLogLevel, const QString&, const QMap<QString, QString>&,
                             const std::optional<QString>&) {
        if (calls.fetch_add(1) == 0) {
            entered.release();
            release.acquire();
            finished = true;
        }
    });
    std::thread logging([this] { log.log(LogLevel::warn, QStringLiteral("scan"), QStringLiteral("held")); });
    entered.acquire();

    std::atomic<bool> cleared {false};
    std::atomic<bool> finishedWhenCleared {false};
    std::thread clearing([&] {
        log.setErrorObserver({});
        finishedWhenCleared = finished.load();
        cleared = true;
    });
    // However long the clearing is given, it cannot return while the call is held.
    testsupport::waitUntil([&] { return cleared.load(); }, 200);
    release.release();
    clearing.join();
    logging.join();
    EXPECT_TRUE(finishedWhenCleared) << "the observer was cleared while a call of it was under way";

    log.log(LogLevel::error, QStringLiteral("scan"), QStringLiteral("after"));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(DiagnosticLogTest, ManyThreadsLogWithoutLosingRecords)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                log.log(LogLevel::info, QStringLiteral("t%1").arg(t), QStringLiteral("m%1").arg(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(log.snapshot().size(), 200u);
    const std::string content = fileContent();
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 200);
}
