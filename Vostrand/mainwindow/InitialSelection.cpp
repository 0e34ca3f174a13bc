/*
 * Finds a node by walking a tree one path component at a time, and uses that walk to pick what a
 * whole-drive scan shows first. Paths are standardized before they are compared, so different
 * spellings of one path lead to the same node. A path outside the root, or a component with no
 * matching child, gives a null ref.
 */
#include "Vostrand/mainwindow/InitialSelection.h"

#include "Vostrand/filetree/ScanCache.h"

#include <vector>

namespace vostrand::InitialSelection {

namespace {

std::vector<std::string> components(std::string_view path)
{
    const std::string standard = ScanCache::standardizedPath(path);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "/usr/lib" starts with an empty piece, which is skipped, then gives "usr" from 1 to 4 and
    // "lib" from 5 to 8; start becomes 9 and ends the loop.
    while (start <= standard.size()) {
        const std::size_t slash = std::min(standard.find('/', start), standard.size());
        if (slash > start)
            parts.emplace_back(standard.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The first child named `name`; failing that, the first whose path standardizes to `expected` (a child's path is
// its parent's plus its name, so this only matters where a parent was itself found by name alone).
const FileNode* childAt(const FileNode& parent, const std::string& name, const std::string& expected)
{
    for (const FileNode& child : parent.children()) {
        if (child.name() == name)
            return &child;
    }
    for (const FileNode& child : parent.children()) {
        if (ScanCache::standardizedPath(child.path()) == expected)
            return &child;
    }
    return nullptr;
}

} // namespace

bool isWholeDrive(std::string_view path)
{
    return !path.empty() && ScanCache::standardizedPath(path) == "/";
}

NodeRef descendantNode(std::string_view path, const NodeRef& root)
{
    if (root.isNull())
        return {};
    const std::vector<std::string> target = components(path);
    std::vector<std::string> running = components(root->path());
    // Whole components are compared, so "/homework" does not count as lying below "/home".
    if (target.size() < running.size() || !std::equal(running.begin(), running.end(), target.begin()))
        return {};

    const FileNode* current = root.node();
    // Starts after the root's own components; a target equal to the root skips the loop and
    // returns the root.
    for (std::size_t i = running.size(); i < target.size(); ++i) {
        running.push_back(target[i]);
        std::string expected;
        for (const std::string& part : running)
            expected += "/" + part;
        current = childAt(*current, target[i], expected);
        if (!current)
            return {};
    }
    return root.sibling(current);
}

NodeRef preferredInitialDisplayNode(const NodeRef& root, std::string_view scanPath, const std::string& homePath)
{
    if (!isWholeDrive(scanPath))
        return {};
    for (const std::string& candidate : {homePath, std::string("/home"), std::string("/Applications"),
                                         std::string("/Library")}) {
        if (candidate.empty())
            continue;
        const NodeRef node = descendantNode(candidate, root);
        // An empty folder or a plain file would leave nothing to show, so the next candidate is
        // tried.
        if (node && node->isDirectory() && !node->children().empty())
            return node;
    }
    return {};
}

} // namespace vostrand::InitialSelection
