/*
 * Renders a finished tree as aligned text or as one JSON object, appending to a single string.
 * Both walks go in preorder with a vector of frames, each remembering a node, the next child to
 * write and how many levels are left. A child gets a frame of its own only when it is to be
 * expanded, so the stack stays within the requested depth. Children are taken in the order the
 * tree holds them; nothing is sorted here.
 */
#include "Vostrand/filetree/HeadlessReport.h"

#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Platform/TextEscaping.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vostrand::HeadlessReport {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

std::string sizeColumn(std::uint64_t size)
{
    std::string text = ByteCountFormatter::fileStyle(size); // ASCII: characters are bytes
    text.resize(10, ' ');
    return text;
}

// A label may have at most 10 characters: the padding is an unsigned subtraction and would wrap
// for a longer one. "root:" gets 5 spaces, so its value follows 12 characters.
void appendLine(std::string& out, std::string_view label, std::string_view value)
{
    out.append("  ");
    out.append(label);
    out.append(10 - label.size(), ' ');
    out.append(value);
    out.push_back('\n');
}

// std::to_chars ignores the locale, so the separator is a point everywhere: 1.234 gives "1.23s".
std::string elapsedText(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr) + "s";
}

// The children the reports list: the first `limit`, already in size order (largest first, stable).
std::size_t shownCount(const FileNode& node, std::int64_t limit)
{
    // The limit is raised to 1 before the cast, which would turn a negative one into a huge count.
    // 80 children with a limit of 60 give 60; no children give 0.
    return std::min<std::size_t>(node.children().size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 1)));
}

// Leaves the object open so that a children array can follow; the caller must write the closing
// brace.
void appendJsonObjectHead(std::string& out, const FileNode& node)
{
    out.append("{\"name\":\"");
    out.append(platform::jsonEscaped(node.name()));
    out.append("\",\"isDir\":");
    out.append(node.isDirectory() ? "true" : "false");
    out.append(",\"size\":");
    out.append(std::to_string(node.size()));
    out.append(",\"files\":");
    out.append(std::to_string(node.fileCount()));
    out.append(",\"dirs\":");
    out.append(std::to_string(node.directoryCount()));
}

} // namespace

std::string text(const FileTree& tree, const Settings& settings)
{
    const FileNode& root = tree.root();
    std::string out = "Vostrand headless scan\n";
    appendLine(out, "root:", platform::printableText(settings.rootPath));
    appendLine(out, "engine:", settings.turbo ? "turbo" : "classic");
    appendLine(out, "hidden:", settings.showHidden ? "shown" : "skipped");
    appendLine(out, "fda:", settings.hasFullDiskAccess ? "yes" : "no");
    appendLine(out, "elapsed:", elapsedText(settings.elapsed.count()));
    appendLine(out, "total:",
               ByteCountFormatter::fileStyle(root.size()) + "  (" + std::to_string(root.size()) + " bytes)");
    appendLine(out, "files:", std::to_string(root.fileCount()));
    appendLine(out, "folders:", std::to_string(root.directoryCount()));
    out.append("\nChildren (sorted by size, depth " + std::to_string(settings.depth) + "):\n");

    // Preorder over the listed children; a folder's lines follow its own line, then its "… and N more".
    struct Frame {
        const FileNode* node;
        std::size_t next;
        std::size_t indent;
        std::int64_t remainingDepth;
    };
    std::vector<Frame> stack;
    if (settings.depth > 0)
        stack.push_back({&root, 0, 1, settings.depth});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto children = f.node->children();
        const std::size_t shown = shownCount(*f.node, settings.limit);
        if (f.next < shown) {
            // The index moves on before any push, because a push may reallocate the stack and
            // leave `f` dangling.
            const FileNode& c = children[f.next++];
            out.append(2 * f.indent, ' ');
            out.append(sizeColumn(c.size()));
            out.append(c.isDirectory() ? " D  " : " F  ");
            out.append(platform::printableText(c.name()));
            out.push_back('\n');
            // With depth 2 the root's frame holds 2 and a child folder's frame 1; folders inside
            // that one fail this test and get their own line only.
            if (c.isDirectory() && f.remainingDepth - 1 > 0 && !c.children().empty())
                stack.push_back({&c, 0, f.indent + 1, f.remainingDepth - 1});
            continue;
        }
        // Reached once the listed children and everything below them are written: 80 children with
        // a limit of 60 end in "and 20 more".
        if (children.size() > shown) {
            out.append(2 * f.indent, ' ');
            out.append(kEllipsis);
            out.append(" and " + std::to_string(children.size() - shown) + " more\n");
        }
        stack.pop_back();
    }
    return out;
}

std::string json(const FileTree& tree, const Settings& settings)
{
    struct Frame {
        const FileNode* node;
        std::size_t next;
        std::int64_t remainingDepth;
    };
    std::vector<Frame> stack;
    std::string out;
    // Opens a node's object; an expanded node stays open on the stack until its children are written.
    const auto open = [&](const FileNode& node, std::int64_t remainingDepth) {
        appendJsonObjectHead(out, node);
        if (remainingDepth > 1 && node.isDirectory() && !node.children().empty()) {
            out.append(",\"children\":[");
            stack.push_back({&node, 0, remainingDepth});
        } else {
            out.push_back('}');
        }
    };
    open(tree.root(), settings.depth);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < shownCount(*f.node, settings.limit)) {
            if (f.next > 0)
                out.push_back(',');
            const FileNode& c = f.node->children()[f.next++];
            open(c, f.remainingDepth - 1); // may grow the stack: `f` is not used after this
            continue;
        }
        // Closes both the array and the object that open() began for this frame.
        out.append("]}");
        stack.pop_back();
    }
    return out;
}

} // namespace vostrand::HeadlessReport
