/*
 * Runs duplicate-file searches over small trees made on disk and checks both the groups found and
 * the sequence of updates that reports them. A test builds files in a TempTree, scans them into a
 * file tree, and hands that tree to a DuplicateService; search drains the resulting stream into a
 * SearchRun. Since the tree is a snapshot, a test can change the disk between scan and search.
 * Most behaviour is checked in a fast and a reference mode, which have to agree. Time comes from a
 * clock the test controls: one that stands still fixes the number of progress updates, and one
 * with a hook stops or cancels a search at a known point.
 */
#include "FinderTestSupport.h"
#include "support/Privileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace findertest;
using scantest::scanTree;
using testsupport::TempTree;
using vostrand::FileNode;

namespace {

// Reproducible content: the same seed gives the same bytes.
std::string content(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    // The + 1 gives seed 0 a start value other than zero, which matters because shifting and
    // xoring zero yields zero for ever. The multiplication wraps around, as unsigned arithmetic
    // may.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low byte of the state. Bytes depend on the seed and position but not on the
        // size, so content(2000, 40) is the beginning of content(3000, 40).
        c = static_cast<char>(x);
    }
    return out;
}

// Works on its own copy of the string. Xor with a nonzero mask changes the byte whatever it held,
// while writing a fixed value might leave it as it was. The position must lie inside the string.
std::string withByteAt(std::string s, std::size_t at)
{
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
}

using Groups = std::vector<std::vector<std::string>>;

// Groups with their members and the groups themselves sorted: what must hold whatever the walk order is.
std::set<std::set<std::string>> asSets(const Groups& groups)
{
    // Sets drop order and repeated names alike, so a test that cares about the order of groups
    // compares the vectors instead.
    std::set<std::set<std::string>> out;
    for (const auto& g : groups)
        out.insert(std::set<std::string>(g.begin(), g.end()));
    return out;
}

// The name of these that a depth-first walk in stored child order meets first.
std::string firstInWalk(const FileNode& root, const std::set<std::string>& names)
{
    std::vector<const FileNode*> stack {&root};
    while (!stack.empty()) {
        const FileNode* node = stack.back();
        stack.pop_back();
        if (names.count(vostrand::relativePath(*node)))
            return vostrand::relativePath(*node);
        // Pushed back to front, so the first stored child ends on top of the stack and is visited
        // next, before its siblings. For children x and y, y goes in first and x comes out first.
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
            stack.push_back(&*it);
    }
    return {};
}

// Outcome of one search. The groups and completed fields are filled when the last update is a
// completion; after a cancelled search they stay empty, and updates tells what happened.
struct SearchRun {
    std::vector<DuplicateScanUpdate> updates;
    Groups groups;
    vostrand::DuplicateScanCompleted completed;
};

// Searches from the tree's root and reads the stream to its end. The service is passed in so that
// a test can run several searches on one and see what carries over between them.
SearchRun search(DuplicateService& service, const vostrand::FileTreePtr& tree)
{
    vostrand::DuplicateStream stream = service.findDuplicates(tree, &tree->root());
    SearchRun run;
    run.updates = collect(stream);
    EXPECT_TRUE(stream.atEnd());
    if (!run.updates.empty()) {
        if (const auto* done = std::get_if<DuplicateScanCompleted>(&run.updates.back())) {
            run.completed = *done;
            run.groups = groupPaths(*done);
        }
    }
    return run;
}

// A new service and a clock that stands still for each call, so no throttle state comes from an
// earlier search. The clock is declared first because the service keeps using it until destroyed.
SearchRun searchOnce(DuplicateService::Mode mode, const vostrand::FileTreePtr& tree)
{
    testsupport::FakeClock clock;
    DuplicateService service({mode, 4, &clock});
    return search(service, tree);
}

// ---- one fixture table, both modes ------------------------------------------------------------------------------

struct FixtureCase {
    const char* name;
    // The callbacks return void, so they can use ASSERT macros; a failing one leaves the callback
    // but not the test that called it.
    std::function<void(TempTree&)> build;
    std::function<void(TempTree&)> afterScan; // changes made between the scan and the search
    std::set<std::set<std::string>> expected;
};

std::vector<FixtureCase> fixtureCases()
{
    // The callbacks run after this function has returned, which is why they capture these strings
    // by value.
    const std::string k64 = content(65536, 3);
    // Long enough to go well past the first 65,536 bytes. A change at 150000 or 199999 lies behind
    // that prefix, a change at 0 inside it, so both stages of comparison get a case.
    const std::string big = content(200000, 4);
    // The first two cases pin the size limit from both sides: 1023 bytes give no group, 1024 bytes
    // give one.
    return {
        {"identical files of 1023 bytes are below the limit",
         [](TempTree& t) { t.file("a", content(1023, 1)).file("b", content(1023, 1)); }, {}, {}},
        {"identical files of 1024 bytes",
         [](TempTree& t) { t.file("a", content(1024, 1)).file("b", content(1024, 1)); }, {}, {{"a", "b"}}},
        {"identical files of 65,536 bytes are grouped on their prefix",
         [k64](TempTree& t) { t.file("a", k64).file("sub/b", k64); }, {}, {{"a", "sub/b"}}},
        {"65,537 bytes differing in the last byte",
         [](TempTree& t) {
             // In a file of 65,537 bytes the last index is 65536, the first byte after the 64 KiB
             // prefix. Comparing prefixes alone would wrongly group these two.
             t.file("a", content(65537, 5)).file("b", withByteAt(content(65537, 5), 65536));
         },
         {}, {}},
        {"same prefix, other tail",
         [big](TempTree& t) { t.file("a", big).file("b", withByteAt(big, 150000)); }, {}, {}},
        {"three with the same prefix, two of them equal",
         [big](TempTree& t) { t.file("a", big).file("b", withByteAt(big, 199999)).file("c", big); }, {},
         {{"a", "c"}}},
        {"equal first 4 KiB, other bytes further on",
         [](TempTree& t) {
             // Index 5000 lies just past the first 4096 bytes and 9999 is the last byte. Four
             // files thus share size and beginning, and a and c are equal throughout.
             t.file("a", content(10000, 14)).file("b", withByteAt(content(10000, 14), 5000));
             t.file("c", content(10000, 14)).file("d", withByteAt(content(10000, 14), 9999));
         },
         {}, {{"a", "c"}}},
        {"large files differing only in their first bytes",
         [big](TempTree& t) { t.file("a", big).file("b", withByteAt(big, 0)); }, {}, {}},
        {"hard links alone are one file",
         [](TempTree& t) { t.file("a", content(4096, 6)).hardlink("b", "a"); }, {}, {}},
        {"a symbolic link to a copy is not a copy",
         [](TempTree& t) { t.file("a", content(4096, 7)).file("b", content(4096, 7)).symlink("c", "b"); }, {},
         {{"a", "b"}}},
        {"a file grown after the scan is skipped",
         [](TempTree& t) { t.file("a", content(2048, 8)).file("b", content(2048, 8)); },
         [](TempTree& t) { std::ofstream(t.path("b"), std::ios::app) << "more"; }, {}},
        {"a file shrunk after the scan is skipped",
         [](TempTree& t) { t.file("a", content(70000, 8)).file("b", content(70000, 8)); },
         [](TempTree& t) { ASSERT_EQ(::truncate(t.path("b").c_str(), 69999), 0); }, {}},
        {"a file that became a link after the scan is not followed",
         [](TempTree& t) { t.file("a", content(2048, 9)).file("b", content(2048, 9)); },
         [](TempTree& t) {
             // The name b now leads to a itself. Following the link would find equal bytes and
             // report a file as its own copy.
             t.remove("b");
             t.symlink("b", "a");
         },
         {}},
        {"a folder that became a link after the scan is not followed",
         [](TempTree& t) { t.file("a", content(2048, 10)).file("d/b", content(2048, 10)); },
         [](TempTree& t) {
             // The path d/b still reaches the old bytes through the link, with the right size and
             // content. Refusing a link in the last path component alone would not catch this.
             ASSERT_EQ(::rename(t.path("d").c_str(), t.path("elsewhere").c_str()), 0);
             t.symlink("d", "elsewhere");
         },
         {}},
        {"a file replaced by a FIFO after the scan is never read",
         [](TempTree& t) { t.file("a", content(2048, 11)).file("b", content(2048, 11)).file("c", content(2048, 11)); },
         [](TempTree& t) {
             // Opening a FIFO for reading normally blocks until a writer appears, so a search that
             // did so would hang here. The two remaining copies still have to form a group.
             t.remove("b");
             ASSERT_EQ(::mkfifo(t.path("b").c_str(), 0600), 0);
         },
         {{"a", "c"}}},
        {"a FIFO in the tree is no candidate",
         [](TempTree& t) {
             // Here the FIFO exists before the scan, so the scanned tree may already know it is no
             // regular file.
             t.file("a", content(2048, 12)).file("b", content(2048, 12));
             ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0600), 0);
         },
         {}, {{"a", "b"}}},
        {"names that are not UTF-8 or look like markup",
         [](TempTree& t) {
             // The byte e9 at the end of a name is not valid UTF-8. Both names have to come back
             // byte for byte, with the angle brackets untouched.
             t.file("caf\xe9", content(3000, 13)).file("<b>bold</b>", content(3000, 13));
         },
         {}, {{"caf\xe9", "<b>bold</b>"}}},
    };
}

} // namespace

TEST(DuplicateFinderFixtures, BothModesFindTheSameGroups)
{
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        TempTree t;
        c.build(t);
        // The scan comes before afterScan, so the tree still holds the old sizes and kinds when
        // the disk has changed.
        const auto scanned = scanTree(t.root());
        ASSERT_TRUE(scanned.tree);
        if (c.afterScan)
            c.afterScan(t);
        const SearchRun fast = searchOnce(DuplicateService::Mode::fast, scanned.tree);
        const SearchRun reference = searchOnce(DuplicateService::Mode::reference, scanned.tree);
        EXPECT_EQ(asSets(fast.groups), c.expected);
        // Compares vectors, so the order of groups and of their members must match as well, which
        // the set comparison above leaves open.
        EXPECT_EQ(fast.groups, reference.groups) << "the modes disagree on order or content";
        // Every candidate counts as examined, read or not.
        for (const SearchRun* run : {&fast, &reference}) {
            ASSERT_FALSE(run->updates.empty());
            // A search without candidates gives a single completed element. Otherwise the element
            // before the last is the final progress, hence size() - 2.
            if (run->updates.size() >= 2) {
                const DuplicateScanProgress last = progressAt(run->updates, run->updates.size() - 2);
                EXPECT_EQ(last.filesExamined, last.filesToExamine);
                EXPECT_EQ(last.groupsFound, static_cast<std::int64_t>(c.expected.size()));
            }
        }
    }
}

TEST(DuplicateFinderFixtures, HardLinksWithAThirdCopyListTheFirstNameOnceAndCountOnce)
{
    TempTree t;
    // Three names but two files on disk, since x/a and y/b share one inode.
    t.file("x/a", content(5000, 20)).hardlink("y/b", "x/a").file("z/c", content(5000, 20));
    const auto scanned = scanTree(t.root());
    ASSERT_TRUE(scanned.tree);
    // Which linked name is listed depends on the stored child order, so the test works it out from
    // the scanned tree rather than assuming x/a.
    const std::string first = firstInWalk(scanned.tree->root(), {"x/a", "y/b"});
    for (DuplicateService::Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const SearchRun run = searchOnce(mode, scanned.tree);
        ASSERT_EQ(run.completed.groups.size(), 1u);
        EXPECT_EQ(asSets(run.groups), (std::set<std::set<std::string>> {{first, "z/c"}}));
        // Two distinct files of 5000 bytes waste one copy, 5000. Counting the hard link as a third
        // would give 10000.
        EXPECT_EQ(run.completed.groups[0].wastedBytes(), 5000u);
        EXPECT_EQ(progressAt(run.updates, run.updates.size() - 2).bytesWasted, 5000u);
        EXPECT_NE(run.completed.groups[0].identities[0], run.completed.groups[0].identities[1]);
    }
}

TEST(DuplicateFinderFixtures, AnUnreadableFileIsSkippedButExamined)
{
    // Root could read a file of mode 0, so the search has to run as another user, and switching to
    // one takes root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to search as another user";
    TempTree t;
    t.file("a", content(3000, 21)).file("b", content(3000, 21)).file("locked", content(3000, 21));
    // Modes 0755 and 0644 let the other user read a and b, while mode 0 shuts it out of locked.
    t.chmod("", 0755).chmod("a", 0644).chmod("b", 0644).chmod("locked", 0);
    const auto scanned = scanTree(t.root());
    ASSERT_TRUE(scanned.tree);
    for (DuplicateService::Mode mode : kModes) {
        // Privileges are dropped in a child, so the parent stays root for the next mode and for
        // cleaning up. The child creates its service after the fork, because threads of the parent
        // would not exist in it.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, which skips the destructors of the test's locals and
            // the rest of the test program. Failures recorded in it would not reach the parent, so
            // the result travels as an exit status.
            if (!testsupport::becomeNobody())
                ::_exit(2);
            const SearchRun run = searchOnce(mode, scanned.tree);
            const auto last = run.updates.size() >= 2 ? std::get_if<DuplicateScanProgress>(&run.updates[run.updates.size() - 2])
                                                      : nullptr;
            // The unreadable file is missing from the group but present in the count: 3 examined
            // of 3.
            const bool ok = asSets(run.groups) == std::set<std::set<std::string>> {{"a", "b"}} && last
                && last->filesExamined == 3 && last->filesToExamine == 3;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // False if a signal killed the child; the exit status would then mean nothing.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << modeName(mode) << " (1: wrong groups or counts, 2: cannot drop root)";
    }
}

// ---- stream shapes -------------------------------------------------------------------------------------------------

TEST(DuplicateFinderStream, WorkedExample)
{
    TempTree t;
    t.file("a", content(10000, 30)).file("b", content(10000, 30)).file("c", content(10000, 30));
    // d has the size of the others but different bytes, so it is a candidate without a group.
    // small has one byte, below the 1024 limit, which leaves four candidates.
    t.file("d", content(10000, 31)).file("small", "x");
    const auto scanned = scanTree(t.root());
    for (DuplicateService::Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const SearchRun run = searchOnce(mode, scanned.tree);
        // The clock stands still: the only throttled element is the one after the first file.
        ASSERT_EQ(run.updates.size(), 4u);
        // The fields are files examined, files to examine, groups found and bytes wasted.
        EXPECT_EQ(progressAt(run.updates, 0), (DuplicateScanProgress {0, 4, 0, 0}));
        EXPECT_EQ(progressAt(run.updates, 1), (DuplicateScanProgress {1, 4, 0, 0}));
        // Three equal files of 10000 bytes waste two copies, 2 * 10000 = 20000.
        EXPECT_EQ(progressAt(run.updates, 2), (DuplicateScanProgress {4, 4, 1, 20000}));
        EXPECT_EQ(asSets(run.groups), (std::set<std::set<std::string>> {{"a", "b", "c"}}));
        const auto& group = run.completed.groups.at(0);
        EXPECT_EQ(group.sizeBytes, 10000u);
        EXPECT_EQ(group.id.size(), 36u);
        EXPECT_EQ(group.tree, scanned.tree);
    }
}

TEST(DuplicateFinderStream, NoCandidatesGiveOneCompletedElement)
{
    TempTree t;
    // a and b differ in size; c and d are equal but below the limit. No file has a possible
    // partner, so not even a first progress element is sent.
    t.file("a", content(2000, 40)).file("b", content(3000, 40)).file("c", content(100, 40)).file("d", content(100, 40));
    const auto scanned = scanTree(t.root());
    const SearchRun run = searchOnce(DuplicateService::Mode::fast, scanned.tree);
    ASSERT_EQ(run.updates.size(), 1u);
    EXPECT_EQ(run.updates[0], DuplicateScanUpdate(DuplicateScanCompleted {}));

    // A search root that is a single file.
    testsupport::FakeClock clock;
    DuplicateService service({DuplicateService::Mode::fast, 2, &clock});
    // One file has nothing to be compared with, although b and c lie beside it in the tree.
    vostrand::DuplicateStream stream = service.findDuplicates(scanned.tree, scantest::child(scanned.tree->root(), "a"));
    const auto one = collect(stream);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], DuplicateScanUpdate(DuplicateScanCompleted {}));
}

TEST(DuplicateFinderStream, ThrottleCarriesOverFromOneSearchToTheNext)
{
    TempTree t;
    t.file("a", content(1024, 41)).file("b", content(1024, 41));
    const auto scanned = scanTree(t.root());
    testsupport::FakeClock clock;
    DuplicateService service({DuplicateService::Mode::fast, 2, &clock});
    EXPECT_EQ(search(service, scanned.tree).updates.size(), 4u); // (0,2) (1,2) (2,2,1,1024) completed
    // The clock has not moved since the first search, so the (1,2) element is held back. What
    // remains is the start, the final progress and the completion.
    const SearchRun second = search(service, scanned.tree);
    ASSERT_EQ(second.updates.size(), 3u) << "less than 0.2 s after the last throttled element";
    EXPECT_EQ(progressAt(second.updates, 1), (DuplicateScanProgress {2, 2, 1, 1024}));
    // Exactly 0.2 s is enough for the throttled element to appear again.
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(search(service, scanned.tree).updates.size(), 4u);
}

TEST(DuplicateFinderStream, GroupsAreSortedByWasteThenWalkOrder)
{
    TempTree t;
    // Waste is size times copies beyond the first: p has 2 * 512 KiB = 1 MiB, q 1 * 2 MiB and r 1
    // * 1 MiB. That puts q first and leaves a tie between r and p.
    t.file("p/a", content(512 * 1024, 50)).file("p/b", content(512 * 1024, 50)).file("p/c", content(512 * 1024, 50));
    t.file("q/a", content(2 * 1024 * 1024, 51)).file("q/b", content(2 * 1024 * 1024, 51));
    t.file("r/a", content(1024 * 1024, 52)).file("r/b", content(1024 * 1024, 52));
    const auto scanned = scanTree(t.root());
    for (DuplicateService::Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const SearchRun run = searchOnce(mode, scanned.tree);
        ASSERT_EQ(run.completed.groups.size(), 3u);
        EXPECT_EQ(run.completed.groups[0].sizeBytes, 2u * 1024 * 1024);
        // r and p waste 1 MiB each: walk order decides, and r is the larger folder, so it is met first.
        EXPECT_EQ(run.completed.groups[1].sizeBytes, 1024u * 1024);
        EXPECT_EQ(run.completed.groups[2].sizeBytes, 512u * 1024);
    }
}

TEST(DuplicateFinderStream, CancelDuringThePrefixStageStopsAtTheNextCheck)
{
    TempTree t;
    for (int i = 0; i < 6; ++i)
        t.file(scantest::numbered("f", i), content(2048, 60));
    const auto scanned = scanTree(t.root());
    for (DuplicateService::Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        HookedClock clock;
        DuplicateService service({mode, 2, &clock});
        // The hook runs inside the search when it reads the clock, so the cancel arrives at a
        // fixed point instead of depending on thread timing.
        clock.setHook([&service] { service.cancel(); });
        const SearchRun run = search(service, scanned.tree);
        // The start, the element after the first file, and the cancellation; the other five files
        // are no longer reported.
        ASSERT_EQ(run.updates.size(), 3u);
        EXPECT_EQ(progressAt(run.updates, 1), (DuplicateScanProgress {1, 6, 0, 0}));
        EXPECT_EQ(run.updates.back(), DuplicateScanUpdate(DuplicateScanCancelled {}));
    }
}

namespace {

// Holds a search at its first examined candidate until released.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from release, so it has to be declared after it.
    std::shared_future<void> released = release.get_future().share();
    // The hook can run many times and perhaps on several threads, but a promise accepts one value
    // and throws on a second. The atomic exchange lets a single caller through.
    std::atomic<bool> used {false};

    void install(HookedClock& clock)
    {
        // The hook holds a pointer to this gate, so the gate must stay in place while the clock
        // may still call it.
        clock.setHook([this] {
            // Later calls pass straight on, so a second search on the same clock is not held.
            if (!used.exchange(true)) {
                entered.set_value();
                released.wait();
            }
        });
    }
};

} // namespace

TEST(DuplicateFinderStream, ADroppedConsumerStopsTheSearchAndTheNextOneStarts)
{
    TempTree t;
    for (int i = 0; i < 6; ++i)
        t.file(scantest::numbered("f", i), content(2048, 61));
    const auto scanned = scanTree(t.root());
    HookedClock clock;
    Gate gate; // outlives the service, whose worker may still be inside the gate's hook
    gate.install(clock);
    DuplicateService service({DuplicateService::Mode::fast, 2, &clock});
    // Kept behind a pointer so that the test can destroy the stream at a chosen moment.
    auto first = std::make_unique<vostrand::DuplicateStream>(service.findDuplicates(scanned.tree, &scanned.tree->root()));
    // Waits until the search is really inside the hook; dropping the stream earlier might hit a
    // search that has not begun.
    gate.entered.get_future().wait();
    first.reset(); // the consumer goes away mid-search
    // Asked for while the first search is still held at the gate, so the service has to take it on
    // before the abandoned one has ended.
    vostrand::DuplicateStream second = service.findDuplicates(scanned.tree, &scanned.tree->root());
    gate.release.set_value();
    const auto updates = collect(second);
    ASSERT_FALSE(updates.empty());
    const auto* done = std::get_if<DuplicateScanCompleted>(&updates.back());
    ASSERT_NE(done, nullptr);
    // Six equal files form one group: the second search ran in full.
    EXPECT_EQ(done->groups.size(), 1u);
}

TEST(DuplicateFinderStream, CancelStopsOnlyTheSearchesAskedForBeforeIt)
{
    TempTree t;
    t.file("a", content(4096, 62)).file("b", content(4096, 62));
    const auto scanned = scanTree(t.root());
    HookedClock clock;
    Gate gate; // outlives the service, whose worker may still be inside the gate's hook
    gate.install(clock);
    DuplicateService service({DuplicateService::Mode::reference, 1, &clock});
    vostrand::DuplicateStream first = service.findDuplicates(scanned.tree, &scanned.tree->root());
    gate.entered.get_future().wait();
    // Comes while the first search is held and before the second is asked for. Moving it below the
    // next line would take in both searches.
    service.cancel();
    vostrand::DuplicateStream second = service.findDuplicates(scanned.tree, &scanned.tree->root());
    // Both streams are read after this; reading the first one earlier would wait on a search stuck
    // at the gate.
    gate.release.set_value();
    const auto a = collect(first);
    const auto b = collect(second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.back(), DuplicateScanUpdate(DuplicateScanCancelled {}));
    EXPECT_TRUE(std::holds_alternative<DuplicateScanCompleted>(b.back()));
}

TEST(DuplicateFinderStream, ALateCancelDoesNotTouchTheNextSearch)
{
    TempTree t;
    t.file("a", content(4096, 63)).file("b", content(4096, 63));
    const auto scanned = scanTree(t.root());
    testsupport::FakeClock clock;
    DuplicateService service({DuplicateService::Mode::fast, 2, &clock});
    EXPECT_TRUE(std::holds_alternative<DuplicateScanCompleted>(search(service, scanned.tree).updates.back()));
    // Nothing is running now. The request must not linger and stop the search that follows.
    service.cancel();
    const SearchRun again = search(service, scanned.tree);
    ASSERT_FALSE(again.updates.empty());
    EXPECT_EQ(again.completed.groups.size(), 1u);
}

TEST(DuplicateFinderStream, DestroyingTheServiceEndsEveryStream)
{
    TempTree t;
    t.file("a", content(4096, 64)).file("b", content(4096, 64));
    const auto scanned = scanTree(t.root());
    HookedClock clock;
    // Both streams are declared outside the block, so they outlive the service and are read after
    // it has gone.
    vostrand::DuplicateStream running;
    vostrand::DuplicateStream queued;
    {
        Gate gate; // outlives the service, whose worker may still be inside the gate's hook
        gate.install(clock);
        DuplicateService service({DuplicateService::Mode::fast, 2, &clock});
        running = service.findDuplicates(scanned.tree, &scanned.tree->root());
        queued = service.findDuplicates(scanned.tree, &scanned.tree->root());
        // The first search has now started and is held, while the second has been asked for behind
        // it.
        gate.entered.get_future().wait();
        // Opened before the block ends: the service is destroyed there, and waiting for a worker
        // still stuck in the hook would never finish.
        gate.release.set_value();
    }
    for (vostrand::DuplicateStream* stream : {&running, &queued}) {
        const auto updates = collect(*stream);
        ASSERT_FALSE(updates.empty());
        // Accepts any closing element, because the searches may finish or be cut off depending on
        // timing. What counts is that a reader is not left waiting.
        EXPECT_TRUE(vostrand::isTerminal(updates.back()));
    }
}
