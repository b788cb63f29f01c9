/*
 * Installs a program bundle into the desktop's folders and removes it again, guided by a record of
 * what was written. install checks its inputs and targets first, removes an earlier install
 * through uninstall, then writes files, links and handler lines while noting them in a `kept`
 * list. That list is saved near the end as the record, or undone at once by remove_kept when a
 * step fails; uninstall reads the record back and passes it to the same function.
 * refresh_desktop_entry uses the record to decide whether the installed entry belongs to the
 * bundle. The mimeapps functions work on text alone, and their callers do the reading and writing.
 */
#include "desktop/integration.h"
#include "base/ascii.h"
#include "base/system.h"
#include "base/try.h"

#include "app/relaunch.h"
#include "formats/utf8.h"
#include "platform/directories.h"
#include "platform/process.h"
#include "platform/tree.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultGroup = "[Default Applications]";
constexpr std::string_view kSchemeTypePrefix = "x-scheme-handler/";
// The sizes of the theme icons every bundle carries.
constexpr std::string_view kIconSizes[] = {"32x32", "128x128", "256x256"};
// Working folders an update makes beside the bundle (and an administrator's replace makes as
// "<bundle>.corvane_current_app"); an interrupted update can leave them.
constexpr std::string_view kWorkingPrefixes[] = {"corvane_current_app", "corvane_updated_app"};
constexpr std::size_t kWorkingSuffixLength = 6;  // mkdtemp's XXXXXX
// Characters that make a desktop entry's Exec argument be quoted (the reserved characters of
// the Desktop Entry format's Exec key).
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// One line of the record: what the install wrote.
enum class Kind { File, Link, Directory, Default, DefaultInNewFile, Bundle };
// Entries stand in the order they were written, a parent folder before its children. remove_kept
// relies on that order when it walks the list backwards to remove folders.
struct Kept {
    Kind kind;
    fs::path path;
    std::string type;  // the MIME type, for Default and DefaultInNewFile
};
// These words are the record's format on disk. Changing one makes read_record refuse records that
// earlier installs wrote, and a new Kind needs a row here to be written and read back.
constexpr std::pair<Kind, std::string_view> kKindNames[] = {
    {Kind::File, "file"},
    {Kind::Link, "link"},
    {Kind::Directory, "folder"},
    {Kind::Default, "default"},
    {Kind::DefaultInNewFile, "default-in-new-file"},
    {Kind::Bundle, "bundle"},
};

std::string_view name_of(Kind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) return name;
    }
    return {};
}

std::string trim(std::string_view text) {
    return std::string(base::trim(text, " \t\r"));
}

// A newline ends a line and does not start another: "a\n\nb" gives "a", "" and "b", and "a\n"
// gives just "a". A carriage return stays on the line; trim drops it where lines are compared.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Ends the last line with a newline too, so a text that lacked one comes back changed even when no
// line was edited.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The length test keeps a lone "[" or "]" from counting as a group; "[]" does count.
bool is_group(const std::string& line) {
    auto text = trim(line);
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

// The key of a "key=value" line, trimmed; empty for anything else.
std::string key_of(const std::string& line) {
    auto text = trim(line);
    // The group test comes before the search for "=", so "[a=b]" is a header and not a key.
    if (text.empty() || text[0] == '#' || is_group(line)) return {};
    auto equals = text.find('=');
    return equals == std::string::npos ? std::string() : trim(std::string_view(text).substr(0, equals));
}

// Call it on a line whose key_of is not empty. Without a "=", npos + 1 wraps to 0 and the whole
// line comes back as the value.
std::string value_of(const std::string& line) {
    return trim(std::string_view(line).substr(line.find('=') + 1));
}

// A path we write into a line-based record and into desktop files: UTF-8 without control
// characters.
bool plain_path(const fs::path& path) {
    const std::string& text = path.native();
    if (formats::utf8_lossy(text) != text) return false;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there and count as below 0x20. A tab or newline let through would split a record
    // line in the wrong place.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Text for an XML element or attribute value.
std::string xml_escaped(std::string_view text) {
    std::string out;
    // One pass over the input, so the "&" of an entity just added is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The desktop's key files and our own record are small; anything larger is not one of them.
constexpr std::size_t kKeyFileLimit = std::size_t{16} << 20;

// Turns a failure into an empty optional without its reason. A caller that must tell a missing
// file from an unreadable one asks exists_at first, as install does for mimeapps.list.
std::optional<std::string> read_file(const fs::path& path) {
    auto text = base::read_file(path, kKeyFileLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Writes `text` to `path` through a temporary file beside it, renamed into place, mode 0644.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text) {
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and readers see either the old text or the new, not a half-written file.
    fs::path temporary = path;
    temporary += ".tandemora-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the test, because buffered data may reach the disk only now and a failure
        // then shows in the stream's state.
        out.close();
        if (!out) return std::unexpected("cannot write " + temporary.string());
    }
    std::error_code error;
    // The mode is set before the rename, so the file already has it when it appears under its
    // final name.
    fs::permissions(temporary, fs::perms(0644), error);
    if (!error) fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected("cannot write " + path.string() + ": " + error.message());
    }
    return {};
}

// Looks at the entry itself and does not follow a link, so a dangling link counts as present. An
// installed link whose bundle has been deleted is still found this way.
bool exists_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path record_path(const InstallPlace& place, std::string_view identifier) {
    return place.data / "applications" / (std::string(identifier) + ".install");
}

// Fields are separated by tabs and the path comes last: "link", tab, "/home/u/.local/bin/app", or
// "default", tab, "x-scheme-handler/abc", tab, the path of mimeapps.list. read_record is the
// counterpart and must change with it.
std::string record_text(const std::vector<Kept>& kept) {
    std::string text;
    for (const auto& item : kept) {
        text += std::string(name_of(item.kind)) + "\t";
        if (!item.type.empty()) text += item.type + "\t";
        text += item.path.string() + "\n";
    }
    return text;
}

// Strict on purpose of removal: one line it cannot read fails the whole record, so uninstall does
// not act on part of a file this program may not have written. Empty lines are skipped.
std::expected<std::vector<Kept>, std::string> read_record(const fs::path& record) {
    auto text = read_file(record);
    if (!text) return std::unexpected("cannot read " + record.string());
    std::vector<Kept> kept;
    for (const auto& line : split_lines(*text)) {
        if (line.empty()) continue;
        auto tab = line.find('\t');
        std::optional<Kind> kind;
        for (const auto& [k, name] : kKindNames) {
            // The whole word before the first tab has to match, so "default" and
            // "default-in-new-file" are not confused. A line without a tab matches no kind.
            if (tab != std::string::npos && line.compare(0, tab, name) == 0 && name.size() == tab) kind = k;
        }
        if (!kind)
            return std::unexpected(record.string() + " is not a record this program wrote (line \"" + line +
                                   "\")");
        std::string rest = line.substr(tab + 1);
        Kept item{*kind, {}, {}};
        if (*kind == Kind::Default || *kind == Kind::DefaultInNewFile) {
            auto second = rest.find('\t');
            if (second == std::string::npos)
                return std::unexpected(record.string() + " has a default without a type");
            item.type = rest.substr(0, second);
            rest = rest.substr(second + 1);
        }
        item.path = rest;
        // A relative path would make the removal depend on the folder the program was started in.
        if (!item.path.is_absolute())
            return std::unexpected(record.string() + " names a relative path: " + rest);
        kept.push_back(std::move(item));
    }
    return kept;
}

// Working folders an interrupted update left beside `bundle`.
std::vector<fs::path> update_leftovers(const fs::path& bundle) {
    std::vector<fs::path> found;
    std::error_code error;
    // For a bundle "/opt/App" this looks in "/opt" for a folder "App.corvane_current_app", or for
    // one of the working prefixes followed by exactly six characters, such as
    // "corvane_updated_appAb12Cd". When the parent folder cannot be listed the result is empty.
    const std::string administrators = bundle.filename().string() + ".corvane_current_app";
    for (const auto& entry : fs::directory_iterator(bundle.parent_path(), error)) {
        std::error_code ignored;
        // is_directory follows links, so the second test is what leaves out a link to a folder.
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        const std::string name = entry.path().filename().string();
        bool ours = name == administrators;
        for (auto prefix : kWorkingPrefixes) {
            if (name.size() == prefix.size() + kWorkingSuffixLength && name.starts_with(prefix)) ours = true;
        }
        if (ours) found.push_back(entry.path());
    }
    return found;
}

// Undoes what `kept` lists, files first, then folders deepest first (each only when empty).
// Returns how many files and links went.
int remove_kept(const std::vector<Kept>& kept, std::string_view desktop_id, bool clean_bundle_leftovers,
                std::vector<std::string>& notes) {
    int removed = 0;
    std::error_code ignored;
    for (const auto& item : kept) {
        // The status is that of the entry itself, so each kind is removed only while it is still
        // what the install made. A link or folder the user has put where a file was stays.
        const auto status = fs::symlink_status(item.path, ignored);
        switch (item.kind) {
            case Kind::File:
                if (fs::is_regular_file(status) && fs::remove(item.path, ignored)) ++removed;
                break;
            case Kind::Link:
                if (fs::is_symlink(status) && fs::remove(item.path, ignored)) ++removed;
                break;
            case Kind::Default:
            case Kind::DefaultInNewFile: {
                auto text = read_file(item.path);
                if (!text) break;
                // Edits the file as it is now and takes out just this program's id, so changes
                // made to it since the install survive.
                auto without = without_default_handler(*text, item.type, desktop_id);
                // A file the install created goes once no key is left in it. With two types
                // recorded, the first pass leaves the other type's line and rewrites the file, and
                // the second leaves the bare header and deletes it.
                if (item.kind == Kind::DefaultInNewFile && names_no_handler(without)) {
                    fs::remove(item.path, ignored);
                } else if (without != *text) {
                    if (auto written = write_file(item.path, without); !written)
                        notes.push_back(written.error());
                }
                break;
            }
            case Kind::Bundle:
                // Off when install undoes its own failed attempt, which leaves folders beside the
                // bundle alone.
                if (clean_bundle_leftovers) {
                    for (const auto& leftover : update_leftovers(item.path)) {
                        platform::remove_tree(leftover);
                        notes.push_back("removed " + leftover.string() + ", left by an interrupted update");
                    }
                }
                break;
            // Folders wait for the loop below, when the files and links inside them are gone.
            case Kind::Directory:
                break;
        }
    }
    // Backwards means children before parents: with "share" noted before "share/applications", the
    // inner folder goes first and the outer one may then be empty. A folder that holds anything
    // else stays.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->kind == Kind::Directory && fs::is_empty(it->path, ignored)) fs::remove(it->path, ignored);
    }
    return removed;
}

// Runs a cache tool to its end (bounded), when it is installed.
void run_tool(const fs::path& program, const std::vector<std::string>& arguments) {
    std::error_code error;
    // A missing tool is no error, and neither is one that fails: nothing here is reported, since
    // the install itself does not depend on the caches.
    if (!fs::exists(program, error)) return;
    auto child = platform::spawn_process(program, arguments, platform::Streams::Null);
    if (!child) return;
    // Polled against the steady clock, so a change of the system time does not move the limit.
    // After 30 seconds the waiting ends and the caller carries on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!child->reap() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Keeps caches that already exist current; makes none (a file nobody would remove).
void refresh_caches(const InstallPlace& place) {
    const fs::path applications = place.data / "applications";
    if (exists_at(applications / "mimeinfo.cache"))
        run_tool("/usr/bin/update-desktop-database", {"-q", applications.string()});
    const fs::path hicolor = place.data / "icons/hicolor";
    if (exists_at(hicolor / "icon-theme.cache"))
        run_tool("/usr/bin/gtk-update-icon-cache", {"-q", "-t", "-f", hicolor.string()});
}

bool on_search_path(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        // Compares the paths as written, without resolving links. For the last element colon is
        // npos, and substr then takes all that remains.
        if (fs::path(rest.substr(0, colon)) == folder) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// The scheme types the desktop entry declares in its MimeType line.
std::vector<std::string> scheme_types(std::string_view entry) {
    // "MimeType=text/html;x-scheme-handler/abc;" gives the single type "x-scheme-handler/abc",
    // prefix included, which is the key mimeapps.list uses.
    std::vector<std::string> types;
    for (const auto& line : split_lines(entry)) {
        if (key_of(line) != "MimeType") continue;
        std::stringstream values(value_of(line));
        std::string type;
        while (std::getline(values, type, ';')) {
            if (type.starts_with(kSchemeTypePrefix)) types.push_back(type);
        }
    }
    return types;
}

// Creates `folder` and the parents it lacks, mode 0755, each one noted in `kept`.
std::expected<void, std::string> make_folders(const fs::path& folder, std::vector<Kept>& kept) {
    // Walks up from `folder` to the first entry that exists, then creates from the top down.
    // Folders that were already there are not noted, so an uninstall leaves them even when they
    // end up empty.
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !exists_at(at); at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent; without this the walk would not end there.
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code error;
        // create_directory returns false with no error when the folder has appeared in the
        // meantime, which is no failure.
        if (!fs::create_directory(*it, error) && error)
            return std::unexpected("cannot create " + it->string() + ": " + error.message());
        kept.push_back({Kind::Directory, *it, {}});
        // Set explicitly because the process's umask may have narrowed the mode at creation.
        fs::permissions(*it, fs::perms(0755), error);
    }
    std::error_code error;
    // exists_at also accepts a file or a dangling link at `folder`, so the walk may have created
    // nothing; this catches that case.
    if (!fs::is_directory(folder, error)) return std::unexpected(folder.string() + " is not a folder");
    return {};
}

}  // namespace

std::expected<InstallPlace, std::string> InstallPlace::for_user() {
    auto data = platform::user_directory(platform::UserDirectory::Data);
    auto bin = platform::user_directory(platform::UserDirectory::Executables);
    auto config = platform::user_directory(platform::UserDirectory::Config);
    if (!data || !bin || !config)
        return std::unexpected(std::string("the home folder is not known (HOME is not set)"));
    // Without a polkit folder, install skips the policy files for a single user.
    return InstallPlace{*data, *bin, *config / "mimeapps.list", std::nullopt, false};
}

InstallPlace InstallPlace::for_all_users(const fs::path& prefix) {
    return InstallPlace{prefix / "share", prefix / "bin", prefix / "share/applications/mimeapps.list",
                        fs::path("/usr/share/polkit-1/actions"), true};
}

// Judges by the names alone and does not touch the disk: "/opt/App/Contents/MacOS/app" gives
// "/opt/App", and a path without those two folder names gives nothing.
std::optional<fs::path> bundle_of(const fs::path& executable) {
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    return contents.parent_path();
}

std::vector<std::string> missing_install_files(const fs::path& bundle, std::string_view identifier) {
    const std::string id(identifier);
    std::vector<std::string> wanted = {"Contents/Resources/" + id + ".desktop",
                                       "Contents/Resources/" + id + ".metainfo.xml"};
    for (auto size : kIconSizes)
        wanted.push_back("Contents/Resources/icons/hicolor/" + std::string(size) + "/apps/" + id + ".png");
    std::vector<std::string> missing;
    // When the plist names no executable, that is reported in place of the executable's path, and
    // the remaining files are still checked, so one message lists all that is lacking.
    auto name = app::bundle_executable_name(bundle / "Contents/Info.plist");
    if (!name) {
        missing.emplace_back("Contents/Info.plist (naming the executable)");
    } else {
        wanted.insert(wanted.begin(), "Contents/MacOS/" + *name);
    }
    for (const auto& file : wanted) {
        std::error_code error;
        // Follows links, so a link to a regular file is accepted. A file that cannot be examined
        // counts as missing.
        if (!fs::is_regular_file(bundle / file, error)) missing.push_back(file);
    }
    return missing;
}

// Wider than the quoting in desktop_exec_value, which only doubles "%". A program that takes
// Exec's first word literally would look for the doubled form, so desktop_entry prefers the link
// for such a path too.
bool needs_quoting(std::string_view argument) {
    return argument.find_first_of(kReserved) != std::string_view::npos ||
           argument.find('%') != std::string_view::npos;
}

// Two passes, and their order matters: first the Exec quoting, then the escaping of the key's
// value. "/a b/$x" becomes "\"/a b/\\$x\"" as an escaped C++ literal, that is, quoted with one
// backslash before the dollar sign; the second pass doubles that backslash. "/a%b" needs no quotes
// and becomes "/a%%b". The closing %u stands for the URL the desktop passes and is added last, so
// its percent sign is not doubled.
std::string desktop_exec_value(std::string_view executable) {
    std::string argument;
    if (executable.find_first_of(kReserved) == std::string_view::npos) {
        argument = executable;
    } else {
        argument = "\"";
        for (char c : executable) {
            // The characters that keep a special meaning inside double quotes; the other reserved
            // ones are covered by the quotes alone.
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += "\"";
    }
    // The string-value escape applies to the quoted text, so a \ of the quoting is doubled too.
    std::string value;
    for (char c : argument) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value + " %u";
}

// Makes `desktop_id` the sole default for `type`. "[Default Applications]" with "T=a.desktop;"
// below it becomes the same header with "T=b.desktop;" when T is given to b.desktop; the earlier
// handler is not kept. Lines of other types and of other groups pass through unchanged.
std::string with_default_handler(std::string_view mimeapps, std::string_view type,
                                 std::string_view desktop_id) {
    auto lines = split_lines(mimeapps);
    const std::string entry = std::string(type) + "=" + std::string(desktop_id) + ";";
    std::vector<std::string> result;
    bool in_defaults = false, placed = false;
    for (const auto& line : lines) {
        if (is_group(line)) {
            in_defaults = trim(line) == kDefaultGroup;
            result.push_back(line);
            // Goes right below the first such header. `placed` keeps a repeated group from getting
            // a second line, while old lines for the type are dropped from the repeated group as
            // well.
            if (in_defaults && !placed) {
                result.push_back(entry);
                placed = true;
            }
            continue;
        }
        if (in_defaults && key_of(line) == type) continue;
        result.push_back(line);
    }
    // No such group yet: one is added at the end, after a blank line unless the text is empty or
    // already ends in one.
    if (!placed) {
        if (!result.empty() && !trim(result.back()).empty()) result.emplace_back();
        result.emplace_back(kDefaultGroup);
        result.push_back(entry);
    }
    return join_lines(result);
}

// Takes one id out of the type's list and keeps the others in their order:
// "T=a.desktop;b.desktop;" without b.desktop leaves "T=a.desktop;". When no other id remains the
// line goes, but the group header stays.
std::string without_default_handler(std::string_view mimeapps, std::string_view type,
                                    std::string_view desktop_id) {
    std::vector<std::string> result;
    bool in_defaults = false;
    for (const auto& line : split_lines(mimeapps)) {
        if (is_group(line)) in_defaults = trim(line) == kDefaultGroup;
        if (!in_defaults || key_of(line) != type) {
            result.push_back(line);
            continue;
        }
        std::stringstream values(value_of(line));
        std::string value, kept;
        while (std::getline(values, value, ';')) {
            if (!value.empty() && value != desktop_id) kept += value + ";";
        }
        if (!kept.empty()) result.push_back(std::string(type) + "=" + kept);
    }
    return join_lines(result);
}

// A key in any group counts, so a file with other associations is not empty in this sense. Blank
// lines, comments and headers alone are, and remove_kept may then delete a file the install
// created.
bool names_no_handler(std::string_view mimeapps) {
    for (const auto& line : split_lines(mimeapps)) {
        if (!key_of(line).empty()) return false;
    }
    return true;
}

namespace {

// The desktop entry of `bundle`: its own, with Exec naming its executable. A path that needs
// quoting is named through the command's link when that one needs none: xdg-open without a
// desktop environment takes Exec's first word as the program, unquoted.
std::expected<std::string, std::string> desktop_entry(const fs::path& bundle, std::string_view identifier,
                                                      const InstallPlace& place) {
    const fs::path source = bundle / "Contents/Resources" / (std::string(identifier) + ".desktop");
    auto command = app::bundle_executable_name(bundle / "Contents/Info.plist");
    if (!command) return std::unexpected((bundle / "Contents/Info.plist").string() + " names no executable");
    const fs::path executable = bundle / "Contents/MacOS" / *command;
    const fs::path link = place.bin / *command;
    auto entry_template = read_file(source);
    if (!entry_template) return std::unexpected("cannot read " + source.string());
    // For a bundle at "/opt/My App" and a link "/usr/local/bin/app", Exec names the link. When
    // both paths need quoting the executable is named, quoted.
    const fs::path started =
        needs_quoting(executable.string()) && !needs_quoting(link.string()) ? link : executable;
    std::vector<std::string> entry_lines;
    bool has_exec = false;
    for (auto& line : split_lines(*entry_template)) {
        // Replaces the line whatever group it stands in, so an additional action of the entry
        // starts this executable as well.
        if (key_of(line) == "Exec") {
            line = "Exec=" + desktop_exec_value(started.string());
            has_exec = true;
        }
        entry_lines.push_back(std::move(line));
    }
    if (!has_exec) return std::unexpected(source.string() + " has no Exec line");
    return join_lines(entry_lines);
}

}  // namespace

// True means the entry was rewritten. False covers the cases with nothing to do: no record, an
// entry that is not this bundle's, or one already current. An error comes from a record or bundle
// that cannot be read, or a failed write.
std::expected<bool, std::string> refresh_desktop_entry(const fs::path& bundle, std::string_view identifier,
                                                       const InstallPlace& place) {
    const fs::path record = record_path(place, identifier);
    if (!exists_at(record)) return false;
    const auto kept = TRY(read_record(record));
    const fs::path target = place.data / "applications" / (std::string(identifier) + ".desktop");
    bool ours = false, written_here = false;
    for (const auto& item : kept) {
        if (item.kind == Kind::Bundle && item.path == bundle) ours = true;
        if (item.kind == Kind::File && item.path == target) written_here = true;
    }
    // Another bundle's install, or an entry the user has since replaced with a file of theirs.
    if (!ours || !written_here || !fs::is_regular_file(fs::symlink_status(target))) return false;
    const std::string entry = TRY(desktop_entry(bundle, identifier, place));
    // Equal text is not written again, which also spares running the cache tools. An unreadable
    // file differs from the entry and is rewritten.
    if (read_file(target) == entry) return false;
    TRY_VOID(write_file(target, entry));
    refresh_caches(place);
    return true;
}

std::expected<IntegrationResult, std::string> install(const fs::path& bundle, std::string_view identifier,
                                                      const InstallPlace& place) {
    const std::string id(identifier);
    const std::string desktop_id = id + ".desktop";
    // From here down to the uninstall call nothing is written, so a return before it leaves an
    // earlier install as it was.
    if (auto missing = missing_install_files(bundle, identifier); !missing.empty()) {
        std::string list;
        for (const auto& file : missing) list += (list.empty() ? "" : ", ") + file;
        return std::unexpected(bundle.string() + " lacks what an install needs: " + list);
    }
    // These four are the bases of the recorded paths and end up in line-based files, where a
    // control character would break a line.
    for (const auto& path : {bundle, place.data, place.bin, place.mimeapps}) {
        if (!plain_path(path))
            return std::unexpected("the path " + formats::utf8_lossy(path.string()) +
                                   " is not UTF-8 without control characters, which a desktop entry needs");
    }
    const fs::path resources = bundle / "Contents/Resources";
    // Dereferenced without a test because missing_install_files has just reported a plist that
    // names no executable.
    const std::string command = *app::bundle_executable_name(bundle / "Contents/Info.plist");
    const fs::path executable = bundle / "Contents/MacOS" / command;
    const fs::path link = place.bin / command;
    const std::string entry = TRY(desktop_entry(bundle, identifier, place));

    // What goes where: (target, source file, or the text to write when the source is empty).
    struct Planned {
        fs::path target;
        fs::path source;
        std::string text;
    };
    std::vector<Planned> files = {
        {place.data / "applications" / desktop_id, {}, entry},
        {place.data / "metainfo" / (id + ".metainfo.xml"), resources / (id + ".metainfo.xml"), {}}};
    std::error_code error;
    const fs::path icons = resources / "icons";
    for (auto it = fs::recursive_directory_iterator(icons, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Takes whatever sizes the bundle has, not just the required ones, and mirrors the tree:
        // "icons/hicolor/32x32/apps/x.png" in the bundle goes to the same relative path under the
        // data folder.
        if (it->is_regular_file(error))
            files.push_back({place.data / "icons" / it->path().lexically_relative(icons), it->path(), {}});
    }
    if (place.polkit_actions && fs::is_directory(*place.polkit_actions, error)) {
        for (const auto& item : fs::directory_iterator(resources, error)) {
            if (item.path().extension() != ".policy" || !item.is_regular_file(error)) continue;
            // The action names the program pkexec may run for it: this bundle's executable.
            auto policy = read_file(item.path());
            if (!policy) return std::unexpected("cannot read " + item.path().string());
            const std::string_view placeholder = "@EXECUTABLE@";
            for (auto at = policy->find(placeholder); at != std::string::npos;
                 at = policy->find(placeholder, at))
                policy->replace(at, placeholder.size(), xml_escaped(executable.string()));
            // Written as text and not linked, since the installed policy differs from the bundle's
            // by the path filled in.
            files.push_back({*place.polkit_actions / item.path().filename(), {}, std::move(*policy)});
        }
    }
    // An earlier install is replaced; anything else in the way stops this one before it writes.
    const fs::path record = record_path(place, identifier);
    std::vector<fs::path> earlier = {};
    if (exists_at(record)) {
        auto kept = TRY(read_record(record));
        earlier.push_back(record);
        for (const auto& item : kept) earlier.push_back(item.path);
    }
    // mimeapps.list is left out because it is merged with what is there, not replaced.
    std::vector<fs::path> targets = {link, record};
    for (const auto& file : files) targets.push_back(file.target);
    for (const auto& target : targets) {
        if (exists_at(target) && std::find(earlier.begin(), earlier.end(), target) == earlier.end())
            return std::unexpected(target.string() +
                                   " is in the way: it was not written by an install of this program. "
                                   "Move it away, then run --install again.");
    }
    std::vector<std::string> lines;
    if (!earlier.empty()) {
        // Works from the earlier record, so files that install wrote and this one no longer has go
        // as well. It has to come before the first write, or it would remove the new files at the
        // same paths.
        auto removed = uninstall(identifier, place);
        if (!removed) return std::unexpected("replacing the earlier install: " + removed.error());
        lines.push_back("replaced the earlier install");
    }

    // The bundle's own entry lets refresh_desktop_entry recognise whose install this is and lets
    // uninstall say where the program stays. remove_kept does not delete the bundle for it.
    std::vector<Kept> kept = {{Kind::Bundle, bundle, {}}};
    // Undoes what `kept` lists at the time of the call, so a step has to be noted there before a
    // later one can fail.
    auto fail = [&](const std::string& text) -> std::expected<IntegrationResult, std::string> {
        std::vector<std::string> ignored;
        remove_kept(kept, desktop_id, false, ignored);
        return std::unexpected(text);
    };
    for (const auto& file : files) {
        if (auto made = make_folders(file.target.parent_path(), kept); !made) return fail(made.error());
        if (file.source.empty()) {
            // Noted before the write, so a write that fails part-way is covered by the undo; if no
            // file was made, remove_kept finds none and moves on.
            kept.push_back({Kind::File, file.target, {}});
            if (auto written = write_file(file.target, file.text); !written) return fail(written.error());
        } else {
            // A link into the bundle, not a copy: an update replaces the bundle at the same path,
            // and the desktop then reads the new version's metainfo and icons.
            fs::create_symlink(file.source, file.target, error);
            if (error)
                return fail("cannot link " + file.target.string() + " to " + file.source.string() + ": " +
                            error.message());
            // Noted only once the link exists. Had creating it failed because something else stood
            // there, an earlier note would let the undo remove a link that is not this install's.
            kept.push_back({Kind::Link, file.target, {}});
        }
    }
    if (auto made = make_folders(place.bin, kept); !made) return fail(made.error());
    fs::create_symlink(executable, link, error);
    if (error) return fail("cannot link " + link.string() + ": " + error.message());
    kept.push_back({Kind::Link, link, {}});

    // The handler of the entry's schemes.
    const auto types = scheme_types(entry);
    if (!types.empty()) {
        // Asked before the file is written, since it decides whether an uninstall may delete the
        // file or just edit it.
        const bool existed = exists_at(place.mimeapps);
        std::string text;
        if (existed) {
            auto current = read_file(place.mimeapps);
            if (!current) return fail("cannot read " + place.mimeapps.string());
            text = *current;
        } else if (auto made = make_folders(place.mimeapps.parent_path(), kept); !made) {
            return fail(made.error());
        }
        for (const auto& type : types) {
            text = with_default_handler(text, type, desktop_id);
            // One entry for each type, all with the same path, because removal takes out one type
            // at a time. They are noted before the single write below, and undoing them on a file
            // without these lines changes no handler.
            kept.push_back({existed ? Kind::Default : Kind::DefaultInNewFile, place.mimeapps, type});
        }
        if (auto written = write_file(place.mimeapps, text); !written) return fail(written.error());
    }
    // The record comes after the other writes so that it lists them all, including folders made on
    // this line. It does not list itself; uninstall removes it separately.
    if (auto made = make_folders(record.parent_path(), kept); !made) return fail(made.error());
    if (auto written = write_file(record, record_text(kept)); !written) return fail(written.error());
    refresh_caches(place);

    lines.push_back("Installed " + bundle.string() +
                    (place.all_users ? " for every user" : " for this user") + ":");
    lines.push_back("  applications menu entry  " + (place.data / "applications" / desktop_id).string());
    for (const auto& type : types)
        lines.push_back("  handler of " + type.substr(kSchemeTypePrefix.size()) + ": links");
    lines.push_back("  command                  " + link.string());
    if (!place.all_users && !on_search_path(place.bin))
        lines.push_back("(" + place.bin.string() +
                        " is not on your PATH yet; it usually is after the next login)");
    lines.push_back("The record of what was written: " + record.string());
    return IntegrationResult{lines};
}

std::expected<IntegrationResult, std::string> uninstall(std::string_view identifier,
                                                        const InstallPlace& place) {
    const fs::path record = record_path(place, identifier);
    if (!exists_at(record))
        return std::unexpected("nothing to remove: there is no install record " + record.string());
    // Read in full before anything is removed, so a damaged record stops the uninstall with the
    // files still in place.
    auto kept = TRY(read_record(record));
    std::vector<std::string> notes;
    std::error_code error;
    // Removed before the files it lists, because it lies in the applications folder, which
    // remove_kept deletes only when empty. If it cannot be removed, the uninstall ends here with
    // the rest untouched.
    fs::remove(record, error);
    if (error) return std::unexpected("cannot remove " + record.string() + ": " + error.message());
    // The notes name update folders that were cleaned up and handler files that could not be
    // rewritten; the latter do not make the uninstall fail.
    const int removed = remove_kept(kept, std::string(identifier) + ".desktop", true, notes);
    refresh_caches(place);

    std::vector<std::string> lines = {"Removed what the install wrote (" + std::to_string(removed) +
                                      " files and links)."};
    lines.insert(lines.end(), notes.begin(), notes.end());
    for (const auto& item : kept) {
        if (item.kind == Kind::Bundle && exists_at(item.path))
            lines.push_back("The program itself stays in " + item.path.string() +
                            ": delete that folder to remove it.");
    }
    // user_directory gives the folder of one user, so the line is left out when the install was
    // for everyone.
    if (!place.all_users) {
        if (auto data = platform::user_directory(platform::UserDirectory::Data))
            lines.push_back("Website data stays in " + (*data / identifier).string() + ".");
    }
    return IntegrationResult{lines};
}

}  // namespace desktop
