/*
 * Builds the inputs the updater's tests work on and reads results back from disk. An archive
 * starts as a list of entries, for example from release_entries() with a plist from info_plist(),
 * and make_archive() turns it into bytes in memory that SigningKey can sign. Bundles on disk come
 * from make_bundle(), and marker_of() or tree() then show which bundle is in place or what a
 * folder holds. Failures mostly surface as empty values rather than exceptions, so tests have to
 * check for them.
 */
#include "update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "formats/base64.h"
#include "support/program.h"

namespace update::test {

using test_support::run_program;

// mkdtemp() replaces the X's in the string itself, so it needs a writable buffer. If it fails,
// m_path stays empty and the destructor has nothing to remove.
TempDir::TempDir() {
    std::string name = (fs::temp_directory_path() / "tandemora-update-test-XXXXXX").string();
    if (mkdtemp(name.data())) m_path = name;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    // Tests may leave read-only folders behind; make them writable before removing.
    std::error_code ignored;
    // The iterator enters a folder only when it is incremented, so a folder made accessible in the
    // body can be listed on the next step.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory() follows links; without the symlink test, permissions() would change the
        // link's target, which may lie outside this folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The walk yields only what is below m_path, so the top folder needs its own call.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

std::vector<std::uint8_t> make_archive(const std::vector<ArchiveEntry>& entries, Compression compression) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    if (compression == Compression::Gzip) archive_write_add_filter_gzip(a.get());
    // libarchive writes into this fixed 16 MiB block and does not grow it, so the finished archive
    // has to fit.
    std::vector<std::uint8_t> buffer(16 << 20);
    std::size_t used = 0;
    archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
        switch (e.type) {
            case EntryType::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // A tar header precedes its data and states the length, so the size must be set
                // before archive_write_header().
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case EntryType::Directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case EntryType::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case EntryType::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // A hard link is a regular entry that names an earlier path; it gets no size and
                // no data.
                archive_entry_set_hardlink(entry.get(), e.link.c_str());
                break;
            case EntryType::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
            case EntryType::CharDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
        }
        archive_write_header(a.get(), entry.get());
        // Content given for any type other than File is ignored.
        if (e.type == EntryType::File && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing flushes the compressor and writes the archive's end, so `used` is final only after
    // this; resizing earlier would cut the archive short.
    archive_write_close(a.get());
    buffer.resize(used);
    return buffer;
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Values go in verbatim, so they must already be valid XML text.
std::string info_plist(const std::string& marker, const std::string& version, const std::string& identifier,
                       const std::string& executable) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"CFBundleExecutable", executable},
                                     {"CFBundleIdentifier", identifier},
                                     {"CFBundleShortVersionString", version},
                                     {"Marker", marker}}) {
        if (!value.empty()) text += "<key>" + key + "</key><string>" + value + "</string>";
    }
    return text + "</dict></plist>\n";
}

// Searches for the exact text info_plist() writes, not parsed XML. With
// `<key>Marker</key><string>old</string>`, `at` moves past the 25 characters of `start` and the
// text up to the next '<' is "old".
std::string marker_of(const fs::path& bundle) {
    std::string text = read_file(bundle / "Contents/Info.plist");
    const std::string start = "<key>Marker</key><string>";
    auto at = text.find(start);
    if (at == std::string::npos) return {};
    at += start.size();
    return text.substr(at, text.find('<', at) - at);
}

fs::path make_bundle(const fs::path& parent, const std::string& name, const std::string& marker,
                     const std::string& version) {
    fs::path bundle = parent / name;
    write_file(bundle / "Contents/MacOS/tandemora-desktop", "#!/bin/sh\n# " + marker + "\n");
    // A stream creates files without execute permission, so it is added here.
    fs::permissions(bundle / "Contents/MacOS/tandemora-desktop", fs::perms(0755));
    write_file(bundle / "Contents/Info.plist", info_plist(marker, version));
    return bundle;
}

// Folders come before their contents, an order make_archive() keeps.
std::vector<ArchiveEntry> release_entries(const std::string& top, const std::string& plist) {
    return {
        {top + "/", EntryType::Directory, "", 0755},
        {top + "/Contents/", EntryType::Directory, "", 0755},
        {top + "/Contents/Info.plist", EntryType::File, plist, 0644},
        {top + "/Contents/MacOS/", EntryType::Directory, "", 0755},
        {top + "/Contents/MacOS/tandemora-desktop", EntryType::File, "#!/bin/sh\n# new\n", 0755},
    };
}

std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative = it->path().lexically_relative(root).string();
        // Links are tested first because is_directory() follows them: a link to folder A is listed
        // as "-> A", not "/".
        if (it->is_symlink()) {
            files.emplace_back(relative, "-> " + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            files.emplace_back(relative, "/");
        } else {
            files.emplace_back(relative, read_file(it->path()));
        }
    }
    // Directory iteration has no fixed order; sorting lets two trees be compared with ==.
    std::sort(files.begin(), files.end());
    return files;
}

// -W makes a key without a password, so neither this nor later signing stops at a prompt. Check
// valid() before using the key.
SigningKey::SigningKey() {
    m_valid = run_program({"minisign", "-G", "-W", "-p", (m_dir / "key.pub").string(), "-s",
                           (m_dir / "key.sec").string()})
                  .status == 0;
}

std::string SigningKey::public_key_base64() const {
    return formats::encode_base64(read_file(m_dir / "key.pub"));
}

// Each call overwrites the same two files in m_dir, so calls on one key must not overlap. Returns
// "" when minisign fails.
std::string SigningKey::sign_base64(const std::vector<std::uint8_t>& data, bool legacy) const {
    fs::path file = m_dir / "data";
    write_file(file, std::string(data.begin(), data.end()));
    std::vector<std::string> argv = {"minisign", "-S",          "-s", (m_dir / "key.sec").string(),
                                     "-m",       file.string(), "-x", (m_dir / "data.minisig").string()};
    if (legacy) argv.push_back("-l");
    if (run_program(argv).status != 0) return {};
    return formats::encode_base64(read_file(m_dir / "data.minisig"));
}

}  // namespace update::test
