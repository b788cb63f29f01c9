#include "platform/tree.h"

namespace platform {

void remove_tree(const std::filesystem::path& root) noexcept {
    namespace fs = std::filesystem;
    try {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                        ignored);
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    } catch (...) {
        // Out of memory while walking the tree: what is left stays.
    }
}

}  // namespace platform
