/*
 * Finds the executable that an application bundle names as its own, given the path of a program
 * inside it. The two parent directory names decide whether there is a bundle; its Info.plist is
 * then read whole, parsed with libplist and asked for the name. Whatever fails on the way, the
 * path passed in comes back unchanged.
 */
#include "platform/bundle.h"

#include <plist/plist.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Info.plist files are a few kilobytes; anything past this is not one.
constexpr std::uintmax_t kMaxPlistBytes = 1 << 20;

struct PlistDeleter {
    void operator()(plist_t plist) const { plist_free(plist); }
};

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxPlistBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // A file that shrinks after its size was taken makes the read come up short, which counts as
    // failure.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// With CFBundleExecutable "App", X.app/Contents/MacOS/helper gives X.app/Contents/MacOS/App.
std::filesystem::path relaunch_executable(const std::filesystem::path& program) {
    std::filesystem::path macos = program.parent_path();
    std::filesystem::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return program;
    auto bytes = read_small_file(contents / "Info.plist");
    if (!bytes || bytes->empty()) return program;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
    std::unique_ptr<void, PlistDeleter> owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return program;
    plist_t value = plist_dict_get_item(root, "CFBundleExecutable");
    if (!value || plist_get_node_type(value) != PLIST_STRING) return program;
    std::uint64_t length = 0;
    // The text belongs to the plist node, so it is valid only while `owner` lives; the return
    // below copies it.
    const char* text = plist_get_string_ptr(value, &length);
    if (!text) return program;
    std::string_view name(text, static_cast<std::size_t>(length));
    // A name with a slash, or "..", would lead out of the MacOS directory.
    if (!plain_file_name(name)) return program;
    return macos / std::string(name);
}

}  // namespace platform
