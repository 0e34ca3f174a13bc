#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ScanEntryRules.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace vostrand {

// An entry as the walk reports it to its listener. Views are valid only during the call.
struct WalkEntry {
    std::string_view path;
    std::string_view name;
};

// A folder's identity, to tell a directory cycle (a bind mount of an ancestor) from an ordinary folder.
struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

// The folders above a walk's root, innermost first, shared between the walks of handed-off folders so that handing
// a folder off costs the walk's own depth, not the whole chain's. Released without recursion (chains of any depth).
struct FolderChain {
    FolderIdentity folder;
    mutable std::shared_ptr<const FolderChain> outer; // mutable only so the destructor can unlink the rest

    FolderChain(FolderIdentity f, std::shared_ptr<const FolderChain> o)
        : folder(f)
        , outer(std::move(o))
    {
    }
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
};
using FolderChainPtr = std::shared_ptr<const FolderChain>;

// A walk's cancel check, asked before every entry: relaxed loads of the flags that end a scan (the stream's and the
// engine's), then a function of the caller's own when one was given (tests).
class CancelCheck {
public:
    CancelCheck() = default;
    explicit CancelCheck(const std::atomic<bool>& flag, const std::atomic<bool>* other = nullptr)
        : m_flag(&flag)
        , m_other(other)
    {
    }
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, CancelCheck> && std::is_invocable_r_v<bool, const F&>)
    CancelCheck(F function) // NOLINT: implicit, so that a lambda is a cancel check
        : m_function(std::move(function))
    {
    }

    bool operator()() const
    {
        return (m_flag && m_flag->load(std::memory_order_relaxed))
            || (m_other && m_other->load(std::memory_order_relaxed)) || (m_function && m_function());
    }

private:
    const std::atomic<bool>* m_flag = nullptr;
    const std::atomic<bool>* m_other = nullptr;
    std::function<bool()> m_function;
};

struct FolderHandOff;

// The engine's counters. Each engine counts differently (what advances progress, whether folder entry sizes add to
// the bytes), so the walk reports events and the engine keeps the numbers. Calls come from the walking thread.
// The bool results let an engine stop the walk (the Full Disk Access rule): false stops it.
class WalkListener {
public:
    virtual ~WalkListener() = default;
    // The walk's root folder was opened (not called when the root is a package being folded).
    virtual void rootEntered(const WalkEntry& root) = 0;
    // A folder node was made.
    virtual bool folderEntered(const WalkEntry& folder) = 0;
    // A file or symbolic link node of `size` bytes was made.
    virtual bool fileFound(const WalkEntry& file, std::uint64_t size) = 0;
    // A package node was made with its own entry size; its contents follow as packageBytes().
    virtual void packageFound(const WalkEntry& package, std::uint64_t ownSize) = 0;
    virtual void packageBytes(std::uint64_t bytes) = 0;
    // Postorder visit of a folder: `hasNode` is false for a folder that was left out (synthetic or protected).
    // The folder's own entry size has already been added to its node when it has one.
    virtual bool folderDone(const WalkEntry& folder, std::uint64_t ownSize, bool hasNode) = 0;
    // An unreadable folder or entry, or a folder left out for lack of Full Disk Access.
    virtual void itemSkipped() = 0;
    // Whether a parallel engine wants some of this walk's folders now: asked before each folder is entered and every
    // few hundred entries of a listing, so it must be cheap. By default nothing is handed off.
    enum class Sharing { none, half, all };
    virtual Sharing wantsWork() { return Sharing::none; }
    // Subfolders whose own directory entry is at least this large (a folder of thousands of entries) are handed off
    // as soon as their folder is listed, each on its own and whether or not a worker waits, all but one: one worker
    // walks a folder's listing, so the largest folders should start early and on different workers. 0: never.
    virtual std::uint64_t largeFolderEntrySize() const { return 0; }
    // Ordinary subfolders of one folder, listed and counted by folderEntered() but not entered yet, that a parallel
    // engine may take over (true): it then walks each later with a walker of its own rooted at the folder's node,
    // opening it relative to `parentFd` (the walk's own descriptor: dup it to keep it) and checking it against the
    // identity the listing saw; the walk leaves them alone. Opening by descriptor, never by path, keeps a folder that
    // is deeper than PATH_MAX, or whose ancestors are swapped for links meanwhile, the folder that was listed.
    virtual bool handOff(const FolderHandOff& folders)
    {
        (void)folders;
        return false;
    }
};

struct FolderHandOff {
    struct Folder {
        FileTreeBuilder::Ref node;
        std::string_view name;
        FolderIdentity identity;
    };
    int parentFd;
    std::string_view parentPath;
    std::span<const Folder> folders;
    // The outer folders of a walk that continues one of them: the walk's outer folders and every folder from its
    // root down to the parent.
    std::function<FolderChainPtr()> ancestry;
    bool unasked = false; // large folders offered without a worker waiting
};

// Walks one folder into a FileTreeBuilder with the scan rules (hidden items, protected folders, synthetic volumes,
// package folding, entry kinds). Shared by both engines; one walker per thread.
//
// The walk uses openat/getdents64/fstatat relative to open folder descriptors: it never changes the working
// directory, never opens a path of more than one component below the root, never follows symbolic links below the
// root, stays on the root's device (a mount point is a folder of its own entry size without children), enters a
// folder only when it is still the one the listing saw (device and inode: a folder swapped for another one or for a
// mount meanwhile counts as unreadable; told by the folder's own "." and ".." entries where they say so, which costs
// no system call, else by fstat()), skips directory cycles, and keeps the number of open descriptors bounded
// whatever the depth. A folder's children are added in the order the file system lists them. Sizes are st_size.
// A folder node starts with size 0 and gets its own entry size at its postorder visit, so a folder that cannot be
// read keeps size 0 and no children.
class SubtreeWalker {
public:
    enum class RootLink {
        follow,   // a root that is a symbolic link to a folder is walked as that folder (the user's scan target)
        physical, // the root is taken as it is (a folder met by another walk)
    };
    struct Options {
        ScanEntryRules::Options rules;
        RootLink rootLink = RootLink::follow;
        // Called with a folder's path and the cancel check right before the folder is opened to be entered (tests:
        // to change the tree between listing and entering, or to hold the walk until it is cancelled).
        std::function<void(std::string_view path, const std::function<bool()>& isCancelled)> beforeEntering = {};
    };
    enum class Outcome {
        finished,
        cancelled,      // the cancel check answered true
        stopped,        // the listener asked to stop
        rootNotFolder,  // the root does not exist, cannot be examined or is not a folder
        rootUnreadable, // the root folder cannot be opened
    };

    SubtreeWalker(FileTreeBuilder& builder, WalkListener& listener, CancelCheck isCancelled, Options options);
    ~SubtreeWalker();
    SubtreeWalker(const SubtreeWalker&) = delete;
    SubtreeWalker& operator=(const SubtreeWalker&) = delete;

    // Walks `rootPath` (one trailing "/" already removed) into `rootNode`, which must exist in the builder: its
    // contents become the node's children, or, when the node is not a folder (a package), are folded into its size.
    Outcome walk(std::string_view rootPath, FileTreeBuilder::Ref rootNode);
    // The same for a folder that is already open (a handed-off folder): `rootFd` is taken over and closed, and
    // `rootPath` only names the entries. `rootStat`, when given, is what fstat() said of `rootFd`.
    Outcome walkOpened(int rootFd, std::string_view rootPath, FileTreeBuilder::Ref rootNode,
                       const struct stat* rootStat = nullptr);

    // The builder the next walk fills (one walker can walk many folders, each into a builder of its own).
    void setBuilder(FileTreeBuilder& builder) { m_builder = &builder; }

    // Folders above the root, when this walk continues a folder handed off by another walk: a folder that is one
    // of them is a directory cycle, as an ancestor within the walk is.
    void setOuterFolders(FolderChainPtr folders) { m_outerFolders = std::move(folders); }

    // Upper bound of folder descriptors held at once.
    static constexpr std::size_t kMaxOpenFolders = 64;

    // The per-entry step every listing shares: examines `name` in the open folder `folderFd` (never following a
    // link) into `st` (mode, size, device and inode), and classifies it by `facts` (whose type this fills in).
    // `mayBeMountRoot` is false only when the kernel says the entry is no mount's root: only a mount root can be a
    // directory cycle (Linux has no hard links to folders), so only those are compared with the ancestors.
    static ScanEntryRules::EntryAction examineEntry(int folderFd, const char* name, ScanEntryRules::EntryFacts facts,
                                                    const ScanEntryRules::Options& rules, struct stat& st,
                                                    bool* mayBeMountRoot = nullptr);
    // Opens the folder `name` in `parentFd` without following a link, only while it is still the folder `device` and
    // `inode` name (the one the listing saw): -1 otherwise. `opened`, when given, receives the folder's fstat().
    static int openChecked(int parentFd, const char* name, dev_t device, ino_t inode, struct stat* opened = nullptr);
    // Whether the first `bytes` of a listing (getdents64 records) hold the folder's own "." entry naming `self` and its
    // ".." entry naming `parent`: then the folder opened by name is the one listed as `self` under `parent` (a folder
    // swapped in has another inode; the root of a mount put there names itself as its own parent). False when either
    // is missing or names another inode (some file systems give "." and ".." numbers stat() does not).
    static bool listsItselfUnder(const char* listing, std::size_t bytes, ino_t self, ino_t parent);
    // "." and "..", which every listing passes over.
    static bool isSelfOrParent(const char* name)
    {
        return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    }
    // An entry's size as the tree counts it: st_size, never negative.
    static std::uint64_t sizeOf(const struct stat& st) { return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0; }

private:
    enum class FolderKind : std::uint8_t { folder, package, packageFolder };
    struct Pending {
        FileTreeBuilder::Ref node;
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        FolderKind kind;
        std::uint64_t ownSize;
        dev_t device;
        ino_t inode;
    };
    struct Frame {
        int fd = -1;
        FileTreeBuilder::Ref node = 0;
        FolderKind kind = FolderKind::folder;
        bool isRoot = false;
        bool confirmed = true; // false: opened by name, not yet known to be the folder listed
        std::uint64_t ownSize = 0;
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t pathLength = 0;   // of this folder's path in m_path
        std::size_t nameBegin = 0;    // where its last component starts in m_path
        std::size_t pendingBegin = 0; // its subfolders in m_pending
        std::size_t pendingNext = 0;
        std::size_t pendingEnd = 0;   // those from here on were handed off
        std::size_t namesBegin = 0;   // their names in m_pendingNames
    };

    Outcome walkFrom(int fd, const struct stat& st, FileTreeBuilder::Ref rootNode);
    bool listFolder(std::size_t frameIndex, Outcome& outcome);
    bool handleEntry(std::size_t frameIndex, const char* name, Outcome& outcome);
    bool descend(std::size_t frameIndex, Outcome& outcome);
    bool finishFolder(Outcome& outcome);
    // Checks that the innermost folder, opened by name, is the one listed (from the first `bytes` of its listing, or
    // fstat()); if not, it is dropped as unreadable and false returned.
    bool confirmInnermost(std::size_t bytes);
    int folderDescriptor(std::size_t frameIndex);
    void releaseDescriptors();
    bool isAncestor(dev_t device, ino_t inode) const;
    // Whether the open folder `fd` is the one `device` and `inode` name; its fstat() goes to `st`.
    static bool isFolder(int fd, dev_t device, ino_t inode, struct stat& st);
    void closeAll();
    void pushPending(FileTreeBuilder::Ref node, std::string_view name, FolderKind kind, const struct stat& st);
    void pushFrame(int fd, const Pending& folder, bool isRoot, bool confirmed = true);
    // The outer folders and the first `frames` folders from the root down.
    FolderChainPtr ancestry(std::size_t frames) const;
    // Offers folders of the first `frames` folders of the walk, outermost first.
    void shareWork(WalkListener::Sharing sharing, std::size_t frames);
    void offerLargeFolders(std::size_t frameIndex, std::uint64_t large);

    FileTreeBuilder* m_builder;
    WalkListener& m_listener;
    CancelCheck m_isCancelled;
    Options m_options;

    std::string m_rootPath;
    dev_t m_rootDevice = 0;
    std::string m_path; // the folder being listed, then each entry's path appended while it is handled
    std::vector<Frame> m_frames;
    std::vector<Pending> m_pending;
    std::string m_pendingNames;
    std::size_t m_openFolders = 0;
    std::unique_ptr<char[]> m_buffer;
    FolderChainPtr m_outerFolders;
    std::size_t m_sharedUpTo = 0; // frames below this one have no folder left to hand off
    static constexpr int kListedBetweenAsks = 256;
    int m_listedSinceAsked = 0;
    std::vector<FolderHandOff::Folder> m_handOff;
};

} // namespace vostrand
