#include "platform/download_files.h"
#include "base/system.h"
#include "platform/directories.h"
#include "platform/entropy.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace platform {
namespace {

// Room below NAME_MAX (255 bytes) for the partial file's dot, random part and suffixes, the
// engine's own suffix while it writes, and a number of the final name.
constexpr std::size_t kNameLimit = 200;
// The engine writes the destination through a file of this suffix beside it.
constexpr std::string_view kEngineSuffix = ".wkdownload";
constexpr unsigned kMaxNumber = 10000;

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The length of `text` cut to at most `limit` bytes at a UTF-8 character boundary.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// Where the extension starts ("report.tar.gz" keeps ".gz"); npos when there is none.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return dot;
}

std::string random_part() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::byte, 6> bytes{};
    // Should the source fail, the name is still made with O_EXCL: a clash only means a retry.
    (void)random_bytes(bytes);
    std::string text;
    for (auto b : bytes) text += kLetters[std::to_integer<unsigned>(b) % (sizeof kLetters - 1)];
    return text;
}

}  // namespace

std::filesystem::path download_folder() {
    auto home = user_directory(UserDirectory::Home).value_or("/");
    auto folder = user_directory(UserDirectory::Downloads);
    // A configured folder that is the home folder itself is taken as configured.
    if (!folder) folder = home / "Downloads";
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (std::filesystem::is_directory(*folder, error)) return *folder;
    return home;
}

std::string clean_download_name(std::string_view suggested) {
    const std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        if (!is_control(static_cast<unsigned char>(c))) name += c;
    }
    const std::size_t first = name.find_first_not_of(". ");
    name.erase(0, first == std::string::npos ? name.size() : first);
    const std::size_t last = name.find_last_not_of(". ");
    name.erase(last == std::string::npos ? 0 : last + 1);
    if (name.empty()) return "download";
    if (name.size() <= kNameLimit) return name;
    std::string_view view(name);
    const std::size_t dot = extension_start(view);
    // An extension of a sensible length is kept; the stem is cut.
    if (dot != std::string_view::npos && view.size() - dot <= 20) {
        const std::string_view extension = view.substr(dot);
        const std::string_view stem = view.substr(0, dot);
        return std::string(stem.substr(0, utf8_cut(stem, kNameLimit - extension.size()))) +
               std::string(extension);
    }
    return std::string(view.substr(0, utf8_cut(view, kNameLimit)));
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::string number = " (" + std::to_string(n) + ")";
    const std::size_t dot = extension_start(name);
    if (dot == std::string_view::npos) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::expected<PartialDownload, std::string> PartialDownload::create(const std::filesystem::path& folder,
                                                                    std::string name) {
    auto folder_fd = base::open(folder, O_RDONLY | O_DIRECTORY);
    if (!folder_fd) return std::unexpected(folder_fd.error().text());
    for (int attempt = 0;; ++attempt) {
        std::string partial = ".";
        partial += name;
        partial += '.';
        partial += random_part();
        partial += ".part";
        auto file = base::createat(folder_fd->get(), partial, 0644);
        if (file) {
            PartialDownload download;
            download.m_folder = folder;
            download.m_folder_fd = std::move(*folder_fd);
            download.m_partial = std::move(partial);
            download.m_name = std::move(name);
            return download;
        }
        if (file.error().code != EEXIST || attempt == 16) return std::unexpected(file.error().text());
    }
}

PartialDownload::~PartialDownload() {
    if (m_folder_fd) discard();
}

std::expected<std::filesystem::path, std::string> PartialDownload::finish() {
    if (m_partial.empty()) return std::unexpected("the download was already finished");
    for (unsigned n = 0; n < kMaxNumber; ++n) {
        std::string final_name = numbered_name(m_name, n);
        // RENAME_NOREPLACE: a file that appeared under the name meanwhile is never replaced.
        auto moved =
            base::renameat2(m_folder_fd.get(), m_partial, m_folder_fd.get(), final_name, RENAME_NOREPLACE);
        if (moved) {
            m_partial.clear();
            return m_folder / final_name;
        }
        if (moved.error().code != EEXIST) return std::unexpected(moved.error().text(final_name));
    }
    return std::unexpected("no free name for " + m_name + " in " + m_folder.string());
}

void PartialDownload::discard() {
    if (m_partial.empty()) return;
    // Both names were made for this download alone.
    (void)base::unlinkat(m_folder_fd.get(), m_partial + std::string(kEngineSuffix), 0);
    (void)base::unlinkat(m_folder_fd.get(), m_partial, 0);
    m_partial.clear();
}

}  // namespace platform
