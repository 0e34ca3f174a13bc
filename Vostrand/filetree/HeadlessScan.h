#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vostrand {

// The command-line mode: "--scan PATH [--turbo] [--show-hidden] [--no-fda] [--json] [--depth N] [--limit N]" scans
// PATH, prints a report of its largest items and ends the process, before any GUI object exists.
// Exit status: 0 report printed; 1 the scan failed or the report could not be written; 2 PATH is not a folder.
namespace HeadlessScan {

struct Options {
    std::string path; // as given, with a leading tilde expanded
    bool turbo = false;
    bool showHidden = false;
    bool noFullDiskAccess = false;
    bool json = false;
    std::int64_t depth = 1;  // effective: at least 1
    std::int64_t limit = 60; // effective: at least 1
};

// The options when the mode is requested ("--scan" followed by another argument), else nothing. `arguments`
// includes the program path first.
std::optional<Options> parseArguments(const std::vector<std::string>& arguments);

// The decimal integer right after the first occurrence of `option` (optional sign, digits only, 64-bit range).
std::optional<std::int64_t> intArgument(const std::vector<std::string>& arguments, const std::string& option);

// Runs the mode and returns the exit status; reports go to `out`, messages to `err`.
int run(const Options& options, std::FILE* out, std::FILE* err);

// Returns when the mode is not requested; otherwise runs it and exits the process with its status.
void runIfRequested(int argc, char** argv);

} // namespace HeadlessScan

} // namespace vostrand
