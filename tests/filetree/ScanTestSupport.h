#pragma once

#include "Vostrand/filetree/ScanService.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace scantest {

// "prefix" followed by n. (Built with append: GCC 12 warns falsely on literal + std::string.)
inline std::string numbered(const char* prefix, int n)
{
    std::string s(prefix);
    s.append(std::to_string(n));
    return s;
}

// How many file descriptors this process holds open now.
inline std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Reads a stream to its end (bounded, so a broken contract fails instead of hanging).
inline std::vector<vostrand::ScanUpdate> collect(vostrand::ScanStream& stream)
{
    std::vector<vostrand::ScanUpdate> updates;
    while (updates.size() < 100000) {
        auto next = stream.next(std::chrono::seconds(30));
        if (!next)
            break;
        updates.push_back(std::move(*next));
    }
    return updates;
}

inline std::vector<vostrand::ScanUpdate> scanAll(const std::string& path, vostrand::ScanEntryRules::Options options = {},
                                                 const platform::Clock& clock = platform::Clock::system())
{
    vostrand::ScanService service(clock);
    vostrand::ScanStream stream = service.scan(path, options);
    return collect(stream);
}

// The finished tree of a successful scan (fails the test otherwise), with the final progress.
struct Scanned {
    vostrand::FileTreePtr tree;
    vostrand::ScanProgress progress;
};

inline Scanned scanTree(const std::string& path, vostrand::ScanEntryRules::Options options = {},
                        const platform::Clock& clock = platform::Clock::system())
{
    auto updates = scanAll(path, options, clock);
    Scanned result;
    if (updates.size() < 2) {
        ADD_FAILURE() << "scan of " << path << " ended with " << updates.size() << " elements";
        return result;
    }
    const auto* done = std::get_if<vostrand::ScanCompleted>(&updates.back());
    const auto* last = std::get_if<vostrand::ScanProgress>(&updates[updates.size() - 2]);
    if (!done || !last) {
        if (const auto* error = std::get_if<vostrand::ScanError>(&updates.back()))
            ADD_FAILURE() << "scan failed: " << error->message;
        else
            ADD_FAILURE() << "scan of " << path << " did not complete";
        return result;
    }
    result.tree = done->tree;
    result.progress = *last;
    return result;
}

inline std::uint64_t entrySize(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_size);
}

// The child with this name, or nullptr.
inline const vostrand::FileNode* child(const vostrand::FileNode& node, std::string_view name)
{
    for (const vostrand::FileNode& c : node.children()) {
        if (c.name() == name)
            return &c;
    }
    return nullptr;
}

// One line per node, indented, with kind, size and counts: a whole tree in one comparable string.
inline std::string describe(const vostrand::FileNode& node, int indent = 0)
{
    std::string out(static_cast<std::size_t>(indent) * 2, ' ');
    out.append(node.name());
    out.append(node.isDirectory() ? "/ " : " ");
    for (std::int64_t value : {static_cast<std::int64_t>(node.size()), node.fileCount(), node.directoryCount()}) {
        out.append(std::to_string(value));
        out.push_back(' ');
    }
    out.push_back('\n');
    for (const vostrand::FileNode& c : node.children())
        out += describe(c, indent + 1);
    return out;
}

// A tree with a bit of everything below its top level: nesting, equal sizes, a package, hard and symbolic links,
// hidden items, a protected folder, names that are not UTF-8, and enough folders to spread over workers.
inline void buildMixedTree(testsupport::TempTree& t)
{
    t.sparseFile("big.bin", 5'000'000)
        .file("docs/a.txt", std::string(300, 'a'))
        .file("docs/b.txt", std::string(100, 'b'))
        .file("docs/c.txt", std::string(100, 'c'))
        .dir("docs/empty")
        .hardlink("docs/hard.txt", "docs/a.txt")
        .file("docs/.dotfile", "dot")
        .symlink("link-to-big", "big.bin")
        .symlink("dangling", "nowhere/at/all")
        .file("n\xff\xfe-bytes", "raw")
        .file(".hidden/inside", "hidden")
        .file("deep/l1/Tool.app/Contents/bin", std::string(1000, 'x'))
        .file("deep/l1/Tool.app/Contents/.h", "h")
        .file("stuff/Library/Mail/inbox", "mail")
        .file("stuff/Library/Other/x", "1");
    std::string level = "deep";
    for (int depth = 0; depth < 6; ++depth) {
        level += numbered("/l", depth + 1);
        for (int i = 0; i < 4; ++i)
            t.file(level + numbered("/same", i), "12345");
        t.dir(level + "/empty");
    }
    for (int w = 0; w < 12; ++w) {
        const std::string folder = numbered("wide", w);
        for (int i = 0; i < 5; ++i)
            t.file(folder + numbered("/f", i), std::string(10, 'w'));
        t.file(folder + "/sub/x", std::string(static_cast<std::size_t>(w % 3), 's'));
        t.file(folder + "/sub/deeper/y", "yy");
    }
    for (int i = 0; i < 6; ++i)
        t.file(numbered("top-same", i), "abcdef");
}

} // namespace scantest
