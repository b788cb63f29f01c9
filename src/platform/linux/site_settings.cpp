/*
 * Keeps settings per origin in one text file: a header line, then one line per setting with
 * origin, key and value separated by tabs. Nothing is cached: get and all parse the file on each
 * call, while set and forget parse it, change the list and pass it to write, which replaces the
 * whole file. Reading is all or nothing, so a single bad line yields an empty list.
 */
#include "platform/site_settings.h"
#include "base/system.h"
#include "platform/entropy.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform {
namespace {

constexpr std::string_view kHeader = "tandemora-site-settings 1";
// Far more than any user collects; a larger file is not ours and counts as damaged.
constexpr std::size_t kFileLimit = 1024 * 1024;

// Tab and newline lie below 0x20, so a field that passes can neither split its line nor start
// another.
bool valid_field(std::string_view text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative
        // and pass for a control character.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Nothing for a file that is missing, unreadable or damaged: every setting is then asked again.
std::vector<SiteSetting> read_settings(const std::filesystem::path& file) {
    auto text = base::read_file(file, kFileLimit);
    if (!text) return {};
    std::string_view rest(*text);
    auto next_line = [&]() -> std::optional<std::string_view> {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends with a newline
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    // An empty file gives no line at all, which also compares unequal to the header.
    if (next_line() != kHeader) return {};
    std::vector<SiteSetting> settings;
    while (!rest.empty()) {
        auto line = next_line();
        if (!line) return {};
        const std::size_t first = line->find('\t');
        // The guard keeps npos + 1 from wrapping to 0. In "a\tzoom\t1.5" first is 1 and second is
        // 6, so the key is the 4 characters from index 2.
        const std::size_t second = first == std::string_view::npos ? first : line->find('\t', first + 1);
        if (second == std::string_view::npos) return {};
        SiteSetting setting{std::string(line->substr(0, first)),
                            std::string(line->substr(first + 1, second - first - 1)),
                            std::string(line->substr(second + 1))};
        // A third tab on the line ends up inside the value and is refused here.
        if (!valid_field(setting.origin) || !valid_field(setting.key) || !valid_field(setting.value))
            return {};
        settings.push_back(std::move(setting));
    }
    return settings;
}

}  // namespace

bool is_permission_key(std::string_view key) {
    // Any key other than zoom counts, so a newly added key is a permission unless it is excluded
    // here.
    return key != "zoom";
}

std::optional<std::string> SiteSettings::get(std::string_view origin, std::string_view key) const {
    for (auto& setting : read_settings(m_file)) {
        if (setting.origin == origin && setting.key == key) return std::move(setting.value);
    }
    return std::nullopt;
}

std::vector<SiteSetting> SiteSettings::all() const {
    return read_settings(m_file);
}

std::expected<void, std::string> SiteSettings::set(std::string_view origin, std::string_view key,
                                                   std::string_view value) {
    if (!valid_field(origin) || !valid_field(key) || (!value.empty() && !valid_field(value)) ||
        origin.find('\t') != std::string_view::npos || key.find('\t') != std::string_view::npos) {
        return std::unexpected("not a site setting: " + std::string(key));
    }
    auto settings = read_settings(m_file);
    auto found = std::find_if(settings.begin(), settings.end(),
                              [&](const SiteSetting& s) { return s.origin == origin && s.key == key; });
    // An empty value means removal; removing a setting that is not stored succeeds without a
    // write.
    if (value.empty()) {
        if (found == settings.end()) return {};
        settings.erase(found);
    } else if (found != settings.end()) {
        found->value = value;
    } else {
        settings.push_back({std::string(origin), std::string(key), std::string(value)});
    }
    return write(settings);
}

std::expected<std::size_t, std::string> SiteSettings::forget(std::string_view origin,
                                                             bool (*which)(std::string_view key)) {
    auto settings = read_settings(m_file);
    // An empty origin matches every origin, leaving the choice to `which` alone.
    const auto removed = std::erase_if(settings, [&](const SiteSetting& s) {
        return (origin.empty() || s.origin == origin) && which(s.key);
    });
    if (removed == 0) return 0;
    if (auto written = write(settings); !written) return std::unexpected(written.error());
    return removed;
}

// A new file beside the old one, synced, then renamed over it: a reader sees the old settings
// or the new ones, never a part.
std::expected<void, std::string> SiteSettings::write(const std::vector<SiteSetting>& settings) const {
    std::string text(kHeader);
    text += '\n';
    // Fields go out unescaped, relying on the checks in set and read_settings.
    for (const auto& s : settings) text += s.origin + '\t' + s.key + '\t' + s.value + '\n';
    const auto folder = m_file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::array<std::byte, 6> bytes{};
    (void)random_bytes(bytes);
    std::string suffix;
    for (auto b : bytes) suffix += "0123456789abcdef"[std::to_integer<unsigned>(b) % 16];
    std::string name = ".";
    name += m_file.filename().string();
    name += '.';
    name += suffix;
    // In the same folder as the target, because a rename replaces a file atomically only within
    // one filesystem.
    const auto temporary = folder / name;
    auto file = base::create(temporary, 0600);
    if (!file) return std::unexpected(file.error().text());
    // Each step runs only if the one before it succeeded. Syncing before the rename keeps a crash
    // from leaving the real name on incomplete contents.
    auto written = base::write_all(file->get(), text);
    if (written) written = base::fsync(file->get());
    if (written) written = base::close(std::move(*file));
    if (written) written = base::rename(temporary, m_file);
    if (!written) {
        // The removal reports into `error`, so the failure held in `written` is still the one
        // returned.
        std::filesystem::remove(temporary, error);
        return std::unexpected(written.error().text());
    }
    return {};
}

}  // namespace platform
