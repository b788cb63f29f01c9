#include "platform/memory.h"

#include <malloc.h>

namespace platform {

// glibc's trim releases the free pages of every arena, not only the top of the main heap.
void release_free_memory() {
    ::malloc_trim(0);
}

}  // namespace platform
