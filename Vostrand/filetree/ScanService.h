#pragma once

#include "Platform/Clock.h"
#include "Vostrand/filetree/ScanEntryRules.h"
#include "Vostrand/filetree/ScanStream.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vostrand {

// The sequential scan engine: one walk over the scan root into a tree, reported through a ScanStream.
//
// Threads: scan() may be called from any thread and returns at once; each walk runs on a thread of its own, and
// walks of one instance run one at a time, in the order they were asked for (a second scan begins when the first
// has ended; its consumer ends the old stream to make that quick). The stream's consumer cancels a walk by ending its
// stream. Destroying the service cancels walks still running or waiting and waits for their threads.
class ScanService {
public:
    // Called on the walk thread with a folder's path and the walk's cancel check right before the folder is opened
    // to be entered (tests: to hold the walk until it is cancelled).
    using EnteringHook = std::function<void(std::string_view path, const std::function<bool()>& isCancelled)>;

    explicit ScanService(const platform::Clock& clock = platform::Clock::system(), EnteringHook beforeEntering = {});
    ~ScanService();
    ScanService(const ScanService&) = delete;
    ScanService& operator=(const ScanService&) = delete;

    // Scans the folder at `path` (bytes; one trailing "/" is ignored). A root that is a symbolic link to a folder
    // is followed; links below it never are.
    ScanStream scan(std::string path, ScanEntryRules::Options options);

    // The walk itself, on the calling thread: progress and the terminal element go to `sink`; `stopped`, when
    // given, cancels the walk too.
    static void performScan(const std::string& path, ScanEntryRules::Options options, ScanSink& sink,
                            const platform::Clock& clock, const std::atomic<bool>* stopped = nullptr,
                            const EnteringHook& beforeEntering = {});

private:
    struct Walk {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();

    const platform::Clock& m_clock;
    EnteringHook m_beforeEntering;
    std::shared_ptr<std::mutex> m_walkMutex = std::make_shared<std::mutex>();
    std::mutex m_walksMutex;
    std::list<Walk> m_walks;
};

} // namespace vostrand
