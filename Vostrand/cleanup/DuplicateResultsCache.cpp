/*
 * Keeps search results by folder id until they are replaced or cleared.
 */
#include "Vostrand/cleanup/DuplicateResultsCache.h"

#include "Vostrand/cleanup/removal/RemovalNotifier.h"

namespace vostrand {

void DuplicateResultsCache::attach(RemovalNotifier& notifier)
{
    connect(&notifier, &RemovalNotifier::itemsRemoved, this, &DuplicateResultsCache::clear);
}

// The pointer goes into the map: clear() ends its life and a store() for the same folder replaces
// what it shows, so copy the groups to keep them.
const std::vector<DuplicateGroup>* DuplicateResultsCache::find(FileNode::Id folder) const
{
    auto it = m_results.find(folder);
    return it == m_results.end() ? nullptr : &it->second;
}

void DuplicateResultsCache::store(FileNode::Id folder, std::vector<DuplicateGroup> groups)
{
    m_results[folder] = std::move(groups);
}

void DuplicateResultsCache::clear()
{
    m_results.clear();
}

} // namespace vostrand
