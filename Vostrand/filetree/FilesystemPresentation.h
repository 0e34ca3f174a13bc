#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand {

// How the scan engines present the file system: which folders are single items (packages), what a scan root is
// called, and which part of the system volume layout is left out. Pure functions; the package set and the
// synthetic-volume rule come from macOS and are inert on ordinary Linux trees, kept so both behave alike.
namespace FilesystemPresentation {

inline constexpr std::array<std::string_view, 34> kPackageExtensions = {
    "app",           "framework",    "bundle",      "plugin",    "kext",         "appex",    "xpc",
    "prefpane",      "qlgenerator",  "mdimporter",  "component", "wdgt",         "photoslibrary",
    "imovielibrary", "tvlibrary",    "theater",     "aplibrary", "musiclibrary", "photolibrary",
    "pages",         "numbers",      "key",         "rtfd",      "xcodeproj",    "xcworkspace",
    "playground",    "pbproj",       "scptd",       "mpkg",      "fcpbundle",    "band",
    "logicx",        "download",     "lbaction"};

inline constexpr std::string_view kSystemDiskName = "System Disk";

// Whether a name's extension (after the last ".", ASCII lower-cased) is a package extension. Names only.
bool isPackage(std::string_view name);

// The path with one trailing "/" removed, unless it is "/".
std::string trimTrailingSlash(std::string_view path);

// The filesystem label of the volume mounted at "/", if it has one.
std::optional<std::string> rootVolumeLabel();

// The name shown for a scan root: for "/" the volume's label (else "System Disk"), otherwise the last path
// component (the path itself when that is empty). `labelOfRoot` is injectable for tests.
std::string displayName(std::string_view path,
                        const std::function<std::optional<std::string>()>& labelOfRoot = rootVolumeLabel);

// Whether a folder met during a walk lies in the synthetic system volumes ("/System/Volumes" and below) and is left
// out; a walk rooted inside that area walks it. Exact byte comparisons.
bool shouldSkipSyntheticSystemVolume(std::string_view entryPath, std::string_view rootPath);

// Decodes the \xHH escapes udev writes into /dev/disk/by-label names.
std::string decodeUdevLabel(std::string_view escaped);

} // namespace FilesystemPresentation

} // namespace vostrand
