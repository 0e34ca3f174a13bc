#include "Platform/SignalStack.h"

#include <csignal>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// Owns one thread's mapping; the thread_local instance's destructor runs at thread exit.
class ThreadStack {
public:
    ThreadStack()
    {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            m_ready = true; // someone else gave this thread one
            return;
        }
        const std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, guard + SignalStack::size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping == MAP_FAILED)
            return;
        // Stacks grow down: an overflow of the handler hits the guard page instead of other memory.
        ::mprotect(mapping, guard, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + guard;
        stack.ss_size = SignalStack::size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapping, guard + SignalStack::size);
            return;
        }
        m_mapping = mapping;
        m_length = guard + SignalStack::size;
        m_ready = true;
    }

    ~ThreadStack()
    {
        if (m_mapping == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_mapping, m_length);
    }

    ThreadStack(const ThreadStack&) = delete;
    ThreadStack& operator=(const ThreadStack&) = delete;

    bool ready() const { return m_ready; }

private:
    void* m_mapping = nullptr;
    std::size_t m_length = 0;
    bool m_ready = false;
};

} // namespace

bool SignalStack::forThisThread()
{
    thread_local ThreadStack stack;
    return stack.ready();
}

} // namespace platform
