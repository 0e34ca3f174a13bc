// The quit's protocol with the cache's worker, driven step by step: jobs of the test stand in for the store's saves,
// and gates hold them where the quit may come.
#include "Vostrand/scanning/ScanCacheWorker.h"

#include "Platform/FileSystem.h"
#include "scanning/ScanCacheFiles.h"
#include "support/Gate.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace vostrand;
using namespace scancachetest;

namespace {

constexpr const char* kKey = "0123456789abcdef";

class ScanCacheWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.ready());
        // Saves of earlier tests in this process have ended.
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_worker.savesUnderWay() == 0; }, 30000));
    }

    // An entry of kKey as a save leaves it.
    void writeEntry(const std::string& text)
    {
        for (const std::string& target : {m_folder.treeFilePath(kKey), m_folder.sidecarPath(kKey)}) {
            auto temporary = ScanCacheFolder::Temporary::create(target);
            ASSERT_TRUE(temporary);
            ASSERT_TRUE(temporary->write([&](int fd) { return platform::writeAll(fd, text); }));
            ASSERT_TRUE(temporary->putInPlace(target));
        }
    }

    testsupport::TempTree m_home;
    const ScanCacheFolder m_folder {m_home.path("scans")};
    ScanCacheWorker& m_worker = ScanCacheWorker::shared();
};

} // namespace

// The end of the process follows the abandonment at once: a temporary the worker would remove later stays on disk.
TEST_F(ScanCacheWorkerTest, NoTemporaryOfAnAbandonedSaveRemainsWhenTheAbandonmentReturns)
{
    testsupport::Gate made;
    testsupport::Gate abandoned;
    testsupport::Gate answered;
    std::atomic<bool> ran {false};
    std::atomic<bool> madeAnother {false};
    auto save = m_worker.beginSave(m_folder, kKey);
    m_worker.postSave(
        save,
        [&, save](bool givenUp) {
            ran = !givenUp;
            // Held on the worker past the abandonment, as a save still encoding holds its tree file's.
            const auto treeFile = save->makeTemporary(m_folder.treeFilePath(kKey));
            made.open();
            abandoned.wait();
            madeAnother = save->makeTemporary(m_folder.sidecarPath(kKey)).has_value();
        },
        [&] { answered.open(); });
    made.wait();
    EXPECT_EQ(namesIn(m_folder.path()).size(), 1u);
    EXPECT_EQ(m_worker.savesUnderWay(), 1);

    const ScanCacheWorker::Abandonment outcome = m_worker.abandonSavesUnderWay();
    EXPECT_EQ(namesIn(m_folder.path()), std::vector<std::string>()) << "the end would leave this";
    EXPECT_EQ(outcome.saves, 1);
    EXPECT_EQ(outcome.olderRemoved, 1);
    EXPECT_EQ(m_worker.savesUnderWay(), 0);

    abandoned.open();
    answered.wait();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(madeAnother) << "an abandoned save made a temporary";
    EXPECT_EQ(namesIn(m_folder.path()), std::vector<std::string>());
}

TEST_F(ScanCacheWorkerTest, JobsQueuedBeforeTheAbandonmentAreGivenUpAndLaterOnesRun)
{
    testsupport::Gate busy;
    testsupport::Gate answered;
    std::vector<std::string> seen; // on the worker, one job at a time
    const auto record = [&seen](const char* job) {
        return [&seen, job](bool givenUp) { seen.push_back(std::string(job) + (givenUp ? ": given up" : ": ran")); };
    };
    m_worker.post([&](bool) { busy.wait(); });
    m_worker.postSave(m_worker.beginSave(m_folder, kKey), record("save"), [] {});
    m_worker.post(record("load"));

    EXPECT_EQ(m_worker.abandonSavesUnderWay().saves, 1);
    m_worker.post(record("after"));
    m_worker.post([&](bool) { answered.open(); });
    busy.open();
    answered.wait();
    EXPECT_EQ(seen, (std::vector<std::string> {"save: given up", "load: given up", "after: ran"}));
}

// An earlier save of this process that lands while the abandonment waits for the folder's lock puts the entry there
// that the abandoned save was to replace: that entry goes too, or the next launch shows a scan older than the last.
TEST_F(ScanCacheWorkerTest, AnEarlierSaveLandingWhileTheAbandonmentWaitsLeavesNoOlderEntry)
{
    writeEntry("first");
    testsupport::Gate locked;
    testsupport::Gate land;
    testsupport::Gate answered;
    auto earlier = m_worker.beginSave(m_folder, kKey);
    auto later = m_worker.beginSave(m_folder, kKey);
    m_worker.postSave(
        earlier,
        [&, earlier](bool) {
            const ScanCacheFolder::Lock lock(m_folder, ScanCacheFolder::Lock::Kind::exclusive);
            EXPECT_TRUE(earlier->commit());
            locked.open();
            land.wait();
            writeEntry("second");
            m_worker.landed(*earlier);
        },
        [] {});
    m_worker.postSave(later, [](bool givenUp) { EXPECT_TRUE(givenUp); }, [&] { answered.open(); });
    locked.wait();

    const ScanCacheWorker::Abandonment outcome = m_worker.abandonSavesUnderWay([&](const std::function<bool()>& retry) {
        land.open();
        return testsupport::waitUntil(retry, 30000);
    });
    answered.wait();
    EXPECT_EQ(outcome.saves, 1);
    EXPECT_EQ(outcome.olderRemoved, 1);
    EXPECT_EQ(outcome.newerKept, 0);
    EXPECT_EQ(namesIn(m_folder.path()), std::vector<std::string>());
}
