#pragma once

#include "Vostrand/scanning/NodeRef.h"

#include <vector>

namespace vostrand {

// The back stack of earlier selections. Selections compare by node id; the stack holds its nodes (and so their
// trees) until the next reset and has no size limit. No forward stack: a node left by a step back is gone.
class SelectionHistory {
public:
    const std::vector<NodeRef>& stack() const { return m_stack; }
    bool suppressNextPush() const { return m_suppressNextPush; }
    const NodeRef& lastSelection() const { return m_lastSelection; }

    // The selection changed to `selected`: pushes the previous one unless the change was the window's own.
    void recordChange(const NodeRef& selected);
    // A new tree with its first selection: an empty stack, and that selection taken without being recorded, so the
    // user's next change is.
    void reset(const NodeRef& firstSelection);
    // Pops the most recent earlier selection (null when there is none); the selection change it causes is not
    // recorded.
    NodeRef back();

private:
    std::vector<NodeRef> m_stack;
    bool m_suppressNextPush = false;
    NodeRef m_lastSelection;
};

} // namespace vostrand
