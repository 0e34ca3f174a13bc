#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace vostrand {

// A product event an engine reports, in plain types: the application decides where it goes (its analytics layer),
// so the engines link nothing of the user interface.
struct EngineEvent {
    using Value = std::variant<std::int64_t, bool, std::string>;

    std::string name;
    std::map<std::string, Value> properties;

    bool operator==(const EngineEvent&) const = default;
};

// Called on the engine's own thread; it must not block for long.
using EngineEventReporter = std::function<void(const EngineEvent&)>;

} // namespace vostrand
