#pragma once

// Where a download is written and how it reaches its final name. A download never replaces,
// truncates or removes a file it did not make: it is written under a partial name of its own
// and, once complete, moved to the first free name of "name.ext", "name (1).ext", "name (2).ext"…
// A failed or cancelled download leaves nothing behind.

#include "base/unique_fd.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The user's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads), made when missing; the home
// folder only when that folder cannot be made.
std::filesystem::path download_folder();

// A name a page suggested, made fit to create in a folder: only its last path component, without
// control characters, leading dots or spaces and trailing dots or spaces, cut to a length every
// file system takes (keeping the extension); "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// "report.pdf" with n = 0 is itself, with n = 1 "report (1).pdf"; a name without an extension (or
// a dot only at its start) takes the number at its end.
std::string numbered_name(std::string_view name, unsigned n);

// A download on its way: a file made for it alone in the folder, which the engine then writes.
class PartialDownload {
  public:
    // Makes the partial file ".<name>.<random>.part" in `folder` for a download to be named `name`
    // (already clean). The error is the system's text.
    static std::expected<PartialDownload, std::string> create(const std::filesystem::path& folder,
                                                              std::string name);
    PartialDownload(PartialDownload&&) = default;
    PartialDownload& operator=(PartialDownload&&) = default;
    // Removes the partial file unless it was finished.
    ~PartialDownload();

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path partial_path() const { return m_folder / m_partial; }
    const std::string& name() const { return m_name; }

    // Moves the partial file to the first free numbered name, never over an existing file;
    // returns the final path.
    std::expected<std::filesystem::path, std::string> finish();
    // Removes the partial file (and what the engine left beside it).
    void discard();

  private:
    PartialDownload() = default;
    std::filesystem::path m_folder;
    base::UniqueFd m_folder_fd;  // the folder the partial file was made in, whatever it is renamed to
    std::string m_partial;       // empty once finished or discarded
    std::string m_name;
};

}  // namespace platform
