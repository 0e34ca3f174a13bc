/*
 * Decides what a scan shows from names and paths: which folders count as one item, what the root
 * is called and what is left out. Most of it is string work; the label lookup alone asks the
 * system, first for the block device behind "/", then for the link under /dev/disk/by-label that
 * leads to the same device. displayName() asks for that label only when the path comes down to
 * "/", and a lookup that finds nothing ends in the fixed name, not in an error.
 */
#include "Vostrand/filetree/FilesystemPresentation.h"

#include "Platform/MountTable.h"

#include "Vostrand/filetree/FileCategory.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vostrand::FilesystemPresentation {

namespace {

constexpr std::string_view kSyntheticVolumes = "/System/Volumes";
// The trailing slash keeps a sibling such as "/System/Volumes2" from passing as something below
// the folder.
constexpr std::string_view kSyntheticVolumesBelow = "/System/Volumes/";

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The block device that holds "/": from mountinfo's source field, so that btrfs (whose st_dev is anonymous) works.
std::optional<dev_t> rootBlockDevice()
{
    for (const platform::MountEntry& entry : platform::readMountTable()) {
        struct stat st {};
        if (entry.mountPoint == "/" && startsWith(entry.source, "/dev/") && ::stat(entry.source.c_str(), &st) == 0
            && S_ISBLK(st.st_mode))
            return st.st_rdev;
    }
    // Without a usable mount entry, the file system's own device number stands in; it can match a
    // label only where that is also the number of a block device.
    struct stat st {};
    if (::stat("/", &st) == 0)
        return st.st_dev;
    return std::nullopt;
}

} // namespace

bool isPackage(std::string_view name)
{
    const std::string_view extension = pathExtension(name);
    constexpr std::size_t kLongest = 16; // longer than every package extension
    // The length test protects the fixed buffer below: a 17-character extension returns here,
    // before the copy could run past the end.
    if (extension.empty() || extension.size() > kLongest)
        return false;
    char lower[kLongest];
    std::transform(extension.begin(), extension.end(), lower,
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    const std::string_view key(lower, extension.size());
    return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), key) != kPackageExtensions.end();
}

std::string trimTrailingSlash(std::string_view path)
{
    if (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

std::string decodeUdevLabel(std::string_view escaped)
{
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // An escape takes four characters, so i + 3 must still lie inside: "My\x20Disk" gives "My
        // Disk", while a cut-off "\x2" is copied as it stands.
        if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(escaped[i + 2]))
            && std::isxdigit(static_cast<unsigned char>(escaped[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(escaped.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(escaped[i]);
        }
    }
    return out;
}

std::optional<std::string> rootVolumeLabel()
{
    const std::optional<dev_t> device = rootBlockDevice();
    if (!device)
        return std::nullopt;
    constexpr const char* kByLabel = "/dev/disk/by-label";
    DIR* dir = ::opendir(kByLabel);
    if (!dir)
        return std::nullopt;
    std::optional<std::string> label;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        const std::string link = std::string(kByLabel) + "/" + name;
        // stat() follows the link, so st_rdev belongs to the device it leads to; the first match
        // in directory order wins.
        if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *device) {
            label = decodeUdevLabel(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

std::string displayName(std::string_view path, const std::function<std::optional<std::string>()>& labelOfRoot)
{
    const std::string trimmed = trimTrailingSlash(path);
    if (trimmed == "/") {
        std::optional<std::string> label = labelOfRoot ? labelOfRoot() : std::nullopt;
        return label && !label->empty() ? *label : std::string(kSystemDiskName);
    }
    const auto slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // Just one slash was trimmed, so "/a//" arrives as "/a/", has nothing after its last slash and
    // is shown whole.
    return last.empty() ? trimmed : last;
}

bool shouldSkipSyntheticSystemVolume(std::string_view entryPath, std::string_view rootPath)
{
    if (entryPath == rootPath)
        return false;
    if (rootPath == kSyntheticVolumes || startsWith(rootPath, kSyntheticVolumesBelow))
        return false;
    if (entryPath == kSyntheticVolumes)
        return true;
    return startsWith(entryPath, kSyntheticVolumesBelow);
}

} // namespace vostrand::FilesystemPresentation
