#include "Platform/HeapTunables.h"

#include <algorithm>
#include <array>

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view kTunables = "GLIBC_TUNABLES";

// The older variables and the tunables they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kVariables{{
    {"MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"},
    {"MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold"},
    {"MALLOC_TOP_PAD_", "glibc.malloc.top_pad"},
    {"MALLOC_MMAP_MAX_", "glibc.malloc.mmap_max"},
    {"MALLOC_ARENA_MAX", "glibc.malloc.arena_max"},
    {"MALLOC_ARENA_TEST", "glibc.malloc.arena_test"},
    {"MALLOC_PERTURB_", "glibc.malloc.perturb"},
    {"MALLOC_CHECK_", "glibc.malloc.check"},
}};

} // namespace

HeapTunables HeapTunables::fromEnvironment()
{
    std::size_t count = 0;
    while (environ && environ[count])
        ++count;
    return HeapTunables(std::span<const char* const>(environ, count));
}

HeapTunables::HeapTunables(std::span<const char* const> environment)
{
    for (const char* entry : environment) {
        if (!entry)
            continue;
        const std::string_view variable(entry);
        const auto equals = variable.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = variable.substr(0, equals);
        const std::string_view value = variable.substr(equals + 1);
        if (name == kTunables) {
            std::size_t at = 0;
            while (at <= value.size()) {
                const auto colon = std::min(value.find(':', at), value.size());
                const std::string_view pair = value.substr(at, colon - at);
                const auto pairEquals = pair.find('=');
                if (pairEquals != std::string_view::npos)
                    choose(pair.substr(0, pairEquals), pair.substr(pairEquals + 1));
                at = colon + 1;
            }
            continue;
        }
        for (const auto& [alias, tunable] : kVariables) {
            if (name == alias)
                choose(tunable, value);
        }
    }
}

void HeapTunables::choose(std::string_view name, std::string_view value)
{
    const auto known = std::find_if(m_chosen.begin(), m_chosen.end(), [&](const auto& c) { return c.first == name; });
    if (known != m_chosen.end())
        known->second = std::string(value);
    else
        m_chosen.emplace_back(std::string(name), std::string(value));
}

bool HeapTunables::chooses(std::string_view name) const
{
    return value(name).has_value();
}

std::optional<std::string> HeapTunables::value(std::string_view name) const
{
    for (const auto& [chosen, value] : m_chosen) {
        if (chosen == name)
            return value;
    }
    return std::nullopt;
}

} // namespace platform
