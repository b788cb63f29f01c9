#include "platform/tree.h"
#include "base/system.h"

#include <fcntl.h>
#include <unistd.h>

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

namespace {

// Each level holds a descriptor open: far below the descriptor limit, far above any bundle.
constexpr int kDeepest = 256;

// Empties the open folder `folder` (made writable and searchable first), depth first.
void empty_folder(int folder, int depth) noexcept {
    (void)::fchmod(folder, S_IRWXU);
    auto names = base::list_folder(folder);
    if (!names) return;
    for (const auto& name : *names) {
        auto info = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
        if (info && S_ISDIR(info->st_mode) && depth < kDeepest) {
            auto child = base::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child) empty_folder(child->get(), depth + 1);
            (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            (void)::unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace

void remove_tree_at(int folder, const std::string& name) noexcept {
    try {
        auto info = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
        if (!info) return;
        if (!S_ISDIR(info->st_mode)) {
            (void)::unlinkat(folder, name.c_str(), 0);
            return;
        }
        if (auto opened = base::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW))
            empty_folder(opened->get(), 0);
        (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } catch (...) {
        // Out of memory while walking the tree: what is left stays.
    }
}

}  // namespace platform
