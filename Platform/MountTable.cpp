#include "Platform/MountTable.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace platform {

namespace {

// The next blank-separated field of `line` from `pos`; empty at the end.
std::string_view nextField(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.substr(start, pos - start);
}

template <typename Int>
bool parseNumber(std::string_view text, Int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseLine(std::string_view line, MountEntry& entry)
{
    std::size_t pos = 0;
    const std::string_view id = nextField(line, pos);
    const std::string_view parent = nextField(line, pos);
    const std::string_view device = nextField(line, pos);
    const std::string_view root = nextField(line, pos);
    const std::string_view mountPoint = nextField(line, pos);
    const std::string_view options = nextField(line, pos);
    const std::size_t colon = device.find(':');
    if (options.empty() || colon == std::string_view::npos || !parseNumber(id, entry.id)
        || !parseNumber(parent, entry.parentId) || !parseNumber(device.substr(0, colon), entry.major)
        || !parseNumber(device.substr(colon + 1), entry.minor))
        return false;
    std::string_view field;
    do {
        field = nextField(line, pos);
    } while (!field.empty() && field != "-");
    if (field != "-")
        return false;
    const std::string_view type = nextField(line, pos);
    const std::string_view source = nextField(line, pos);
    if (type.empty())
        return false;
    entry.root = unescapeMountField(root);
    entry.mountPoint = unescapeMountField(mountPoint);
    entry.options = std::string(options);
    entry.fileSystemType = unescapeMountField(type);
    entry.source = unescapeMountField(source);
    return true;
}

// `path` relative to `ancestor` when it lies strictly below it, on whole components; both canonical.
std::optional<std::string> strictlyBelow(const std::string& ancestor, const std::string& path)
{
    if (ancestor == "/")
        return path.size() > 1 && path.front() == '/' ? std::optional(path.substr(1)) : std::nullopt;
    if (path.size() > ancestor.size() + 1 && path.compare(0, ancestor.size(), ancestor) == 0
        && path[ancestor.size()] == '/')
        return path.substr(ancestor.size() + 1);
    return std::nullopt;
}

// Where `path`, seen through the mount `entry`, lies inside that mount's file system; nothing when it is not on it.
std::optional<std::string> placeInFileSystem(const MountEntry& entry, const std::string& path)
{
    if (path == entry.mountPoint)
        return entry.root;
    const auto relative = strictlyBelow(entry.mountPoint, path);
    if (!relative)
        return std::nullopt;
    return (entry.root == "/" ? std::string() : entry.root) + "/" + *relative;
}

const MountEntry* withId(const std::vector<MountEntry>& table, int id)
{
    for (const MountEntry& entry : table) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::vector<std::string> mountPointsBelow(const std::vector<MountEntry>& table, const std::string& folder,
                                          int mountId)
{
    std::vector<std::string> found;
    const auto add = [&found](std::string relative) {
        if (std::find(found.begin(), found.end(), relative) == found.end())
            found.push_back(std::move(relative));
    };
    for (const MountEntry& entry : table) {
        if (auto relative = strictlyBelow(folder, entry.mountPoint))
            add(std::move(*relative));
    }
    // The same folder as its file system knows it, compared with where every mount hangs in that file system.
    const MountEntry* own = mountId != 0 ? withId(table, mountId) : nullptr;
    const auto folderPlace = own ? placeInFileSystem(*own, folder) : std::nullopt;
    if (!folderPlace)
        return found;
    for (const MountEntry& entry : table) {
        const MountEntry* parent = withId(table, entry.parentId);
        if (!parent || parent == &entry || parent->major != own->major || parent->minor != own->minor)
            continue;
        const auto place = placeInFileSystem(*parent, entry.mountPoint);
        if (!place)
            continue;
        if (auto relative = strictlyBelow(*folderPlace, *place))
            add(std::move(*relative));
    }
    return found;
}

std::vector<MountEntry> parseMountTable(std::string_view text)
{
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        MountEntry entry;
        if (parseLine(line, entry))
            entries.push_back(std::move(entry));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::vector<MountEntry> readMountTable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return parseMountTable(text);
}

std::string unescapeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                const char d = field[i + k];
                octal = octal && d >= '0' && d <= '7';
                value = value * 8 + (d - '0');
            }
            if (octal && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

} // namespace platform
