#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Removes a folder and everything in it, first opening up folders that an archive (or an old
// bundle) made read-only, which would otherwise keep their contents. Symbolic links are removed,
// never followed. Errors are ignored: what cannot be removed stays.
void remove_tree(const std::filesystem::path& root) noexcept;
// The same for `name` in the open folder `folder`, walked by descriptors alone: whatever is
// renamed meanwhile above `folder` changes nothing of what is removed.
void remove_tree_at(int folder, const std::string& name) noexcept;

}  // namespace platform
