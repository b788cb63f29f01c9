// The entry point of the toolkit module (tandemora-gtk.so), its only exported symbol.

#include "platform/backend_module.h"
#include "platform/gtk/backend.h"

extern "C" __attribute__((visibility("default"))) const platform::BackendEntry* tandemora_platform_backend() {
    static const platform::BackendEntry entry{platform::backend_build(), &platform::gtk::create_platform};
    return &entry;
}
