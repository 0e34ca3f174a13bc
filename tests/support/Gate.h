#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// Holds whoever waits on it until the test opens it, as a keyring prompt holds a call. Bounded, so a fault fails the
// test instead of hanging it.
class Gate {
public:
    void wait()
    {
        std::unique_lock held(m_lock);
        m_opened.wait_for(held, std::chrono::seconds(30), [this] { return m_open; });
    }
    void open()
    {
        const std::lock_guard held(m_lock);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

} // namespace testsupport
