#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace removaltest {

// One case of an item that must never be removed, however its path is spelled: what is asked, the home folder the
// guard is given, the sentence expected, and the folders whose files must all stay (as (before, after) paths, since
// a swap may move one).
struct JudgementRow {
    std::string name;
    std::string path;
    std::string home;
    std::string sentence;
    std::vector<std::pair<std::string, std::string>> watched;
    std::function<bool()> swap; // done between judgement and removal; empty when the row has none
};

// Builds every row's fixture in its own folder below `base` (which exists). Run inside a private mount namespace:
// the rows mount scratch and bind mounts. Nothing when the system refuses a step.
std::optional<std::vector<JudgementRow>> buildJudgementRows(const std::string& base);

// Files (anything but folders) below `folder`, counted without following links; folders on other mounts included.
std::size_t countFiles(const std::string& folder);

} // namespace removaltest
