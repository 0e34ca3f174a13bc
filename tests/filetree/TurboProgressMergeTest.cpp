/*
 * Checks that a snapshot takes its path from the latest add that crossed a thousand items, whether
 * that path is short, very long or empty.
 */
#include "Vostrand/filetree/TurboProgressMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace vostrand;

TEST(TurboProgressMerge, ASnapshotCarriesTheLatestCrossingsPathWhateverItsLength)
{
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"short", "/home/user/a"},
        {"longer than a path usually is", "/" + std::string(5000, 'x')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        TurboProgressMerge merge(std::chrono::system_clock::now());
        std::thread worker([&] {
            // These 999 items stay below the first thousand, so this path is not taken. The next
            // add reaches 1000 and the last one 2000, with no read in between.
            merge.add({.files = 999, .items = 999}, "/not/crossing");
            merge.add({.files = 1, .folders = 2, .items = 1}, c.path); // crosses 1000
            merge.add({.files = 1000, .items = 1000}, c.path + "/later"); // crosses again before anyone reads
        });
        // Joining first puts both crossings in place before the snapshot is read.
        worker.join();
        const auto snapshot = merge.nextSnapshot();
        ASSERT_TRUE(snapshot) << c.what;
        EXPECT_EQ(snapshot->currentPath, c.path + "/later") << c.what;
        EXPECT_EQ(snapshot->filesScanned, 2000) << c.what;
        EXPECT_EQ(snapshot->foldersScanned, 2) << c.what;
        merge.workDone();
        EXPECT_FALSE(merge.nextSnapshot()) << c.what;
    }
}
