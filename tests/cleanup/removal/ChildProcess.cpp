/*
 * Lets a test run code in a forked child and get named values back through a pipe, next to thin
 * wrappers for the mounts such a child makes. The child writes key=value lines with a Reporter;
 * the parent reads to the end of the pipe, waits for the child and parses the lines into a
 * ChildReport.
 */
#include "ChildProcess.h"

#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace removaltest {

void Reporter::set(const std::string& key, const std::string& value)
{
    std::string line = key + "=";
    // A line break would end the record early, so it travels as a backslash followed by n.
    for (const char c : value)
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(m_fd, line.data(), line.size());
}

ChildReport runInChild(const std::function<int(Reporter&)>& body)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        Reporter reporter(pipeFds[1]);
        ::_exit(body(reporter));
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    // Reading comes before waitpid: a child with more output than the pipe holds would otherwise
    // block while the parent waits for it.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildReport report;
    // 128 plus the signal number, as a shell does it: signal 11 gives 139.
    report.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        std::string value;
        for (std::size_t at = eq + 1; at < line.size(); ++at) {
            const bool escaped = line[at] == '\\' && at + 1 < line.size() && line[at + 1] == 'n';
            value += escaped ? '\n' : line[at];
            at += escaped ? 1 : 0;
        }
        report.values[line.substr(0, eq)] = value;
    }
    return report;
}

bool enterPrivateMountNamespace()
{
    // Without MS_PRIVATE on the whole tree, mounts made here could still spread to the parent
    // namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountScratch(const std::string& target)
{
    return ::mount("vostrand-test", target.c_str(), "tmpfs", 0, "mode=0755,size=16m") == 0;
}

bool bindMount(const std::string& source, const std::string& target)
{
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace removaltest
