/*
 * Decides what a scan does with a directory entry, from facts the caller has gathered: classify()
 * combines the entry type, the hidden rule and the protected-folder rule, and the first rule that
 * matches wins. judgeFullDiskAccess() works on a running scan's counters instead.
 */
#include "Vostrand/filetree/ScanEntryRules.h"

#include <sys/stat.h>

#include "Vostrand/filetree/FilesystemPresentation.h"

#include <algorithm>

namespace vostrand::ScanEntryRules {

EntryType entryTypeOf(unsigned mode)
{
    if (S_ISDIR(mode))
        return EntryType::folder;
    if (S_ISREG(mode))
        return EntryType::regularFile;
    if (S_ISLNK(mode))
        return EntryType::symbolicLink;
    return EntryType::other;
}

bool isHidden(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

bool isProtectedFolder(std::string_view path, std::string_view name, std::string_view parentName)
{
    // "/home/a/Library/Mail" matches, "/home/a/Mail" does not, since the parent must be named
    // "Library".
    if (parentName == "Library"
        && std::find(kProtectedDirectoryNames.begin(), kProtectedDirectoryNames.end(), name)
            != kProtectedDirectoryNames.end())
        return true;
    return std::find(kProtectedPaths.begin(), kProtectedPaths.end(), path) != kProtectedPaths.end();
}

EntryAction classify(const EntryFacts& entry, const Options& options)
{
    const bool linkOrFile = entry.type == EntryType::regularFile || entry.type == EntryType::symbolicLink;
    // Tested first, so the hidden and protected rules do not reach into packages: a dot-file there
    // still adds its size.
    if (entry.insidePackage) {
        if (linkOrFile)
            return EntryAction::packageContent;
        return entry.type == EntryType::folder ? EntryAction::packageFolder : EntryAction::ignore;
    }
    // Before the hidden rule: a dot-name without stat information gives unreadable even when
    // showHidden is off.
    if (entry.type == EntryType::noStat)
        return EntryAction::unreadable;
    if (!options.showHidden && !entry.isRoot && isHidden(entry.name))
        return EntryAction::leaveOutHidden;
    switch (entry.type) {
    case EntryType::folder:
        if (FilesystemPresentation::shouldSkipSyntheticSystemVolume(entry.path, entry.rootPath))
            return EntryAction::skipSyntheticVolume;
        if (!options.hasFullDiskAccess && isProtectedFolder(entry.path, entry.name, entry.parentName))
            return EntryAction::skipProtected;
        // Comes after the two skip rules, which therefore apply to the root as well.
        if (entry.isRoot)
            return EntryAction::root;
        return FilesystemPresentation::isPackage(entry.name) ? EntryAction::package : EntryAction::folder;
    case EntryType::regularFile:
    case EntryType::symbolicLink:
        return EntryAction::file;
    default:
        return EntryAction::ignore;
    }
}

FullDiskAccessVerdict judgeFullDiskAccess(std::chrono::steady_clock::duration elapsed, std::int64_t filesScanned,
                                          std::int64_t skippedItems)
{
    if (elapsed < kFullDiskAccessGrace)
        return FullDiskAccessVerdict::notYet;
    // Doubling avoids a rounding division: 99 files fail with 199 skipped items (198 < 199) but
    // not with 198.
    if (filesScanned <= 99 && 2 * filesScanned < skippedItems)
        return FullDiskAccessVerdict::fail;
    return FullDiskAccessVerdict::decided;
}

} // namespace vostrand::ScanEntryRules
