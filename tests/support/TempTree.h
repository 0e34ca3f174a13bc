#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A temporary folder tree for file-system fixtures, removed (links not followed) when the object dies.
// Paths are byte strings relative to the root, so names that are not valid UTF-8 can be made too.
// Every call aborts the test with a clear message when the file system refuses.
class TempTree {
public:
    // In $TMPDIR (else /tmp), or in `base` when given.
    explicit TempTree(const std::string& base = {});
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return m_root; }
    std::string path(const std::string& relative) const;

    // Creates missing parent folders on the way.
    TempTree& dir(const std::string& relative);
    TempTree& file(const std::string& relative, const std::string& content = {});
    // A sparse file of the given logical size: costs no disk.
    TempTree& sparseFile(const std::string& relative, std::uint64_t size);
    TempTree& symlink(const std::string& relative, const std::string& target);
    TempTree& hardlink(const std::string& relative, const std::string& existingRelative);
    TempTree& chmod(const std::string& relative, unsigned mode);
    void remove(const std::string& relative);

private:
    void makeParents(const std::string& relative);
    std::string m_root;
};

// The whole content of a file, empty when it cannot be read.
std::string readFile(const std::string& path);

// Removes a tree without following symbolic links; restores write/exec bits on the way so nothing is left behind.
void removeTree(const std::string& path);

} // namespace testsupport
