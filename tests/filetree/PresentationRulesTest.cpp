/*
 * Pins down, mostly with tables of cases, the rules that decide how filesystem entries are shown
 * and counted. They cover which folders pass as packages, what the root is called, which entries a
 * scan skips or folds, and how byte counts turn into text. The functions under test get plain
 * values, so no tree is needed on disk. Neighbouring rows often differ in a single fact, which
 * shows what tips the decision.
 */
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/ScanEntryRules.h"

#include <gtest/gtest.h>

using namespace vostrand;

// Only the text after the last dot counts, in any letter case. A bare "app" has no extension and
// "trailing." has an empty one, so neither is a package.
TEST(FilesystemPresentation, PackagesAreJudgedByLowerCasedExtension)
{
    EXPECT_TRUE(FilesystemPresentation::isPackage("Photos Library.photoslibrary"));
    EXPECT_TRUE(FilesystemPresentation::isPackage("Tool.APP"));
    EXPECT_TRUE(FilesystemPresentation::isPackage("a.b.xcodeproj"));
    EXPECT_FALSE(FilesystemPresentation::isPackage("Makefile"));
    EXPECT_FALSE(FilesystemPresentation::isPackage("backup.tar"));
    EXPECT_FALSE(FilesystemPresentation::isPackage("app"));
    EXPECT_FALSE(FilesystemPresentation::isPackage("trailing."));
}

// The label comes from a function passed in, so the tests need no real volume. A missing label and
// an empty one both lead to "System Disk".
TEST(FilesystemPresentation, DisplayNameOfRootIsTheVolumeLabelElseSystemDisk)
{
    using Label = std::optional<std::string>;
    EXPECT_EQ(FilesystemPresentation::displayName("/", [] { return Label("Data Disk"); }), "Data Disk");
    EXPECT_EQ(FilesystemPresentation::displayName("/", [] { return Label(""); }), "System Disk");
    EXPECT_EQ(FilesystemPresentation::displayName("/", [] { return Label(); }), "System Disk");
    EXPECT_EQ(FilesystemPresentation::displayName("/home/ada/Projects/"), "Projects");
    EXPECT_EQ(FilesystemPresentation::displayName("/home/ada/Projects"), "Projects");
    EXPECT_EQ(FilesystemPresentation::displayName("relative"), "relative");
    // Without a label function the result depends on the machine, so only a non-empty name can be
    // expected.
    EXPECT_FALSE(FilesystemPresentation::displayName("/").empty());
    // `\x20` becomes a blank and `\x2f` a slash, while `\xzz` stays as it is because its digits
    // are not hexadecimal.
    EXPECT_EQ(FilesystemPresentation::decodeUdevLabel("My\\x20Disk\\x2fX\\xzz"), "My Disk/X\\xzz");
}

TEST(FilesystemPresentation, SyntheticSystemVolumesAreSkippedOnlyFromOutside)
{
    struct Case {
        const char* entry;
        const char* root;
        bool skip;
    };
    // An entry at or below /System/Volumes is skipped unless the scan itself starts at or below
    // that folder. Whole path components are compared: VolumesExtra merely begins with the same
    // letters and is kept.
    const Case cases[] = {
        {"/System/Volumes", "/", true},
        {"/System/Volumes/Data/x", "/", true},
        {"/System", "/", false},
        {"/System/VolumesExtra", "/", false},
        {"/System/Volumes", "/System", true},
        {"/System/Volumes/Data", "/System/Volumes", false},
        {"/System/Volumes", "/System/Volumes", false},
        {"/System/Volumes/Data/y", "/System/Volumes/Data", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilesystemPresentation::shouldSkipSyntheticSystemVolume(c.entry, c.root), c.skip)
            << c.entry << " under " << c.root;
    }
}

TEST(ScanEntryRules, ClassifiesEachEntryKind)
{
    using ScanEntryRules::EntryAction;
    using ScanEntryRules::EntryType;
    struct Case {
        ScanEntryRules::EntryFacts facts;
        ScanEntryRules::Options options;
        EntryAction action;
    };
    const ScanEntryRules::Options plain{.showHidden = false, .hasFullDiskAccess = true};
    const ScanEntryRules::Options noAccess{.showHidden = false, .hasFullDiskAccess = false};
    const ScanEntryRules::Options hiddenShown{.showHidden = true, .hasFullDiskAccess = true};
    // The sixth fact marks the scan's root, which is accepted even with a hidden name. The seventh
    // marks an entry inside a package, where hidden files count as content, folders are not listed
    // as such, and an entry that cannot be read is ignored instead of reported. A package needs
    // both the extension and a folder: a regular file named a.app stays a file. Mail is protected
    // only directly under Library and only without full disk access, so /r/Mail is an ordinary
    // folder.
    const Case cases[] = {
        {{"/r/.git", ".git", "r", "/r", EntryType::folder}, plain, EntryAction::leaveOutHidden},
        {{"/r/.git", ".git", "r", "/r", EntryType::folder}, hiddenShown, EntryAction::folder},
        {{"/r/.x", ".x", "r", "/r", EntryType::folder, true}, plain, EntryAction::root},
        {{"/r/a.app", "a.app", "r", "/r", EntryType::folder}, plain, EntryAction::package},
        {{"/r/a.app", "a.app", "r", "/r", EntryType::regularFile}, plain, EntryAction::file},
        {{"/r/l", "l", "r", "/r", EntryType::symbolicLink}, plain, EntryAction::file},
        {{"/r/s", "s", "r", "/r", EntryType::other}, plain, EntryAction::ignore},
        {{"/r/n", "n", "r", "/r", EntryType::noStat}, plain, EntryAction::unreadable},
        {{"/r/Library/Mail", "Mail", "Library", "/r", EntryType::folder}, noAccess, EntryAction::skipProtected},
        {{"/r/Library/Mail", "Mail", "Library", "/r", EntryType::folder}, plain, EntryAction::folder},
        {{"/r/Mail", "Mail", "r", "/r", EntryType::folder}, noAccess, EntryAction::folder},
        {{"/Library/Application Support/com.apple.TCC", "com.apple.TCC", "Application Support", "/",
          EntryType::folder},
         noAccess, EntryAction::skipProtected},
        {{"/System/Volumes", "Volumes", "System", "/", EntryType::folder}, plain, EntryAction::skipSyntheticVolume},
        {{"/r/p.app/.h", ".h", "p.app", "/r", EntryType::regularFile, false, true}, plain,
         EntryAction::packageContent},
        {{"/r/p.app/d", "d", "p.app", "/r", EntryType::folder, false, true}, plain, EntryAction::packageFolder},
        {{"/r/p.app/s", "s", "p.app", "/r", EntryType::other, false, true}, plain, EntryAction::ignore},
        {{"/r/p.app/n", "n", "p.app", "/r", EntryType::noStat, false, true}, plain, EntryAction::ignore},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanEntryRules::classify(c.facts, c.options), c.action) << c.facts.path;
    }
}

TEST(ByteCountFormatter, FileStyleUsesDecimalUnits)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // KB has no decimals, MB at most one and larger units at most two, with trailing zeros
    // dropped. Halves round up: 1500 gives "2 KB" and 1'250'000 gives "1.3 MB". Rounding can also
    // move a value to the next unit: 999'500 would be 1000 KB and so reads "1 MB", and 999'960'000
    // would be 1000.0 MB and reads "1 GB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'250'000, "1.3 MB"},
        {12'000'000, "12 MB"},
        {999'960'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'200'000'000, "1.2 GB"},
        {4'000'000'000'000, "4 TB"},
        {13'847'697'291, "13.85 GB"},
        {UINT64_MAX, "18.45 EB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteCountFormatter::fileStyle(c.bytes), c.text) << c.bytes;
    }
}

TEST(ByteCountFormatter, GigabytesOrTerabytesNeverLeavesTheirRange)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Values are rounded to two decimals before the unit is settled. 4'999'999 bytes is just under
    // 0.005 GB and gives "0 GB", while 5'000'000 gives "0.01 GB". 999'995'000'000 would round to
    // 1000.00 GB and so becomes "1 TB". No unit follows TB, hence "2500 TB".
    const Case cases[] = {
        {0, "0 GB"},
        {4'999'999, "0 GB"},
        {5'000'000, "0.01 GB"},
        {500'000'000, "0.5 GB"},
        {245'107'000'000, "245.11 GB"},
        {999'994'999'999, "999.99 GB"},
        {999'995'000'000, "1 TB"},
        {2'500'000'000'000'000, "2500 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteCountFormatter::gigabytesOrTerabytes(c.bytes), c.text) << c.bytes;
    }
}
