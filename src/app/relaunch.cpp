/*
 * Works out which file a new copy of the program should run and starts it. start_new_copy() drops
 * the old program path from the arguments, new_copy_executable() swaps in the name from the
 * bundle's Info.plist, and start_process() spawns the result. When the plist cannot be read or
 * gives no plain file name, the path passed in is kept.
 */
#include "app/relaunch.h"

#include "app/launcher.h"
#include "platform/process.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace app {
namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A name that stays inside the MacOS folder.
bool plain_file_name(const std::string& name) {
    // Joining ".." or a name with a slash could lead out of the folder, and a NUL would cut the
    // path short in a system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

const std::filesystem::path& current_executable() {
    // The static keeps the first answer: once the running file is replaced, Linux reports the
    // link's target with " (deleted)" appended.
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::filesystem::path();
        // The application beside its launcher (launcher.h): the program is the launcher.
        const std::string name = resolved.filename().string();
        // "desk-core" becomes "desk"; a file named just "-core" has nothing left before the suffix
        // and is kept.
        if (name.size() > kCoreSuffix.size() && name.ends_with(kCoreSuffix)) {
            auto launcher = resolved.parent_path() / name.substr(0, name.size() - kCoreSuffix.size());
            // Without a launcher beside it, the program names itself.
            if (std::filesystem::is_regular_file(launcher, error)) return launcher;
        }
        return resolved;
    }();
    return path;
}

std::optional<std::string> bundle_executable_name(const std::filesystem::path& info_plist) {
    std::error_code error;
    auto size = std::filesystem::file_size(info_plist, error);
    // Checked before reading, so an oversized file is never loaded.
    if (error || size == 0 || size > kMaxInfoPlistSize) return std::nullopt;
    std::ifstream file(info_plist, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return std::nullopt;
    auto info = parse_bundle_info(bytes);
    if (!info) return std::nullopt;
    return info->executable;
}

std::optional<BundleInfo> parse_bundle_info(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxInfoPlistSize) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Owns the whole tree, so every return below frees it; a null root needs no freeing.
    PlistPtr owned(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    auto string_of = [root](const char* key) -> std::optional<std::string> {
        // The entry still belongs to the dictionary and must not be freed, unlike the string
        // copied out of it below.
        plist_t entry = plist_dict_get_item(root, key);
        if (!entry || plist_get_node_type(entry) != PLIST_STRING) return std::nullopt;
        char* text = nullptr;
        plist_get_string_val(entry, &text);
        if (!text) return std::nullopt;
        std::string value(text);
        std::free(text);
        return value;
    };
    return BundleInfo{string_of("CFBundleExecutable"), string_of("CFBundleIdentifier"),
                      string_of("CFBundleShortVersionString")};
}

std::filesystem::path new_copy_executable(const std::filesystem::path& executable) {
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    // For "/x/T.app/Contents/MacOS/old" and a plist naming "new", the result is
    // "/x/T.app/Contents/MacOS/new".
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
    auto name = bundle_executable_name(contents / "Info.plist");
    if (!name || !plain_file_name(*name)) return executable;
    return macos / *name;
}

bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    // Not waited for: the new copy outlives this process, which ends right after.
    return platform::spawn_process(executable, arguments, platform::Streams::Inherit).has_value();
}

bool start_new_copy(const std::filesystem::path& executable,
                    const std::vector<std::string>& process_arguments) {
    if (executable.empty()) return false;
    std::vector<std::string> arguments;
    // An empty list has no program path to skip, and begin() + 1 would be invalid.
    if (process_arguments.size() > 1)
        arguments.assign(process_arguments.begin() + 1, process_arguments.end());
    return start_process(new_copy_executable(executable), arguments);
}

}  // namespace app
