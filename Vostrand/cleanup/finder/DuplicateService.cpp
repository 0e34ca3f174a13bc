/*
 * Queues duplicate searches and runs them one after another on a single worker thread.
 * findDuplicates() makes a stream pair, appends a job that holds the sink and hands back the
 * stream; workerLoop() takes the front job, runs it and pops it. m_mutex guards the queue, while
 * an atomic flag in the job carries cancellation into a running search.
 */
#include "Vostrand/cleanup/finder/DuplicateService.h"

#include "Vostrand/filetree/VolumeProbe.h"

namespace vostrand {

struct DuplicateService::Job {
    FileTreePtr tree;
    const FileNode* root = nullptr;
    DuplicateSink sink;
    std::atomic<bool> cancelled {false};
};

DuplicateService::DuplicateService()
    : DuplicateService(Options {})
{
}

DuplicateService::DuplicateService(Options options)
    : m_options(options)
{
    if (!m_options.clock)
        m_options.clock = &platform::Clock::system();
    // Started once the clock is filled in, because the worker reads m_options without a lock.
    m_worker = std::jthread([this](std::stop_token stop) { workerLoop(stop); });
}

DuplicateService::~DuplicateService()
{
    cancel();
    m_worker.request_stop();
    {
        // The worker tests its wait condition under this mutex, so passing through it means the
        // worker has either seen the stop or is already asleep when the notify comes; without it
        // the wake-up could be lost.
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_all();
    m_worker.join();
    // Searches never started end their streams as cancelled when their sinks go.
}

DuplicateStream DuplicateService::findDuplicates(FileTreePtr tree, const FileNode* root)
{
    auto [stream, sink] = makeDuplicateStream();
    auto job = std::make_shared<Job>();
    job->tree = std::move(tree);
    job->root = root;
    job->sink = std::move(sink);
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
    return std::move(stream);
}

void DuplicateService::cancel()
{
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Job>& job : m_jobs)
        job->cancelled = true;
}

void DuplicateService::workerLoop(std::stop_token stop)
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return stop.stop_requested() || !m_jobs.empty(); });
            if (stop.stop_requested())
                return;
            // The job stays at the front of the queue while it runs, so cancel() still reaches it.
            job = m_jobs.front();
        }
        // A job without a tree or root skips the search and ends as cancelled below.
        if (job->tree && job->root) {
            int reads = m_options.readsInFlight;
            if (reads <= 0)
                reads = VolumeProbe().isSolidState(job->tree->rootPath()) ? 8 : 2;
            DuplicateSearch::Settings settings;
            settings.mode = m_options.mode;
            settings.readsInFlight = reads;
            settings.clock = m_options.clock;
            settings.lastEmit = &m_lastEmit;
            settings.cancelled = [&job] { return job->cancelled.load(std::memory_order_relaxed); };
            DuplicateSearch::run(job->tree, *job->root, job->sink, settings);
        }
        job->sink.finish(DuplicateScanCancelled {}); // no effect after the search's own terminal element
        std::lock_guard lock(m_mutex);
        m_jobs.pop_front();
    }
}

} // namespace vostrand
