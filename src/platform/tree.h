#pragma once

#include <filesystem>

namespace platform {

// Removes a folder and everything in it, first opening up folders that an archive (or an old
// bundle) made read-only, which would otherwise keep their contents. Symbolic links are removed,
// never followed. Errors are ignored: what cannot be removed stays.
void remove_tree(const std::filesystem::path& root) noexcept;

}  // namespace platform
