/*
 * Keeps shared objects under increasing ids behind one mutex. A lookup hands out shared ownership,
 * so an object found before close() or clear() stays alive for its user.
 */
#include "app/resources.h"

#include <utility>

namespace app {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    ResourceId id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_resources.find(id);
    return found == m_resources.end() ? nullptr : found->second;
}

bool ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> closed;  // destroyed after the lock is released
    std::lock_guard lock(m_mutex);
    auto found = m_resources.find(id);
    if (found == m_resources.end()) return false;
    closed = std::move(found->second);
    m_resources.erase(found);
    return true;
}

void ResourceTable::clear() {
    // Swapped out under the lock and destroyed after it is released, so a resource's destructor
    // may call the table without deadlocking.
    std::map<ResourceId, std::shared_ptr<Resource>> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_resources);
    }
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_resources.size();
}

}  // namespace app
