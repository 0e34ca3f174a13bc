#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool hugePagesOnlyWhenAsked()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string modes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return modes.find("[madvise]") != std::string::npos;
}

// This process's environment with GLIBC_TUNABLES as given (none when nullopt).
std::vector<std::string> environmentWith(const std::optional<std::string>& tunables)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (std::string(*variable).rfind("GLIBC_TUNABLES=", 0) != 0)
            variables.emplace_back(*variable);
    }
    if (tunables)
        variables.push_back("GLIBC_TUNABLES=" + *tunables);
    return variables;
}

// Runs the probe in that environment and returns what it printed.
std::string runProbe(std::vector<std::string> variables)
{
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    char path[] = HUGE_PAGE_HEAP_PROBE;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return output;
}

int count(const std::string& text, const std::string& what)
{
    int found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

TEST(RestartWithHugePageHeap, RestartsOnceWithHugePagesAndLeavesTheUsersTunablesAsTheyWere)
{
    const bool restarts = hugePagesOnlyWhenAsked();
    struct Case {
        const char* what;
        std::optional<std::string> tunables;
        bool restarted; // where the system leaves huge pages to each program
    };
    const std::vector<Case> cases{
        {"no tunables", std::nullopt, true},
        {"tunables of the user's own", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=262144", true},
        {"tunables set but empty", "", true},
        {"the user chose against huge pages", "glibc.malloc.hugetlb=0", false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> environment = environmentWith(c.tunables);
        const std::string output = runProbe(environment);
        const bool restarted = restarts && c.restarted;
        EXPECT_EQ(count(output, "started\n"), restarted ? 2 : 1) << c.what << "\n" << output;
        // What the programs it starts inherit, in any order.
        std::vector<std::string> seen;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("env ", 0) == 0)
                seen.push_back(line.substr(4));
        }
        std::vector<std::string> expected = environment;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.what << ": the environment is the user's again";
        if (restarts) {
            EXPECT_NE(output.find(restarted ? "huge pages=1\n" : "huge pages=0\n"), std::string::npos)
                << c.what << "\n" << output;
        }
    }
}

} // namespace
