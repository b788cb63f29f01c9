#pragma once

namespace platform {

// Hands the allocator's free memory back to the operating system. After a burst of work the
// allocator keeps what was freed for reuse, and the process would stay at its peak size.
void release_free_memory();

}  // namespace platform
