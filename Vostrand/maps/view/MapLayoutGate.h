#pragma once

#include <cstdint>
#include <optional>

namespace vostrand {

// Decides when a map lays out again and which results it may apply. `Key` holds what shapes a layout
// (MapLayoutKey) and compares with ==.
//
// Every run that is started gets the next generation; a result is applied only while its generation is still the
// latest, so an overtaken run finishes and is dropped, never cancelled. A request that needs no new run (nothing
// changed since the applied layout, or a canvas without area) also retires any run in flight: that run was made for
// an input the map no longer shows, and applying it later would put a stale layout on screen.
//
// Plain data, no threads: the GUI thread owns it; layout tasks only carry their generation back.
template <class Key>
class MapLayoutGate {
public:
    using Generation = std::int64_t;

    // A trigger with a drawable canvas. Returns the generation of the run to start, or nothing when the applied
    // layout already matches `key`.
    std::optional<Generation> request(const Key& key)
    {
        if (m_applied && *m_applied == key) {
            retire();
            return std::nullopt;
        }
        ++m_generation;
        m_isLayingOut = true;
        return m_generation;
    }

    // A trigger with a canvas of no area: the map shows nothing, and returning to the earlier size lays out again.
    void clear()
    {
        retire();
        m_applied.reset();
    }

    // Records a finished run's key when `generation` is still the latest; false means drop the result.
    bool apply(Generation generation, const Key& key)
    {
        if (generation != m_generation)
            return false;
        m_applied = key;
        m_isLayingOut = false;
        return true;
    }

    bool isLayingOut() const { return m_isLayingOut; }
    Generation generation() const { return m_generation; }
    const std::optional<Key>& applied() const { return m_applied; }

private:
    void retire()
    {
        if (m_isLayingOut)
            ++m_generation;
        m_isLayingOut = false;
    }

    Generation m_generation = 0;
    bool m_isLayingOut = false;
    std::optional<Key> m_applied;
};

} // namespace vostrand
