#pragma once

#include "Vostrand/maps/view/TaskRunner.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace mapviewtest {

// A TaskRunner whose jobs wait until the test runs them, in any order, on the test's thread.
class ManualTaskRunner final : public vostrand::TaskRunner {
public:
    void start(QObject* context, Work work) override
    {
        m_jobs.push_back({QPointer<QObject>(context), std::move(work)});
        ++m_started;
    }

    int started() const { return m_started; }
    std::size_t pending() const { return m_jobs.size(); }

    // Runs job i of the pending ones (its work, then its apply step) and removes it.
    void run(std::size_t i)
    {
        if (i >= m_jobs.size())
            throw std::out_of_range("no such pending job");
        Job job = std::move(m_jobs[i]);
        m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(i));
        Apply apply = job.work();
        if (job.context && apply)
            apply();
    }
    void runNext() { run(0); }
    void runAll()
    {
        while (!m_jobs.empty())
            runNext();
    }

private:
    struct Job {
        QPointer<QObject> context;
        Work work;
    };
    std::vector<Job> m_jobs;
    int m_started = 0;
};

} // namespace mapviewtest
