#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace removaltest {

// What a forked child reported, as key=value lines, and how it ended.
struct ChildReport {
    int exitCode = -1;
    std::map<std::string, std::string> values;
};

class Reporter {
public:
    explicit Reporter(int fd)
        : m_fd(fd)
    {
    }
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, std::uint64_t value) { set(key, std::to_string(value)); }

private:
    int m_fd;
};

// Exit code of a child body for "not possible here" (the test then skips).
constexpr int kNotPossible = 77;

// Runs `body` in a forked child, so that it may change its identity or mount namespace without touching this
// process, and returns what it reported.
ChildReport runInChild(const std::function<int(Reporter&)>& body);

// In the child: a mount namespace of its own, so that its mounts vanish with it and nobody else sees them. False when
// the sandbox refuses.
bool enterPrivateMountNamespace();
// A small scratch tmpfs (another file system) mounted on `target`.
bool mountScratch(const std::string& target);
// `source` bind-mounted on `target` (the same file system seen a second time).
bool bindMount(const std::string& source, const std::string& target);

} // namespace removaltest
