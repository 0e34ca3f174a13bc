#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The C library allocator's tunables as the user's environment chose them; the library reads them once, as the
// process starts. Two spellings: GLIBC_TUNABLES, colon-separated name=value pairs
// ("glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2"), and the older variables that stand for some of
// them (MALLOC_MMAP_THRESHOLD_ for glibc.malloc.mmap_threshold, MALLOC_TRIM_THRESHOLD_, MALLOC_TOP_PAD_,
// MALLOC_MMAP_MAX_, MALLOC_ARENA_MAX, MALLOC_ARENA_TEST, MALLOC_PERTURB_, MALLOC_CHECK_). A tunable is chosen when a
// pair names it exactly or its variable is set, whatever the value: the library may refuse a value out of its range,
// and the user still meant it, so the program leaves that knob alone either way. A piece of GLIBC_TUNABLES without
// "=" names nothing, as the library reads it; a later pair of the same name wins.
class HeapTunables {
public:
    // The environment of this process.
    static HeapTunables fromEnvironment();

    // `environment`: "NAME=value" entries, as in environ.
    explicit HeapTunables(std::span<const char* const> environment);
    HeapTunables() = default;

    // Whether the user chose the tunable of glibc's name `name`, e.g. "glibc.malloc.trim_threshold".
    bool chooses(std::string_view name) const;
    // The value the user gave it; nullopt when the user did not choose it.
    std::optional<std::string> value(std::string_view name) const;

private:
    void choose(std::string_view name, std::string_view value);

    std::vector<std::pair<std::string, std::string>> m_chosen; // glibc's name, value
};

} // namespace platform
