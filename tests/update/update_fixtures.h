#pragma once

// Fixtures for the updater's tests: temporary folders, gzip tar archives written with
// libarchive, bundle layouts, and a throwaway minisign key made by the minisign tool.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace update::test {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

  private:
    fs::path m_path;
};

enum class EntryType { File, Directory, Symlink, Hardlink, Fifo, CharDevice };

struct ArchiveEntry {
    ArchiveEntry(std::string p, EntryType t = EntryType::File, std::string c = {}, unsigned m = 0644,
                 std::string l = {})
        : path(std::move(p)), type(t), content(std::move(c)), mode(m), link(std::move(l)) {}
    std::string path;
    EntryType type = EntryType::File;
    std::string content;  // files
    unsigned mode = 0644;
    std::string link;  // symlink target or hard-link source
};

// A tar archive of the entries, in order, gzip-compressed unless asked otherwise.
enum class Compression { Gzip, None };
std::vector<std::uint8_t> make_archive(const std::vector<ArchiveEntry>& entries,
                                       Compression compression = Compression::Gzip);

inline constexpr const char* kIdentifier = "com.tandemora.desktop";

// An XML Info.plist with these values and a "Marker" key; an empty value leaves its key out.
std::string info_plist(const std::string& marker, const std::string& version = "0.1.0",
                       const std::string& identifier = kIdentifier,
                       const std::string& executable = "tandemora-desktop");
// The Marker of a bundle's Info.plist ("" when there is none).
std::string marker_of(const fs::path& bundle);

// <parent>/<name>/Contents/MacOS/tandemora-desktop (a script) and Contents/Info.plist
// (info_plist(marker, version)).
fs::path make_bundle(const fs::path& parent, const std::string& name, const std::string& marker,
                     const std::string& version = "0.1.0");

// The entries of a release below `top` whose Info.plist is `plist`: Contents/, Info.plist,
// MacOS/ and a script as MacOS/tandemora-desktop.
std::vector<ArchiveEntry> release_entries(const std::string& top, const std::string& plist);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);

// Every file below `root` (relative path → content; links as "-> target", directories "/").
std::vector<std::pair<std::string, std::string>> tree(const fs::path& root);

// A throwaway minisign key pair (minisign -G -W) in its own folder.
class SigningKey {
  public:
    SigningKey();
    bool valid() const { return m_valid; }
    // Base64 of the public key file, as the configuration holds it.
    std::string public_key_base64() const;
    // Base64 of the signature file minisign makes for `data` (legacy with -l).
    std::string sign_base64(const std::vector<std::uint8_t>& data, bool legacy = false) const;

  private:
    TempDir m_dir;
    bool m_valid = false;
};

}  // namespace update::test
