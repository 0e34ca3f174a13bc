/*
 * Keeps earlier selections on a stack and leaves the change that follows a back() off it, so
 * stepping back doesn't push the node just left.
 */
#include "Vostrand/mainwindow/SelectionHistory.h"

namespace vostrand {

void SelectionHistory::recordChange(const NodeRef& selected)
{
    if (m_suppressNextPush) {
        m_suppressNextPush = false;
        m_lastSelection = selected;
        return;
    }
    // A null previous selection or a repeat of the same node is not pushed.
    if (m_lastSelection && !(selected == m_lastSelection))
        m_stack.push_back(m_lastSelection);
    m_lastSelection = selected;
}

void SelectionHistory::reset(const NodeRef& firstSelection)
{
    m_stack.clear();
    m_suppressNextPush = false;
    m_lastSelection = firstSelection;
}

NodeRef SelectionHistory::back()
{
    if (m_stack.empty())
        return {};
    NodeRef node = std::move(m_stack.back());
    m_stack.pop_back();
    m_suppressNextPush = true;
    return node;
}

} // namespace vostrand
