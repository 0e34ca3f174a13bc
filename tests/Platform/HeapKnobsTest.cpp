#include "Platform/HeapKnobs.h"
#include "Platform/HeapTunables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using platform::HeapKnobs;
using platform::HeapTunables;

std::string knobName(int param)
{
    switch (param) {
    case M_MMAP_THRESHOLD:
        return "mmap_threshold";
    case M_TRIM_THRESHOLD:
        return "trim_threshold";
    case M_TOP_PAD:
        return "top_pad";
    }
    return "param " + std::to_string(param);
}

// Stands in for mallopt: notes each call as "knob=value" and leaves this process's heap alone.
struct RecordedCalls {
    std::vector<std::string> calls;

    HeapKnobs::Setter setter()
    {
        return [this](int param, int value) {
            calls.push_back(knobName(param) + "=" + std::to_string(value));
            return 1;
        };
    }
    // The calls since the last take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

HeapTunables tunables(const std::vector<const char*>& environment)
{
    return HeapTunables(std::span<const char* const>(environment.data(), environment.size()));
}

TEST(HeapTunables, ANameIsChosenWhenAPairOrItsOldVariableSetsItAsTheLibraryReadsThem)
{
    struct Case {
        const char* what;
        std::vector<const char*> environment;
        const char* name;
        std::optional<std::string> value; // nullopt: not chosen
    };
    const std::vector<Case> cases{
        {"no tunables", {"HOME=/root"}, "glibc.malloc.mmap_threshold", std::nullopt},
        {"a pair", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536"}, "glibc.malloc.mmap_threshold", "65536"},
        {"a later pair", {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=262144"},
         "glibc.malloc.trim_threshold", "262144"},
        {"another knob's pair", {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=262144"},
         "glibc.malloc.mmap_threshold", std::nullopt},
        {"a longer name", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold_max=1"}, "glibc.malloc.mmap_threshold",
         std::nullopt},
        {"a name without a value", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold"}, "glibc.malloc.mmap_threshold",
         std::nullopt},
        {"a name without a value before a pair", {"GLIBC_TUNABLES=glibc.malloc.top_pad:glibc.malloc.arena_max=1"},
         "glibc.malloc.top_pad", std::nullopt},
        {"an empty value", {"GLIBC_TUNABLES=glibc.malloc.top_pad="}, "glibc.malloc.top_pad", ""},
        {"the last of two pairs", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=0"},
         "glibc.malloc.hugetlb", "0"},
        {"a value with =", {"GLIBC_TUNABLES=glibc.malloc.check=3=4"}, "glibc.malloc.check", "3=4"},
        {"empty tunables", {"GLIBC_TUNABLES="}, "glibc.malloc.top_pad", std::nullopt},
        {"the old variable", {"MALLOC_MMAP_THRESHOLD_=1048576"}, "glibc.malloc.mmap_threshold", "1048576"},
        {"the old variable, empty", {"MALLOC_TOP_PAD_="}, "glibc.malloc.top_pad", ""},
        {"the old variable of arenas", {"MALLOC_ARENA_MAX=2"}, "glibc.malloc.arena_max", "2"},
        {"a variable of another name", {"XGLIBC_TUNABLES=glibc.malloc.top_pad=0", "MALLOC_TOP_PAD=0"},
         "glibc.malloc.top_pad", std::nullopt},
        {"an entry without =", {"GLIBC_TUNABLES"}, "glibc.malloc.top_pad", std::nullopt},
    };
    for (const Case& c : cases) {
        const HeapTunables users = tunables(c.environment);
        EXPECT_EQ(users.value(c.name), c.value) << c.what;
        EXPECT_EQ(users.chooses(c.name), c.value.has_value()) << c.what;
    }
}

TEST(HeapKnobs, AScanSetsOnlyTheKnobsTheUserDidNotChooseAndPutsBackWhatTheyWere)
{
    const std::string launch = "mmap_threshold=131072";        // the launch keeps large blocks mapped
    const std::string scanMmap = "mmap_threshold=33554432";    // 32 MiB while a scan runs
    const std::string scanTrim = "trim_threshold=131072";      // the scan's trim threshold
    const std::string mmapBack = "mmap_threshold=131072";      // the launch's, or else the library's own
    const std::string trimBack = "trim_threshold=131072";      // the library's own
    using Calls = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<const char*> environment;
        bool launched; // keepLargeBlocksMapped() first, as the window does; the headless report does not
        Calls atLaunch;
        Calls during;
        Calls after;
    };
    const std::vector<Case> cases{
        {"no tunables", {}, true, {launch}, {scanMmap, scanTrim}, {mmapBack, trimBack}},
        {"no tunables, the headless report", {}, false, {}, {scanMmap, scanTrim}, {mmapBack, trimBack}},
        {"tunables of the user's own", {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.top_pad=0"}, true,
         {launch}, {scanMmap, scanTrim}, {mmapBack, trimBack}},
        {"the user chose the mmap threshold", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=8388608"}, true, {},
         {scanTrim}, {trimBack}},
        {"the user chose the mmap threshold, the headless report",
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=8388608"}, false, {}, {scanTrim},
         {trimBack}},
        {"the user chose the trim threshold", {"GLIBC_TUNABLES=glibc.malloc.trim_threshold=1048576"}, true,
         {launch}, {scanMmap}, {mmapBack}},
        {"the user chose the mmap threshold the old way", {"MALLOC_MMAP_THRESHOLD_=65536"}, true, {}, {scanTrim},
         {trimBack}},
        {"the user chose both", {"MALLOC_TRIM_THRESHOLD_=0", "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536"},
         true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        for (const bool sideBySide : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (sideBySide ? ", two scans side by side" : ", one scan"));
            RecordedCalls mallopt;
            HeapKnobs knobs(tunables(c.environment), mallopt.setter());
            if (c.launched)
                knobs.keepLargeBlocksMapped();
            EXPECT_EQ(mallopt.take(), c.atLaunch);
            {
                std::optional<HeapKnobs::ParallelScan> first(std::in_place, knobs);
                std::optional<HeapKnobs::ParallelScan> second;
                if (sideBySide)
                    second.emplace(knobs);
                EXPECT_EQ(mallopt.take(), c.during);
                if (sideBySide) {
                    first.reset();
                    EXPECT_EQ(mallopt.take(), Calls{}) << "the other scan still runs";
                }
            }
            EXPECT_EQ(mallopt.take(), c.after);
            // A later scan starts from where the first left off.
            {
                const HeapKnobs::ParallelScan again(knobs);
                EXPECT_EQ(mallopt.take(), c.during);
            }
            EXPECT_EQ(mallopt.take(), c.after);
        }
    }
}

TEST(HeapKnobs, ALaunchDuringAScanTakesEffectWhenTheScanEnds)
{
    RecordedCalls mallopt;
    HeapKnobs knobs(HeapTunables(), mallopt.setter());
    {
        const HeapKnobs::ParallelScan scan(knobs);
        mallopt.take();
        knobs.keepLargeBlocksMapped();
        EXPECT_EQ(mallopt.take(), std::vector<std::string>{}) << "the scan's threshold stays while it runs";
        EXPECT_EQ(knobs.value(HeapKnobs::Knob::MmapThreshold), HeapKnobs::kScanMmapThreshold);
    }
    EXPECT_EQ(mallopt.take(), (std::vector<std::string>{"mmap_threshold=131072", "trim_threshold=131072"}));
    EXPECT_EQ(knobs.value(HeapKnobs::Knob::MmapThreshold), HeapKnobs::kLibraryMmapThreshold);
}

TEST(HeapKnobs, ThreadHeapsAreRoomyOnlyWhileAskedAndOnlyWhenTheUserLeftThePadding)
{
    struct Case {
        const char* what;
        std::vector<const char*> environment;
        std::vector<std::string> during;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases{
        {"no tunables", {}, {"top_pad=4194304"}, {"top_pad=131072"}},
        {"the user chose the padding", {"GLIBC_TUNABLES=glibc.malloc.top_pad=0"}, {}, {}},
        {"the user chose the padding the old way", {"MALLOC_TOP_PAD_=1048576"}, {}, {}},
    };
    for (const Case& c : cases) {
        RecordedCalls mallopt;
        HeapKnobs knobs(tunables(c.environment), mallopt.setter());
        {
            const HeapKnobs::RoomyThreadHeaps roomy(knobs);
            EXPECT_EQ(mallopt.take(), c.during) << c.what;
        }
        EXPECT_EQ(mallopt.take(), c.after) << c.what;
    }
}

// Two libraries that both set these process-wide knobs undo each other's settings.
TEST(HeapKnobs, NothingButTheOwnerSetsTheHeapsKnobs)
{
    const char* root = std::getenv("VOSTRAND_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::regex setsKnob(R"(\bmallopt\s*\()");
    const std::filesystem::path owner = std::filesystem::path(root) / "Platform" / "HeapKnobs.cpp";
    std::vector<std::string> setters;
    int files = 0;
    for (const char* folder : {"Platform", "Vostrand", "TolvaneAccount", "ReferenceService", "bench"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            ++files;
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            const std::string source = text.str();
            if (entry.path() != owner && std::regex_search(source, setsKnob))
                setters.push_back(entry.path().lexically_relative(root).string());
        }
    }
    EXPECT_GT(files, 100); // the walk found the sources
    EXPECT_EQ(setters, std::vector<std::string>{});
}

} // namespace
