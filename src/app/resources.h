#pragma once

// Objects the pages hold by number: menus, images, pending updates. A page names one by its
// resource id; the table owns it until the page closes it or the application ends.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace app {

using ResourceId = std::uint32_t;

class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    // Callable from any thread. Ids start at 1 and are never reused within a run.
    ResourceId add(std::shared_ptr<Resource> resource);

    // The resource with `id` if it exists and is a T; null otherwise.
    template <class T>
    std::shared_ptr<T> get(ResourceId id) const {
        return std::dynamic_pointer_cast<T>(find(id));
    }

    // Removes the resource; false when no resource has that id. The object itself goes when
    // its last user lets it go.
    bool close(ResourceId id);

    // Removes every resource. Main thread, at the end of the run: objects that hold toolkit
    // handles are released while the toolkit is still there.
    void clear();

    std::size_t size() const;

  private:
    std::shared_ptr<Resource> find(ResourceId id) const;

    // Taken alone; no callback runs under it.
    mutable std::mutex m_mutex;
    ResourceId m_next = 1;
    std::map<ResourceId, std::shared_ptr<Resource>> m_resources;
};

}  // namespace app
