#include "Platform/HomeFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// getpwnam/getpwuid share one static buffer; the reentrant forms keep this safe from any thread.
template <typename Lookup, typename Field>
std::string passwordField(Lookup lookup, Field field)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return field(*found);
}

template <typename Lookup>
std::string passwordHome(Lookup lookup)
{
    return passwordField(lookup, [](const passwd& entry) {
        return entry.pw_dir && entry.pw_dir[0] == '/' ? std::string(entry.pw_dir) : std::string();
    });
}

} // namespace

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    return passwordHome([](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(::getuid(), entry, buffer, size, found);
    });
}

std::string homeFolderOf(const std::string& user)
{
    return passwordHome([&user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(user.c_str(), entry, buffer, size, found);
    });
}

std::string loginName()
{
    std::string name = passwordField(
        [](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwuid_r(::getuid(), entry, buffer, size, found);
        },
        [](const passwd& entry) { return entry.pw_name ? std::string(entry.pw_name) : std::string(); });
    if (!name.empty())
        return name;
    for (const char* variable : {"USER", "LOGNAME"}) {
        if (const char* value = std::getenv(variable); value && value[0])
            return value;
    }
    return {};
}

std::string expandTilde(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    const std::size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string home = user.empty() ? homeFolder() : homeFolderOf(user);
    if (home.empty())
        return path;
    return slash == std::string::npos ? home : home + path.substr(slash);
}

std::string xdgFolder(XdgFolder which)
{
    struct Base {
        const char* variable;
        const char* belowHome;
    };
    static constexpr Base kBases[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    const Base& base = kBases[static_cast<int>(which)];
    if (const char* value = std::getenv(base.variable); value && value[0] == '/')
        return value;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + base.belowHome;
}

} // namespace platform
