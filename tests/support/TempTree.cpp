/*
 * Builds and deletes folder trees with direct POSIX calls. The constructor makes a unique root
 * with mkdtemp(); the methods that add an entry place it below that root through path(), create
 * missing parents with makeParents() and return the tree so that calls can be chained. A refused
 * call ends in fail(), which throws std::runtime_error. Removal goes through removeTree(), which
 * reports no failures to its caller.
 */
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error("TempTree: " + what + " " + path + ": " + std::strerror(errno));
}

int unlinkOne(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
        ::chmod(path, 0700);
        return ::rmdir(path) == 0 || errno == ENOENT ? 0 : 0;
    }
    (void)st;
    ::unlink(path);
    return 0;
}

int openUp(const char* path, const struct stat* st, int type, struct FTW*)
{
    // FTW_DNR marks a folder that could not be read, so it needs the new mode too.
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, 0700);
    (void)st;
    // Zero tells nftw() to go on; another value would end the walk at this entry.
    return 0;
}

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void removeTree(const std::string& path)
{
    if (path.empty())
        return;
    // First pass opens every folder (a test may have made one unreadable), second pass removes bottom-up.
    ::nftw(path.c_str(), openUp, 32, FTW_PHYS);
    ::nftw(path.c_str(), unlinkOne, 32, FTW_PHYS | FTW_DEPTH);
}

TempTree::TempTree(const std::string& base)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (!base.empty() ? base : std::string(tmp && *tmp ? tmp : "/tmp")) + "/vostrand-tree-XXXXXX";
    // mkdtemp() replaces the six X's in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))
        fail("mkdtemp", pattern);
    m_root = pattern;
}

TempTree::~TempTree()
{
    removeTree(m_root);
}

std::string TempTree::path(const std::string& relative) const
{
    return relative.empty() ? m_root : m_root + "/" + relative;
}

void TempTree::makeParents(const std::string& relative)
{
    // Makes each prefix that ends before a slash: for "a/b/big.bin" that is "a", then "a/b". The
    // last part is left to the caller, and a prefix that exists already is accepted.
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        const std::string parent = path(relative.substr(0, slash));
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir", parent);
    }
}

TempTree& TempTree::dir(const std::string& relative)
{
    // The added slash makes the last part count as a parent too: "locked/inner/" yields "locked",
    // then "locked/inner".
    makeParents(relative + "/");
    return *this;
}

TempTree& TempTree::file(const std::string& relative, const std::string& content)
{
    makeParents(relative);
    const std::string p = path(relative);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open", p);
    std::size_t written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; empty
    // content skips it and leaves an empty file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            ::close(fd);
            fail("write", p);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return *this;
}

TempTree& TempTree::sparseFile(const std::string& relative, std::uint64_t size)
{
    file(relative);
    const std::string p = path(relative);
    if (::truncate(p.c_str(), static_cast<off_t>(size)) != 0)
        fail("truncate", p);
    return *this;
}

TempTree& TempTree::symlink(const std::string& relative, const std::string& target)
{
    makeParents(relative);
    const std::string p = path(relative);
    // The target is stored as given, without the root in front: "b" in "a/link" leads to "a/b".
    if (::symlink(target.c_str(), p.c_str()) != 0)
        fail("symlink", p);
    return *this;
}

TempTree& TempTree::hardlink(const std::string& relative, const std::string& existingRelative)
{
    makeParents(relative);
    const std::string p = path(relative);
    if (::link(path(existingRelative).c_str(), p.c_str()) != 0)
        fail("link", p);
    return *this;
}

TempTree& TempTree::chmod(const std::string& relative, unsigned mode)
{
    const std::string p = path(relative);
    if (::chmod(p.c_str(), mode) != 0)
        fail("chmod", p);
    return *this;
}

void TempTree::remove(const std::string& relative)
{
    // An empty name means the root itself, so it removes the whole tree.
    removeTree(path(relative));
}

} // namespace testsupport
