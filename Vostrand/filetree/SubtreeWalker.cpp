/*
 * Walks a folder tree depth first without recursion, filling a FileTreeBuilder and telling a
 * WalkListener what it meets. walk() and walkOpened() check the root and meet in walkFrom(), whose
 * loop enters subfolders with descend() and closes folders with finishFolder() over a stack of
 * frames. A folder is listed to its end before its subfolders are entered; these wait in
 * m_pending, their names in m_pendingNames, and each frame owns the slice above its parent's.
 * m_path is one buffer, cut back and extended as the walk moves. Pending folders can be handed to
 * other workers through the listener.
 */
#include "Vostrand/filetree/SubtreeWalker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vostrand {

namespace {

using ScanEntryRules::EntryAction;
using ScanEntryRules::EntryFacts;
using ScanEntryRules::EntryType;

// One buffer serves all levels, because no subfolder is listed while its parent's listing is still
// being read.
constexpr std::size_t kListingBuffer = 64 * 1024;

// Gives 6 for "/home/a", 0 for "a" and 1 for "/", whose last component is thus empty.
std::size_t lastComponentStart(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

} // namespace

SubtreeWalker::SubtreeWalker(FileTreeBuilder& builder, WalkListener& listener, CancelCheck isCancelled, Options options)
    : m_builder(&builder)
    , m_listener(listener)
    , m_isCancelled(std::move(isCancelled))
    , m_options(options)
    , m_buffer(std::make_unique_for_overwrite<char[]>(kListingBuffer)) // filled by the kernel, never read unset
{
}

SubtreeWalker::~SubtreeWalker()
{
    closeAll();
}

// Runs before and after a walk and on destruction, so a walk that ends early leaves no descriptor
// open. Frames closed earlier hold -1 and are passed over.
void SubtreeWalker::closeAll()
{
    for (Frame& f : m_frames) {
        if (f.fd >= 0)
            ::close(f.fd);
        f.fd = -1;
    }
    m_frames.clear();
    m_pending.clear();
    m_pendingNames.clear();
    m_openFolders = 0;
    m_sharedUpTo = 0;
}

SubtreeWalker::Outcome SubtreeWalker::walk(std::string_view rootPath, FileTreeBuilder::Ref rootNode)
{
    closeAll();
    m_rootPath = std::string(rootPath);
    m_path.reserve(m_rootPath.size() + 1024);
    m_path = m_rootPath;

    struct stat st {};
    const int statResult = m_options.rootLink == RootLink::follow ? ::stat(m_rootPath.c_str(), &st)
                                                                   : ::lstat(m_rootPath.c_str(), &st);
    if (statResult != 0 || !S_ISDIR(st.st_mode))
        return Outcome::rootNotFolder;
    m_rootDevice = st.st_dev;

    // A root node that is no directory stands for a package: sizes found below are added to that
    // node and no further nodes are made.
    const bool folding = !m_builder->isDirectory(rootNode);
    const std::size_t nameBegin = lastComponentStart(m_rootPath);
    const WalkEntry root{m_rootPath, std::string_view(m_rootPath).substr(nameBegin)};
    if (!folding) {
        // For "/home/a/Library/Mail" nameBegin is 16, head is "/home/a/Library" and the parent's
        // name "Library", so the root can match the protected-folder rule.
        const std::string_view head = std::string_view(m_rootPath).substr(0, nameBegin > 0 ? nameBegin - 1 : 0);
        EntryFacts facts{m_rootPath, root.name, head.substr(lastComponentStart(head)), m_rootPath,
                         EntryType::folder, true, false};
        // A protected root is not opened: it keeps its own entry size, counts as one skipped item
        // and gets folderDone() without rootEntered().
        if (ScanEntryRules::classify(facts, m_options.rules) == EntryAction::skipProtected) {
            m_listener.itemSkipped();
            m_builder->addBytes(rootNode, sizeOf(st));
            return m_listener.folderDone(root, sizeOf(st), true) ? Outcome::finished : Outcome::stopped;
        }
    }

    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // lstat() has already refused a link; this refuses one put in the root's place since then.
    if (m_options.rootLink == RootLink::physical)
        flags |= O_NOFOLLOW;
    const int fd = ::open(m_rootPath.c_str(), flags);
    if (fd < 0)
        return Outcome::rootUnreadable;
    return walkFrom(fd, st, rootNode);
}

// Takes over rootFd: it is closed here when it is no folder, otherwise by the walk. The
// protected-folder rule is not applied on this way in.
SubtreeWalker::Outcome SubtreeWalker::walkOpened(int rootFd, std::string_view rootPath, FileTreeBuilder::Ref rootNode,
                                                 const struct stat* rootStat)
{
    closeAll();
    m_rootPath = std::string(rootPath);
    m_path.reserve(m_rootPath.size() + 1024);
    m_path = m_rootPath;
    struct stat st {};
    if (rootStat)
        st = *rootStat;
    else if (::fstat(rootFd, &st) != 0)
        st.st_mode = 0;
    // A failed fstat() left the mode at 0, so it ends here too.
    if (!S_ISDIR(st.st_mode)) {
        ::close(rootFd);
        return Outcome::rootNotFolder;
    }
    m_rootDevice = st.st_dev;
    return walkFrom(rootFd, st, rootNode);
}

SubtreeWalker::Outcome SubtreeWalker::walkFrom(int fd, const struct stat& st, FileTreeBuilder::Ref rootNode)
{
    const bool folding = !m_builder->isDirectory(rootNode);
    const std::size_t nameBegin = lastComponentStart(m_rootPath);
    const WalkEntry root{m_rootPath, std::string_view(m_rootPath).substr(nameBegin)};
    if (!folding)
        m_listener.rootEntered(root);

    Pending self{rootNode, 0, 0, folding ? FolderKind::package : FolderKind::folder, sizeOf(st), st.st_dev, st.st_ino};
    pushFrame(fd, self, true);

    Outcome outcome = Outcome::finished;
    bool going = listFolder(0, outcome);
    // Each turn enters the innermost folder's next subfolder or, when none is left, finishes that
    // folder, so a folder is done after the subfolders walked here. Cancelling leaves the open
    // folders unfinished: they get no folderDone() and their own sizes are not added.
    while (going && !m_frames.empty()) {
        if (m_isCancelled()) {
            outcome = Outcome::cancelled;
            break;
        }
        const std::size_t top = m_frames.size() - 1;
        if (m_frames[top].pendingNext < m_frames[top].pendingEnd) {
            if (const auto sharing = m_listener.wantsWork(); sharing != WalkListener::Sharing::none) {
                shareWork(sharing, top + 1);
                // All that was left may have been handed off; the next turn then finishes this
                // folder.
                if (m_frames[top].pendingNext == m_frames[top].pendingEnd)
                    continue;
            }
            going = descend(top, outcome);
        } else {
            going = finishFolder(outcome);
        }
    }
    closeAll();
    return outcome;
}

// m_path must already hold the folder's full path, since its length and name position are taken
// from it. The pending slice starts empty at the current end of m_pending. With `confirmed` false,
// the first listing checks that the right folder was opened.
void SubtreeWalker::pushFrame(int fd, const Pending& folder, bool isRoot, bool confirmed)
{
    Frame f;
    f.fd = fd;
    f.node = folder.node;
    f.kind = folder.kind;
    f.isRoot = isRoot;
    f.confirmed = confirmed;
    f.ownSize = folder.ownSize;
    f.device = folder.device;
    f.inode = folder.inode;
    f.pathLength = m_path.size();
    f.nameBegin = lastComponentStart(m_path);
    f.pendingBegin = f.pendingNext = f.pendingEnd = m_pending.size();
    f.namesBegin = m_pendingNames.size();
    m_frames.push_back(f);
    ++m_openFolders;
}

void SubtreeWalker::pushPending(FileTreeBuilder::Ref node, std::string_view name, FolderKind kind,
                                const struct stat& st)
{
    // Names are kept as offsets, not views, because m_pendingNames can move when it grows.
    Pending p{node, static_cast<std::uint32_t>(m_pendingNames.size()), static_cast<std::uint32_t>(name.size()), kind,
              sizeOf(st), st.st_dev, st.st_ino};
    m_pendingNames.append(name);
    m_pending.push_back(p);
    m_frames.back().pendingEnd = m_pending.size(); // only the innermost folder is ever being listed
}

// Returns false, with the outcome set, only when the whole walk must end. A folder that cannot be
// read returns true, and the walk goes on.
bool SubtreeWalker::listFolder(std::size_t frameIndex, Outcome& outcome)
{
    const int fd = m_frames[frameIndex].fd;
    for (;;) {
        const ssize_t n = ::getdents64(fd, m_buffer.get(), kListingBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure the frame is already gone, so frameIndex must not be used again. Checking
        // before the error branch counts a swapped folder as skipped once, not twice.
        if (!m_frames[frameIndex].confirmed && !confirmInnermost(n > 0 ? static_cast<std::size_t>(n) : 0))
            return true;
        // Entries handled before the error stay in the tree, and subfolders already pending are
        // still entered. A failure inside a package is not counted.
        if (n < 0) {
            if (m_frames[frameIndex].kind == FolderKind::folder)
                m_listener.itemSkipped();
            return true;
        }
        if (n == 0) {
            if (const std::uint64_t large = m_listener.largeFolderEntrySize();
                large > 0 && m_frames[frameIndex].kind == FolderKind::folder)
                offerLargeFolders(frameIndex, large);
            return true;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(m_buffer.get() + offset);
            // Records vary in length, so each one tells where the next begins.
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (isSelfOrParent(name))
                continue;
            if (m_isCancelled()) {
                outcome = Outcome::cancelled;
                return false;
            }
            if (!handleEntry(frameIndex, name, outcome))
                return false;
            // A long listing asks too, so a waiting worker need not wait for it to end: only the outer folders'
            // lists are complete.
            if (++m_listedSinceAsked == kListedBetweenAsks) {
                m_listedSinceAsked = 0;
                if (const auto sharing = m_listener.wantsWork(); sharing != WalkListener::Sharing::none)
                    shareWork(sharing, frameIndex);
            }
        }
    }
}

// Examines one listed entry, adds it to the tree or the package and queues a folder to be entered
// later. Returns false when the listener asks to stop.
bool SubtreeWalker::handleEntry(std::size_t frameIndex, const char* rawName, Outcome& outcome)
{
    const Frame& f = m_frames[frameIndex];
    m_path.resize(f.pathLength);
    // "/" already ends in a slash: "/" and "etc" give "/etc", while "/home" and "a" give
    // "/home/a".
    if (m_path.size() != 1 || m_path[0] != '/')
        m_path.push_back('/');
    const std::size_t nameStart = m_path.size();
    m_path.append(rawName);

    struct stat st {};
    bool mayBeMountRoot = true;
    const std::string_view path = m_path;
    const std::string_view name = path.substr(nameStart);
    const EntryAction action = examineEntry(f.fd, rawName,
                                            EntryFacts{path, name, path.substr(f.nameBegin, f.pathLength - f.nameBegin),
                                                       m_rootPath, EntryType::noStat, false,
                                                       f.kind != FolderKind::folder},
                                            m_options.rules, st, &mayBeMountRoot);
    // Folders have no hard links, so a folder can reappear below itself only through a mount.
    // Folders on another device are never entered and cannot be ancestors, so the search is needed
    // just for a possible mount root on the root's device.
    const bool mayBeCycle = mayBeMountRoot && st.st_dev == m_rootDevice;
    const WalkEntry entry{path, name};
    const std::uint64_t size = sizeOf(st);
    const bool sameDevice = st.st_dev == m_rootDevice;
    bool keepGoing = true;

    switch (action) {
    case EntryAction::leaveOutHidden:
    case EntryAction::ignore:
    case EntryAction::root:
        break;
    case EntryAction::unreadable:
        m_listener.itemSkipped();
        break;
    case EntryAction::skipSyntheticVolume:
        // The listener gets the folder's visit although the tree has no node for it, which hasNode
        // = false tells.
        keepGoing = m_listener.folderDone(entry, size, false);
        break;
    case EntryAction::skipProtected:
        m_listener.itemSkipped();
        keepGoing = m_listener.folderDone(entry, size, false);
        break;
    case EntryAction::package: {
        // The node starts with the package's own entry size; walking its contents adds to the same
        // node. On another device, or in a cycle, it keeps just that size.
        const auto node = m_builder->addFile(f.node, name, size);
        m_listener.packageFound(entry, size);
        if (sameDevice && !(mayBeCycle && isAncestor(st.st_dev, st.st_ino)))
            pushPending(node, name, FolderKind::package, st);
        break;
    }
    case EntryAction::folder: {
        if (mayBeCycle && isAncestor(st.st_dev, st.st_ino))
            break; // a directory cycle (a bind mount of an ancestor): ignored
        // Starts at 0: the folder's own entry size is added once it is finished, so one that
        // cannot be opened stays at 0.
        const auto node = m_builder->addDirectory(f.node, name, 0);
        keepGoing = m_listener.folderEntered(entry);
        if (!sameDevice) {
            // Another volume: shown with its own entry size, not entered.
            m_builder->addBytes(node, size);
            // The call stands first so that the visit is reported even when folderEntered() asked
            // to stop.
            keepGoing = m_listener.folderDone(entry, size, true) && keepGoing;
        } else {
            pushPending(node, name, FolderKind::folder, st);
        }
        break;
    }
    case EntryAction::file:
        m_builder->addFile(f.node, name, size);
        keepGoing = m_listener.fileFound(entry, size);
        break;
    case EntryAction::packageContent:
        m_builder->addBytes(f.node, size);
        m_listener.packageBytes(size);
        break;
    case EntryAction::packageFolder:
        // Passes the package's node on, so content at any depth is added to the package. The inner
        // folder's own entry size is not counted.
        if (sameDevice && !(mayBeCycle && isAncestor(st.st_dev, st.st_ino)))
            pushPending(f.node, name, FolderKind::packageFolder, st);
        break;
    }
    if (!keepGoing)
        outcome = Outcome::stopped;
    return keepGoing;
}

// Classifies an entry by name relative to its folder's descriptor, without following a link or
// triggering an automount. Only mode, size, inode and device are set in `st`; when statx() fails,
// `st` and `mayBeMountRoot` stay as the caller set them.
EntryAction SubtreeWalker::examineEntry(int folderFd, const char* name, EntryFacts facts,
                                        const ScanEntryRules::Options& rules, struct stat& st, bool* mayBeMountRoot)
{
    struct statx sx {};
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE,
                &sx)
        == 0) {
        st.st_mode = sx.stx_mode;
        st.st_size = static_cast<off_t>(sx.stx_size);
        st.st_ino = sx.stx_ino;
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        facts.type = ScanEntryRules::entryTypeOf(st.st_mode);
        // False only when the kernel reports this attribute and says the entry is no mount root; a
        // kernel that does not report it gives true, and the caller then searches the ancestors.
        if (mayBeMountRoot)
            *mayBeMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0
                || (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        facts.type = EntryType::noStat;
    }
    return ScanEntryRules::classify(facts, rules);
}

bool SubtreeWalker::isAncestor(dev_t device, ino_t inode) const
{
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) {
        if (it->inode == inode && it->device == device)
            return true;
    }
    // The frames reach up to this walk's root only; m_outerFolders holds the folders above it.
    for (const FolderChain* outer = m_outerFolders.get(); outer; outer = outer->outer.get()) {
        if (outer->folder.inode == inode && outer->folder.device == device)
            return true;
    }
    return false;
}

// Links the frames from the outside in: for 2 frames the chain reads frame 1, frame 0, then
// m_outerFolders, which is shared and not copied. Hand-offs carry a function that calls this, so
// the chain is built only on request.
FolderChainPtr SubtreeWalker::ancestry(std::size_t frames) const
{
    FolderChainPtr chain = m_outerFolders;
    for (std::size_t i = 0; i < frames; ++i)
        chain = std::make_shared<const FolderChain>(FolderIdentity{m_frames[i].device, m_frames[i].inode},
                                                    std::move(chain));
    return chain;
}

// Hands off subfolders whose own entry size is at least `large`, one at a time, and keeps one:
// with 3 such folders, 2 are offered. With fewer than 2 there is nothing to split.
void SubtreeWalker::offerLargeFolders(std::size_t frameIndex, std::uint64_t large)
{
    Frame& f = m_frames[frameIndex];
    const auto begin = m_pending.begin() + static_cast<std::ptrdiff_t>(f.pendingNext);
    const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(f.pendingEnd);
    const auto isLarge = [large](const Pending& p) { return p.kind == FolderKind::folder && p.ownSize >= large; };
    const auto count = static_cast<std::size_t>(std::count_if(begin, end, isLarge));
    if (count < 2)
        return;
    // The order in which a folder's subfolders are entered changes nothing in the tree (their nodes exist already).
    std::stable_partition(begin, end, [&](const Pending& p) { return !isLarge(p); });
    for (std::size_t given = 0; given + 1 < count; ++given) {
        const Pending& p = m_pending[f.pendingEnd - 1];
        // The names and the path are views into this walker's buffers and hold only during
        // handOff(). The descriptor remains the walker's, which closes it later.
        m_handOff.assign(1, {p.node, std::string_view(m_pendingNames).substr(p.nameOffset, p.nameLength),
                             FolderIdentity{p.device, p.inode}});
        const FolderHandOff handOff{f.fd, std::string_view(m_path).substr(0, f.pathLength), m_handOff,
                                    [this, frameIndex] { return ancestry(frameIndex + 1); }, true};
        if (!m_listener.handOff(handOff))
            return;
        // The partition put the large folders last, so shortening the list by one removes the
        // folder just given. After a refusal, those left are walked here.
        --f.pendingEnd;
    }
}

// Makes at most one hand-off per call, looking at the first `frames` frames from the outermost
// inwards.
void SubtreeWalker::shareWork(WalkListener::Sharing sharing, std::size_t frames)
{
    // The outermost folder with ordinary subfolders left at the end of its list gives them: the least walked part of
    // the tree is the likeliest to be large, and one hand-off of many siblings replaces many of one folder each. The
    // walk keeps at least the folder it is about to enter unless everything is to be handed off.
    const std::size_t top = m_frames.size() - 1;
    for (std::size_t i = m_sharedUpTo; i < frames; ++i) {
        Frame& f = m_frames[i];
        std::size_t run = 0;
        if (f.kind == FolderKind::folder) {
            // Counted from the end, because a hand-off can only cut the end off the list. Packages
            // stay with this walker: folder, package, folder, folder gives a run of 2.
            while (f.pendingEnd - run > f.pendingNext && m_pending[f.pendingEnd - run - 1].kind == FolderKind::folder)
                ++run;
        }
        // Only the innermost folder's list can still change: an outer one without a run never gets one.
        if (run == 0 && i == m_sharedUpTo && i < top) {
            ++m_sharedUpTo;
            continue;
        }
        const std::size_t left = f.pendingEnd - f.pendingNext;
        // With 5 folders left, all in the run, the innermost frame gives 5 / 2 = 2 and an outer
        // one 6 / 2 = 3. With 1 left, the innermost gives none, as the walk is about to enter it,
        // while an outer one gives it away.
        std::size_t count = sharing == WalkListener::Sharing::all ? run
                            : i == top                             ? std::min(run, left / 2)
                                                                   : std::min(run, (left + 1) / 2);
        if (count == 0)
            continue;
        const int fd = folderDescriptor(i);
        if (fd < 0)
            return;
        if (m_frames[i].fd != fd)
            continue; // closed again at once to stay within the descriptor bound
        m_handOff.clear();
        for (std::size_t k = f.pendingEnd - count; k < f.pendingEnd; ++k) {
            const Pending& p = m_pending[k];
            m_handOff.push_back({p.node, std::string_view(m_pendingNames).substr(p.nameOffset, p.nameLength),
                                 FolderIdentity{p.device, p.inode}});
        }
        const FolderHandOff handOff{fd, std::string_view(m_path).substr(0, f.pathLength), m_handOff,
                                    [this, i] { return ancestry(i + 1); }};
        // A refused hand-off leaves the list as it was, and the folders are walked here.
        if (m_listener.handOff(handOff))
            f.pendingEnd -= count;
        return;
    }
}

// Left to the members' own destructors, each link would destroy the next from within itself, and a
// very deep chain could exhaust the stack.
FolderChain::~FolderChain()
{
    // Unlink the rest of the chain link by link while this is its only owner.
    std::shared_ptr<const FolderChain> next = std::move(outer);
    // A link with another owner ends the loop; that owner keeps the rest of the chain alive.
    while (next && next.use_count() == 1) {
        std::shared_ptr<const FolderChain> after = std::move(next->outer);
        next = std::move(after);
    }
}

// Enters the next pending subfolder and lists it. One that cannot be opened is passed over with
// true, so the walk goes on with its siblings.
bool SubtreeWalker::descend(std::size_t frameIndex, Outcome& outcome)
{
    Frame& f = m_frames[frameIndex];
    // A copy, because listing the subfolder appends to m_pending and may move it. Likewise `f`
    // must not be used after pushFrame(), which may move the frames.
    const Pending next = m_pending[f.pendingNext++];
    const bool isLast = f.pendingNext == f.pendingEnd;

    m_path.resize(f.pathLength);
    if (m_path.size() != 1 || m_path[0] != '/')
        m_path.push_back('/');
    m_path.append(m_pendingNames, next.nameOffset, next.nameLength);
    const char* name = m_path.c_str() + (m_path.size() - next.nameLength);
    if (m_options.beforeEntering)
        m_options.beforeEntering(m_path, [this] { return m_isCancelled(); });
    const int parentFd = folderDescriptor(frameIndex);
    // Whether this is still the folder listed is told by its first listing (confirmInnermost()).
    const int fd = parentFd >= 0 ? ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (isLast && f.fd >= 0 && frameIndex > 0) {
        // Its last subfolder is open: the parent's descriptor is not needed again, which keeps chains of any depth
        // within a constant number of descriptors. The root's stays open: closed folders are reopened from it.
        ::close(f.fd);
        f.fd = -1;
        --m_openFolders;
    }
    if (fd < 0) {
        // Unreadable or vanished: a folder keeps size 0 and no children; a package keeps its own entry size and
        // its folding ends here.
        if (next.kind != FolderKind::packageFolder)
            m_listener.itemSkipped();
        m_path.resize(f.pathLength);
        return true;
    }
    // Pushed unconfirmed: between being listed and being opened, the name may have come to mean
    // another folder.
    pushFrame(fd, next, false, false);
    releaseDescriptors();
    return listFolder(m_frames.size() - 1, outcome);
}

// Checks, at the first listing, that the opened folder is the one seen in its parent's listing;
// otherwise drops its frame. Needs a parent frame, so it does not suit the root. Nothing has been
// queued for the frame yet, so the pending arrays need no cutting back.
bool SubtreeWalker::confirmInnermost(std::size_t bytes)
{
    Frame& f = m_frames.back();
    const ino_t parent = m_frames[m_frames.size() - 2].inode;
    struct stat st {};
    // When "." and ".." in the listing carry the expected inodes, the fstat() in isFolder() is
    // saved; in other cases fstat() decides.
    if (listsItselfUnder(m_buffer.get(), bytes, f.inode, parent) || isFolder(f.fd, f.device, f.inode, st)) {
        f.confirmed = true;
        return true;
    }
    // Swapped for another folder or a mount since it was listed: unreadable, as if it could not be opened.
    ::close(f.fd);
    --m_openFolders;
    if (f.kind != FolderKind::packageFolder)
        m_listener.itemSkipped();
    m_frames.pop_back();
    m_sharedUpTo = std::min(m_sharedUpTo, m_frames.size());
    m_path.resize(m_frames.back().pathLength);
    return false;
}

// True when both "." and ".." are found with the expected inodes. False also covers an empty
// listing or one that names just one of them: it means not proven, not a different folder.
bool SubtreeWalker::listsItselfUnder(const char* listing, std::size_t bytes, ino_t self, ino_t parent)
{
    bool selfNamed = false;
    bool parentNamed = false;
    for (std::size_t offset = 0; offset < bytes;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(listing + offset);
        // A length of 0 would loop for ever, and one beyond the remaining bytes would read past
        // the listing.
        if (entry->d_reclen == 0 || entry->d_reclen > bytes - offset)
            break;
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (!isSelfOrParent(name))
            continue;
        const bool isSelf = name[1] == '\0';
        if (entry->d_ino != (isSelf ? self : parent))
            return false;
        (isSelf ? selfNamed : parentNamed) = true;
        if (selfNamed && parentNamed)
            return true;
    }
    return false;
}

// Closes the innermost folder and steps back to its parent. The frame is copied because it is
// popped before the end.
bool SubtreeWalker::finishFolder(Outcome& outcome)
{
    const Frame f = m_frames.back();
    if (f.fd >= 0) {
        ::close(f.fd);
        --m_openFolders;
    }
    m_path.resize(f.pathLength);
    bool keepGoing = true;
    // Packages are left out here: their own entry size was added when their node was made.
    if (f.kind == FolderKind::folder) {
        m_builder->addBytes(f.node, f.ownSize);
        const std::string_view path = m_path;
        keepGoing = m_listener.folderDone(WalkEntry{path, path.substr(f.nameBegin)}, f.ownSize, true);
    }
    // Drops this folder's subfolders and names; the parent's slice lies below and stays intact.
    m_pending.resize(f.pendingBegin);
    m_pendingNames.resize(f.namesBegin);
    m_frames.pop_back();
    // The popped index will be reused by another folder, which shareWork() must not pass over as
    // already used up.
    m_sharedUpTo = std::min(m_sharedUpTo, m_frames.size());
    if (!m_frames.empty())
        m_path.resize(m_frames.back().pathLength);
    if (!keepGoing)
        outcome = Outcome::stopped;
    return keepGoing;
}

// Opens a subfolder and accepts it only if device and inode match. On a mismatch it returns -1
// with ESTALE, set after close() because close() may change errno.
int SubtreeWalker::openChecked(int parentFd, const char* name, dev_t device, ino_t inode, struct stat* opened)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat own {};
    struct stat& st = opened ? *opened : own;
    if (fd >= 0 && !isFolder(fd, device, inode, st)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool SubtreeWalker::isFolder(int fd, dev_t device, ino_t inode, struct stat& st)
{
    // Both are compared, since inode numbers are unique only within one file system.
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Returns the frame's descriptor, reopening it when it was closed, or -1 when a folder on the way
// is gone or replaced. m_path must begin with the frame's path; more text after it does no harm.
int SubtreeWalker::folderDescriptor(std::size_t frameIndex)
{
    Frame& f = m_frames[frameIndex];
    if (f.fd >= 0)
        return f.fd;
    // Closed to bound the descriptors in use: reopen one name at a time from the nearest folder still open (the
    // root's always is), checking that each folder on the way is still the one that was walked.
    std::size_t ancestor = frameIndex;
    // With frame 0 open and 1 to 3 closed, a request for frame 3 stops at 1 and opens 1, 2 and 3
    // in turn from frame 0.
    while (m_frames[ancestor - 1].fd < 0)
        --ancestor;
    int fd = m_frames[ancestor - 1].fd;
    bool owned = false;
    for (std::size_t k = ancestor; k <= frameIndex && fd >= 0; ++k) {
        const Frame& step = m_frames[k];
        const std::string name = m_path.substr(step.nameBegin, step.pathLength - step.nameBegin);
        const int next = openChecked(fd, name.c_str(), step.device, step.inode);
        // The starting descriptor belongs to its frame and must stay open; the intermediate ones
        // opened here are closed once the next step is done.
        if (owned)
            ::close(fd);
        fd = next;
        owned = true;
    }
    if (fd >= 0) {
        f.fd = fd;
        ++m_openFolders;
        // May close this very frame again when it is an outer one, so a caller asking for such a
        // frame must compare its fd with the result, as shareWork() does.
        releaseDescriptors();
    }
    return fd;
}

// Keeps the number of open folders near kMaxOpenFolders. With 5 frames, only 1 and 2 may be
// closed; folderDescriptor() reopens them when they are needed.
void SubtreeWalker::releaseDescriptors()
{
    // Close the oldest descriptors first; the root and the two innermost folders stay open.
    for (std::size_t i = 1; m_openFolders > kMaxOpenFolders && i + 2 < m_frames.size(); ++i) {
        if (m_frames[i].fd >= 0) {
            ::close(m_frames[i].fd);
            m_frames[i].fd = -1;
            --m_openFolders;
        }
    }
}

} // namespace vostrand
