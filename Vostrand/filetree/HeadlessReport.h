#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrand {

// The two reports of the headless scan, built without recursion (trees of any depth).
//
// Names are bytes. In JSON, every Unicode scalar is escaped as JSON requires (tab, line feed, carriage return, quote,
// backslash by name, other controls below U+0020 as \u00xx) and bytes that are not valid UTF-8 become U+FFFD.
// In the text report, invalid bytes and control characters (C0, DEL, C1) become U+FFFD, so a name can neither
// break a line of the report nor send a terminal control sequence.
namespace HeadlessReport {

struct Settings {
    std::string rootPath; // the standardized scan target, shown on the root line
    bool turbo = false;
    bool showHidden = false;
    bool hasFullDiskAccess = true;
    std::chrono::duration<double> elapsed{};
    std::int64_t depth = 1;  // effective values: at least 1
    std::int64_t limit = 60;
};

std::string text(const FileTree& tree, const Settings& settings);
std::string json(const FileTree& tree, const Settings& settings);

} // namespace HeadlessReport

} // namespace vostrand
