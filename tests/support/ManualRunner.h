#pragma once

#include "Vostrand/cleanup/BackgroundRunner.h"

#include <QCoreApplication>

#include <deque>
#include <functional>

namespace testsupport {

// Work a model hands off runs only when the test says so; results then arrive with the next event processing.
struct ManualRunner {
    vostrand::BackgroundRunner runner()
    {
        return [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
    }
    void runAll()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        QCoreApplication::processEvents();
    }
    std::deque<std::function<void()>> jobs;
};

} // namespace testsupport
