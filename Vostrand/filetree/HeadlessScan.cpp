/*
 * Runs a scan from the command line: arguments become Options, these choose an engine, and its
 * stream of updates is drained to the end, leaving a tree or a failure message. The report is
 * built in memory before any of it is written, and messages go to a separate stream so that they
 * don't mix with it. runIfRequested() is the way in and ends the process; run() only returns the
 * status.
 */
#include "Vostrand/filetree/HeadlessScan.h"

#include "Platform/HomeFolder.h"
#include "Platform/PathNames.h"

#include "Vostrand/filetree/HeadlessReport.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand::HeadlessScan {

namespace {

constexpr std::string_view kScanOption = "--scan";

bool has(const std::vector<std::string>& arguments, std::string_view flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The flush is part of the test: text still waiting in the stream's buffer would otherwise count
// as written, though writing it out may yet fail.
bool writeAll(std::FILE* stream, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

void writeMessage(std::FILE* err, const std::string& message)
{
    writeAll(err, message + "\n");
}

// The engine for the run: "--turbo" picks the parallel one, without asking whether the volume is solid-state.
ScanStream startScan(ScanService& sequential, TurboScanService& parallel, const std::string& target,
                     const Options& options)
{
    const ScanEntryRules::Options rules{.showHidden = options.showHidden,
                                        .hasFullDiskAccess = !options.noFullDiskAccess};
    return options.turbo ? parallel.scan(target, rules) : sequential.scan(target, rules);
}

} // namespace

std::optional<std::int64_t> intArgument(const std::vector<std::string>& arguments, const std::string& option)
{
    const auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end() || it + 1 == arguments.end())
        return std::nullopt;
    std::string_view value = *(it + 1);
    bool negative = false;
    // One sign may lead: "-5" passes, while "", "-" and "--5" fail the digit test below.
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative 64-bit value is accepted.
    std::uint64_t magnitude = 0;
    // A number beyond 64 bits makes from_chars report an error, so it yields nothing instead of a
    // wrapped value.
    const auto result = std::from_chars(value.data(), value.data() + value.size(), magnitude);
    if (result.ec != std::errc() || result.ptr != value.data() + value.size())
        return std::nullopt;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative)
        return magnitude <= kMax ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude)) : std::nullopt;
    if (magnitude > kMax + 1)
        return std::nullopt;
    // For -9223372036854775808 the magnitude is kMax + 1, which no positive int64_t can hold, so
    // it can't be reached by negating and is returned as a constant.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::optional<Options> parseArguments(const std::vector<std::string>& arguments)
{
    // The word after the first "--scan" is the path, whatever it looks like. Flags are searched
    // for in the whole list, so their order doesn't matter.
    const auto scan = std::find(arguments.begin(), arguments.end(), kScanOption);
    if (scan == arguments.end() || scan + 1 == arguments.end())
        return std::nullopt;
    Options options;
    options.path = platform::expandTilde(*(scan + 1));
    options.turbo = has(arguments, "--turbo");
    options.showHidden = has(arguments, "--show-hidden");
    options.noFullDiskAccess = has(arguments, "--no-fda");
    options.json = has(arguments, "--json");
    const auto depth = intArgument(arguments, "--depth");
    options.depth = depth && *depth >= 2 ? *depth : 1;
    const auto limit = intArgument(arguments, "--limit");
    // Only a missing or unreadable limit gives 60; "--limit 0" and "--limit -3" give 1.
    options.limit = !limit ? 60 : (*limit >= 2 ? *limit : 1);
    return options;
}

int run(const Options& options, std::FILE* out, std::FILE* err)
{
    struct stat st {};
    // stat() follows symbolic links, so a link to a folder is accepted.
    if (::stat(options.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        writeMessage(err, "Vostrand --scan: not a directory: " + options.path);
        return 2;
    }
    const std::string target = platform::absoluteLexicalPath(options.path);
    const auto start = std::chrono::steady_clock::now();

    FileTreePtr tree;
    std::string failure;
    {
        ScanService sequential;
        TurboScanService parallel;
        // Declared after both services, so the stream is destroyed before them; all three are gone
        // when the elapsed time is taken.
        ScanStream stream = startScan(sequential, parallel, target, options);
        // Updates of other kinds are passed over, and a later failure replaces an earlier message.
        while (auto update = stream.next()) {
            if (auto* completed = std::get_if<ScanCompleted>(&*update))
                tree = std::move(completed->tree);
            else if (auto* error = std::get_if<ScanError>(&*update))
                failure = error->message;
            else if (std::holds_alternative<ScanCancelled>(*update))
                failure = "cancelled";
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    // The tree decides: with one in hand the report is written even if a message was stored too.
    if (!tree) {
        writeMessage(err, "Vostrand --scan failed: " + (failure.empty() ? std::string("no result") : failure));
        return 1;
    }
    HeadlessReport::Settings settings;
    settings.rootPath = target;
    settings.turbo = options.turbo;
    settings.showHidden = options.showHidden;
    settings.hasFullDiskAccess = !options.noFullDiskAccess;
    settings.elapsed = elapsed;
    settings.depth = options.depth;
    settings.limit = options.limit;
    std::string report = options.json ? HeadlessReport::json(*tree, settings) : HeadlessReport::text(*tree, settings);
    report.push_back('\n');
    // Cleared so that a value left by an earlier call isn't reported as the cause when a write
    // fails without setting errno.
    errno = 0;
    if (!writeAll(out, report)) {
        // Saved at once, as building the message may change errno.
        const int error = errno;
        writeMessage(err, std::string("Vostrand --scan failed: ")
                              + (error != 0 ? std::strerror(error) : "cannot write the report"));
        return 1;
    }
    return 0;
}

void runIfRequested(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::optional<Options> options = parseArguments(arguments);
    if (!options)
        return;
    // A closed pipe must show up as a write error we report, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::exit(run(*options, stdout, stderr));
}

} // namespace vostrand::HeadlessScan
