/*
 * Turns the root folder's entries into the starting state of a parallel scan. The names are read
 * in full first, then each is examined: files go into the root's builder at once, folders and
 * packages become tasks, and the rest is dropped or counted as skipped. Finally the tasks are
 * placed in the workers' buckets by their position in the listing. The root's descriptor stays
 * open afterwards and is closed by the destructor.
 */
#include "Vostrand/filetree/TurboTopLevel.h"

#include "Vostrand/filetree/SubtreeWalker.h"
#include "Vostrand/filetree/TurboScanService.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

using ScanEntryRules::EntryAction;
using ScanEntryRules::EntryFacts;
using ScanEntryRules::EntryType;

} // namespace

TurboTopLevel::~TurboTopLevel()
{
    if (rootFd >= 0)
        ::close(rootFd);
}

bool TurboTopLevel::list(const std::string& rootPath, const ScanEntryRules::Options& rules, int workers,
                         FileTreeBuilder& root, TurboProgressMerge& progress, std::string& error)
{
    const int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat rootStat {};
    if (fd < 0 || ::fstat(fd, &rootStat) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The directory stream takes over fd and closes it with closedir, so the workers need a
    // descriptor of their own.
    rootFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must start at zero.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (SubtreeWalker::isSelfOrParent(e->d_name))
            continue;
        if (!rules.showHidden && ScanEntryRules::isHidden(e->d_name))
            continue;
        names.emplace_back(e->d_name);
    }
    if (errno != 0) {
        error = std::strerror(errno);
        ::closedir(dir);
        return false;
    }

    // "/home/ann" gives "ann" and "/" gives an empty name; a path without a slash is used whole,
    // since npos + 1 is 0.
    const std::string_view rootName =
        std::string_view(rootPath).substr(rootPath == "/" ? 1 : rootPath.rfind('/') + 1);
    const auto rootChain = std::make_shared<const FolderChain>(FolderIdentity{rootStat.st_dev, rootStat.st_ino}, nullptr);
    // Dealt by listing position before anything is examined, so files and dropped names use up
    // positions too.
    const auto dealt = TurboScanService::deal(names.size(), workers);
    buckets.assign(dealt.size(), {});
    std::vector<TurboScanTask*> byEntry(names.size(), nullptr);
    TurboCounts counts;
    std::string lastFile;

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string path = rootPath == "/" ? "/" + name : rootPath + "/" + name;
        struct stat st {};
        // Each top-level item is the root of its own walk, so the synthetic-volume rule is judged against it.
        const EntryAction action = SubtreeWalker::examineEntry(
            ::dirfd(dir), name.c_str(), EntryFacts{path, name, rootName, path, EntryType::noStat, false, false}, rules,
            st);
        if (action == EntryAction::unreadable) {
            ++counts.skipped; // vanished between listing and examining
            continue;
        }
        if (action == EntryAction::file) {
            root.addFile(FileTreeBuilder::kRoot, name, SubtreeWalker::sizeOf(st));
            ++counts.files;
            ++counts.items;
            counts.bytes += SubtreeWalker::sizeOf(st);
            lastFile = path;
            continue;
        }
        if (action != EntryAction::folder && action != EntryAction::package && action != EntryAction::skipProtected)
            continue; // hidden, or a kind never shown (sockets, devices, pipes)

        auto task = std::make_unique<TurboScanTask>();
        task->path = std::move(path);
        task->name = name;
        task->isPackage = action == EntryAction::package;
        task->kind = task->isPackage ? TurboScanTask::Kind::package : TurboScanTask::Kind::folder;
        // Checked first, so it overrides both the package and the protected kind. isPackage stays
        // set, which lets a package on another file system still be shown as one.
        if (st.st_dev != rootStat.st_dev) {
            task->kind = TurboScanTask::Kind::otherDevice;
            task->ownSize = SubtreeWalker::sizeOf(st);
        } else if (action == EntryAction::skipProtected) {
            task->kind = TurboScanTask::Kind::protectedFolder;
            task->ownSize = SubtreeWalker::sizeOf(st);
        }
        task->identity = FolderIdentity{st.st_dev, st.st_ino};
        task->outerFolders = rootChain;
        // A top-level task heads its own family; the folders handed off below it inherit this
        // pointer, and its counter tells when all of them are done.
        task->family = task.get();
        byEntry[i] = task.get();
        tasks.push_back(std::move(task));
    }
    ::closedir(dir);
    progress.add(counts, lastFile);

    // Entries without a task are passed over. With two workers and entries a, b, c, d where b is a
    // file, the buckets become {a, c} and {d}.
    for (std::size_t b = 0; b < dealt.size(); ++b) {
        for (const std::size_t i : dealt[b]) {
            if (TurboScanTask* t = byEntry[i]) {
                t->bucket = b;
                buckets[b].push_back(t);
            }
        }
    }
    return true;
}

} // namespace vostrand
