#pragma once

// What the user decided for a site and the program keeps across runs: the answer to each kind
// of permission a page asked for, and the page zoom. One small text file in the program's data
// folder, read afresh at each look-up (so a change made from the command line holds at once)
// and replaced atomically at each change. A file that cannot be read, or is damaged, counts as
// empty: the user is asked again, nothing fails.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SiteSetting {
    std::string origin;  // "https://host[:port]"
    std::string key;     // "notifications", "camera", …, "zoom"
    std::string value;   // "allow" or "block" for a permission; a factor for the zoom
    bool operator==(const SiteSetting&) const = default;
};

class SiteSettings {
  public:
    // The file the program keeps them in, inside its data folder.
    static constexpr std::string_view kFileName = "site-settings";

    explicit SiteSettings(std::filesystem::path file) : m_file(std::move(file)) {}

    const std::filesystem::path& file() const { return m_file; }
    std::optional<std::string> get(std::string_view origin, std::string_view key) const;
    // Every setting, in the file's order (origins in the order they were first set).
    std::vector<SiteSetting> all() const;
    // Sets the value; an empty value removes the setting. The error is the system's text.
    std::expected<void, std::string> set(std::string_view origin, std::string_view key,
                                         std::string_view value);
    // Removes every setting of `origin` whose key passes `which`, or of every origin when
    // `origin` is empty; returns how many were removed.
    std::expected<std::size_t, std::string> forget(std::string_view origin,
                                                   bool (*which)(std::string_view key));

  private:
    std::expected<void, std::string> write(const std::vector<SiteSetting>& settings) const;
    std::filesystem::path m_file;
};

// Whether a key names a permission (every key but the zoom).
bool is_permission_key(std::string_view key);

}  // namespace platform
