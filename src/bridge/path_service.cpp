// The `path` service: POSIX path operations on texts, and the user's base directories.
// Nothing here reads or writes the file system.

#include "base/try.h"
#include "bridge/shell_commands.h"

#include "app/app.h"
#include "config/config.h"
#include "platform/directories.h"

#include <optional>
#include <string_view>
#include <vector>

namespace bridge {
namespace {

// The parts are views into the given text, so that text must outlive them. Runs of separators and
// separators at either end give no part: "/a//b/" yields "a" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // When start equals the size, find returns npos and end equals start, so nothing is added. The
    // next step moves start past the size, which ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "." and empty components go, ".." takes the previous one (at the root it goes too); a
// trailing separator stays. The empty path is ".".
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    // For "/" both flags are true, which is why the trailing separator is put back only under a
    // check at the end.
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (auto part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // Only a real name can be taken back. A ".." already kept stands for a directory above
            // the start, so "a/../../b" becomes "../b" and "../.." stays as it is. In an absolute
            // path ".." is never kept, so "/../a" becomes "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) result += '/';
        result += kept[i];
    }
    // A relative path whose parts cancel out leaves no text, yet it must still name the current
    // directory: "a/.." gives "." and "a/../" gives "./".
    if (result.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    // The root already ends in its separator; without the check "/../" would come out as "//".
    if (trailing && result != "/") result += '/';
    return result;
}

// The first non-empty path alone decides whether the result is absolute. A later absolute path
// does not start over, unlike in resolve: "a" and "/b" give "a//b", normalized to "a/b".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        // An empty entry must add no separator; otherwise an empty first path would make the
        // relative path after it absolute. With nothing left to join, normalize returns ".".
        if (path.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += path;
    }
    return normalize(joined);
}

// From the right, until a path is absolute; what is still relative then starts at the
// working directory. No trailing separator.
std::expected<std::string, Error> resolve(const std::vector<std::string>& paths) {
    std::string resolved;
    bool absolute = false;
    // Each earlier path goes in front of what is gathered so far, and the first absolute one met
    // stops the walk. For "x", "/a", "b", "../c" the text grows from "../c" to "b/../c" to
    // "/a/b/../c", and "x" is never looked at; the answer is "/a/c".
    for (auto it = paths.rbegin(); it != paths.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = it->front() == '/';
    }
    // An empty list, or one of empty texts only, also comes here and resolves to the working
    // directory itself.
    if (!absolute) {
        // The overload taking an error code does not throw for a failed lookup, such as a working
        // directory that was deleted, so the failure can go back as an Error.
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        if (error)
            return std::unexpected(
                Error::platform("failed to read the current directory: " + error.message()));
        resolved = resolved.empty() ? current.string() : current.string() + "/" + resolved;
    }
    std::string normal = normalize(resolved);
    // normalize keeps a trailing separator, so it is dropped here; the size check leaves "/"
    // alone.
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The path without its trailing separators; "/" stays.
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Works on the text as it stands, without normalizing: "a/b/" gives "a", "a" gives ".", and "a/.."
// gives "a".
std::expected<std::string, Error> dirname(std::string_view path) {
    path = trimmed(path);
    // trimmed has already cut a text of separators only, such as "//", down to "/", so one
    // comparison covers them all.
    if (path.empty() || path == "/")
        return std::unexpected(Error::not_found("Couldn't get the parent directory"));
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(".");
    // The second trim removes repeated separators before the name: "a//b" is cut to "a/" and then
    // to "a". For "/a" nothing stands before the separator, and the parent is the root.
    auto parent = trimmed(path.substr(0, slash));
    return parent.empty() ? std::string("/") : std::string(parent);
}

std::expected<std::string, Error> basename(std::string_view path, std::optional<std::string_view> ext) {
    path = trimmed(path);
    if (path.empty() || path == "/") return std::unexpected(Error::not_found("Couldn't get the basename"));
    // Without a separator rfind returns npos, and adding 1 wraps to 0, so the whole text is the
    // name.
    auto name = path.substr(path.rfind('/') + 1);
    // ext is compared as plain text, dot included: "a.txt" with ".txt" gives "a", with "txt" it
    // gives "a.". The name must be longer than ext, so ".txt" with ".txt" stays whole instead of
    // becoming empty.
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
        name.remove_suffix(ext->size());
    return std::string(name);
}

// Without the dot; a leading dot (".profile") starts a name, not an extension.
std::expected<std::string, Error> extname(std::string_view path) {
    // Going through basename ignores trailing separators and keeps a dot in a parent directory
    // from counting: "a.d/file" has no extension.
    auto name = basename(path, std::nullopt);
    const auto none = Error::not_found("Couldn't get the extension of the file");
    if (!name) return std::unexpected(none);
    auto dot = name->rfind('.');
    // The last dot counts, so "a.tar.gz" gives "gz"; a name that ends in its dot, like "a.", has
    // no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name->size() || *name == "..")
        return std::unexpected(none);
    return name->substr(dot + 1);
}

// The base directories a page names by number, and where each lies.
enum class Base : std::uint32_t {
    // The page sends these numbers and each entry counts on from the one before, up to Template at
    // 23. Inserting or reordering entries would change what the numbers after that place mean.
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};
// Has to name the last entry: decode_base refuses whatever lies above it, so an entry added after
// Template stays unreachable until this is changed.
constexpr std::uint32_t kLastBase = static_cast<std::uint32_t>(Base::Template);

// The range is checked before the cast, so 0 and 24 are refused and the result is one of the named
// entries.
std::expected<Base, std::string> decode_base(const nlohmann::json& value) {
    auto number = TRY(app::decode_u32(value));
    if (number < 1 || number > kLastBase) {
        return std::unexpected("invalid value: " + app::describe_json(value) +
                               ", expected a base directory from 1 to " + std::to_string(kLastBase));
    }
    return static_cast<Base>(number);
}

// The identifier matters only to the App entries, which lie in a subdirectory of that name under
// the user's directory. A directory the platform cannot tell becomes the unknown-path error.
std::expected<std::filesystem::path, Error> base_directory(Base base, const std::string& identifier) {
    using platform::UserDirectory;
    auto user = [](UserDirectory which,
                   std::filesystem::path below = {}) -> std::expected<std::filesystem::path, Error> {
        auto found = platform::user_directory(which);
        if (!found) return std::unexpected(Error::unknown_path());
        // Appending an empty path would add a trailing separator, so the directory is returned as
        // found when there is nothing below it.
        return below.empty() ? *found : *found / below;
    };
    switch (base) {
        case Base::Audio:
            return user(UserDirectory::Music);
        case Base::Cache:
            return user(UserDirectory::Cache);
        case Base::Config:
            return user(UserDirectory::Config);
        // Data and LocalData share one directory here, as do AppData and AppLocalData further
        // down.
        case Base::Data:
        case Base::LocalData:
            return user(UserDirectory::Data);
        case Base::Document:
            return user(UserDirectory::Documents);
        case Base::Download:
            return user(UserDirectory::Downloads);
        case Base::Picture:
            return user(UserDirectory::Pictures);
        case Base::Public:
            return user(UserDirectory::PublicShare);
        case Base::Video:
            return user(UserDirectory::Videos);
        // Everything the program ships with is compiled into it; it has no resource directory.
        case Base::Resource:
            return std::unexpected(Error::unknown_path());
        case Base::Temp:
            return user(UserDirectory::Temp);
        case Base::AppConfig:
            return user(UserDirectory::Config, identifier);
        case Base::AppData:
        case Base::AppLocalData:
            return user(UserDirectory::Data, identifier);
        case Base::AppCache:
            return user(UserDirectory::Cache, identifier);
        case Base::AppLog:
            // Logs go below the program's data directory, as identifier/logs.
            return user(UserDirectory::Data, std::filesystem::path(identifier) / "logs");
        case Base::Desktop:
            return user(UserDirectory::Desktop);
        case Base::Executable:
            return user(UserDirectory::Executables);
        case Base::Font:
            return user(UserDirectory::Data, "fonts");
        case Base::Home:
            return user(UserDirectory::Home);
        case Base::Runtime:
            return user(UserDirectory::Runtime);
        case Base::Template:
            return user(UserDirectory::Templates);
    }
    // Each named entry returns inside the switch; this covers a value outside them.
    return std::unexpected(Error::unknown_path());
}

// Lets the commands return an operation's result directly: an Error passes on through TRY, and a
// value becomes the JSON answer.
template <typename T>
CommandResult answer(std::expected<T, Error> result) {
    return nlohmann::json(TRY(std::move(result)));
}

}  // namespace

app::Service path_service() {
    app::CommandTable commands;
    // These two wrappers decode the argument their commands share, so an operation runs only once
    // that succeeded. The operation is captured by value because the handler outlives this
    // function.
    auto on_path = [](auto operation) {
        return sync_command([operation](const app::App&, const app::Args& args) -> CommandResult {
            auto path = TRY(args.get<std::string>("path", app::decode_string));
            return operation(path, args);
        });
    };
    auto on_paths = [](auto operation) {
        return sync_command([operation](const app::App&, const app::Args& args) -> CommandResult {
            auto paths = TRY(args.get<std::vector<std::string>>("paths", app::decode_strings));
            return operation(paths);
        });
    };
    commands.emplace("normalize", on_path([](const std::string& path, const app::Args&) -> CommandResult {
                         return normalize(path);
                     }));
    // front() must not be called on an empty text, so emptiness is tested first; the empty path
    // counts as relative.
    commands.emplace("is_absolute", on_path([](const std::string& path, const app::Args&) -> CommandResult {
                         return !path.empty() && path.front() == '/';
                     }));
    commands.emplace(
        "dirname", on_path([](const std::string& path, const app::Args&) { return answer(dirname(path)); }));
    commands.emplace(
        "extname", on_path([](const std::string& path, const app::Args&) { return answer(extname(path)); }));
    commands.emplace(
        "basename", on_path([](const std::string& path, const app::Args& args) -> CommandResult {
            // The view handed to basename points into this local text, which lives until basename
            // has copied its result.
            auto ext = TRY(args.get_optional<std::string>("ext", app::decode_string));
            return answer(basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt));
        }));
    commands.emplace(
        "join", on_paths([](const std::vector<std::string>& paths) -> CommandResult { return join(paths); }));
    commands.emplace("resolve",
                     on_paths([](const std::vector<std::string>& paths) { return answer(resolve(paths)); }));
    commands.emplace("resolve_directory",
                     sync_command([](const app::App& app, const app::Args& args) -> CommandResult {
                         auto base = TRY(args.get<Base>("directory", decode_base));
                         auto below = TRY(args.get_optional<std::string>("path", app::decode_string));
                         auto directory = TRY(base_directory(base, app.config().identity.identifier));
                         // join puts even an absolute text below the directory: "/home/u" with
                         // "/x" gives "/home/u/x". Without a path the directory is returned
                         // unnormalized, as it was found.
                         if (below && !below->empty()) return join({directory.string(), *below});
                         return directory.string();
                     }));

    app::Service service;
    service.name = "path";
    service.commands = std::move(commands);
    return service;
}

}  // namespace bridge
