#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace vostrand {

// What a scan shows: the one classification of a directory entry that every engine applies.
namespace ScanEntryRules {

// Folders inside a "Library" folder that macOS guards behind Full Disk Access; left out (and counted as skipped)
// when scanning without it. Inert on ordinary Linux trees, but the rule stays the same on every platform.
inline constexpr std::array<std::string_view, 16> kProtectedDirectoryNames = {
    "Mail",     "Messages", "Safari", "Suggestions",           "HomeKit",      "IdentityServices",
    "PersonalizationPortrait", "StatusKit", "Cookies", "Biome", "IntelligencePlatform", "Assistant",
    "CallHistoryDB", "DataAccess", "DuetExpertCenter", "com.apple.sharedfilelist"};
inline constexpr std::array<std::string_view, 1> kProtectedPaths = {"/Library/Application Support/com.apple.TCC"};

struct Options {
    bool showHidden = false;
    bool hasFullDiskAccess = true;
};

enum class EntryType { folder, regularFile, symbolicLink, other, noStat };

// The kind of an entry by its lstat mode.
EntryType entryTypeOf(unsigned mode);

// Everything the rules look at; `path` is the entry's full path, `parentName` the last component of its folder.
struct EntryFacts {
    std::string_view path;
    std::string_view name;
    std::string_view parentName;
    std::string_view rootPath; // the walk's root
    EntryType type = EntryType::other;
    bool isRoot = false;
    bool insidePackage = false;
};

enum class EntryAction {
    leaveOutHidden,     // not shown, not counted, a folder is not entered
    skipSyntheticVolume, // folder left out, not counted
    skipProtected,      // folder left out for lack of Full Disk Access: one skipped item
    root,               // the walk's own root folder
    package,            // a folder shown as one file whose contents are folded into it
    folder,
    file,               // regular file or symbolic link (never followed)
    unreadable,         // no stat information: one skipped item
    packageContent,     // file or link inside a package: its size is added to the package
    packageFolder,      // folder inside a package: entered, no node
    ignore,             // any other kind (sockets, devices, fifos), and anything else inside a package
};

// Pure: the same facts always give the same action.
EntryAction classify(const EntryFacts& entry, const Options& options);

// Hidden means a name beginning with "." (Linux has no hidden flag); the walk's root is never hidden.
bool isHidden(std::string_view name);

bool isProtectedFolder(std::string_view path, std::string_view name, std::string_view parentName);

// The sequential engine's permission check: a scan without Full Disk Access that after 10 seconds has found at
// most 99 files and fewer than half as many files as skipped items fails with "Full Disk Access required".
enum class FullDiskAccessVerdict { notYet, fail, decided };
inline constexpr std::chrono::seconds kFullDiskAccessGrace{10};
FullDiskAccessVerdict judgeFullDiskAccess(std::chrono::steady_clock::duration elapsed, std::int64_t filesScanned,
                                          std::int64_t skippedItems);

} // namespace ScanEntryRules

} // namespace vostrand
