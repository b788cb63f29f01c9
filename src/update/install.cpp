#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace update {

namespace fs = std::filesystem;

namespace {

// --- small wrappers over the system calls ----------------------------------------------------

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::unexpected<UpdateError> system_error(std::string_view call, const std::string& path, int error = errno) {
    return std::unexpected(UpdateError::io(std::string(call) + " " + path + ": " + std::strerror(error)));
}

std::unexpected<UpdateError> refuse(std::string_view entry, std::string_view reason) {
    return std::unexpected(UpdateError::io("The update package entry `" + std::string(entry) + "` " + std::string(reason)));
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "the update package could not be read";
}

// --- unpacking --------------------------------------------------------------------------------

// The entry's path below the top-level directory, split into components; refuses absolute
// paths and "..". "." and empty components are dropped.
std::expected<std::vector<std::string>, UpdateError> target_components(std::string_view path) {
    if (path.starts_with('/')) return refuse(path, "has an absolute path");
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return refuse(path, "leaves the bundle directory");
        if (first) {
            first = false;  // the archive's top-level directory
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Opens (creating when missing) each directory of `parts` below `root`, never following a
// symbolic link.
std::expected<UniqueFd, UpdateError> open_parent(int root, std::string_view entry,
                                                 std::span<const std::string> parts) {
    UniqueFd current(::dup(root));
    if (!current) return system_error("dup", std::string(entry));
    for (const auto& part : parts) {
        int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return system_error("mkdir", std::string(entry));
            fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return refuse(entry, "would be written through a symbolic link");
            return system_error("open", std::string(entry));
        }
        current = UniqueFd(fd);
    }
    return current;
}

// Makes room for a new file or link: removes whatever non-directory is at `name`.
std::expected<void, UpdateError> clear_name(int parent, const std::string& name, std::string_view entry) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return system_error("unlink", std::string(entry));
    return {};
}

std::expected<void, UpdateError> write_file(archive* a, int parent, const std::string& name, std::string_view entry,
                                            la_int64_t size, mode_t mode) {
    if (auto cleared = clear_name(parent, name, entry); !cleared) return cleared;
    UniqueFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return system_error("create", std::string(entry));
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(a, &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(UpdateError::io(archive_text(a)));
        const auto* bytes = static_cast<const char*>(block);
        while (length > 0) {
            ssize_t written = ::pwrite(file.get(), bytes, length, static_cast<off_t>(offset));
            if (written < 0) {
                if (errno == EINTR) continue;
                return system_error("write", std::string(entry));
            }
            bytes += written;
            length -= static_cast<std::size_t>(written);
            offset += written;
        }
    }
    if (size > 0 && ::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
        return system_error("truncate", std::string(entry));
    if (::fchmod(file.get(), mode & 0777) != 0) return system_error("chmod", std::string(entry));
    if (::close(file.release()) != 0) return system_error("close", std::string(entry));
    return {};
}

bool is_gzip(archive* a) {
    for (int i = 0; i < archive_filter_count(a); ++i)
        if (archive_filter_code(a, i) == ARCHIVE_FILTER_GZIP) return true;
    return false;
}

// --- working directories ------------------------------------------------------------------------

std::expected<fs::path, UpdateError> make_working_directory(const fs::path& base, std::string_view prefix) {
    std::string name = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) return system_error("mkdtemp", name);
    return fs::path(name);
}

// Removes a tree, first opening up directories an archive (or the old bundle) made read-only,
// which would otherwise keep their contents from being removed. Errors are ignored.
void remove_tree(const fs::path& root) {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
}

// Removes the working directories when the installation returns, unless told to keep one.
struct WorkingDirectories {
    std::optional<fs::path> backup;
    std::optional<fs::path> staging;
    ~WorkingDirectories() {
        if (staging) remove_tree(*staging);
        if (backup) remove_tree(*backup);
    }
};

bool permission_denied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package, const fs::path& staging) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected(UpdateError::io("the update package could not be read"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::unexpected(UpdateError::io(archive_text(a.get())));

    UniqueFd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return system_error("open", staging.string());

    std::vector<std::pair<std::string, mode_t>> directory_modes;  // applied last, so entries can be written
    mode_t top_mode = 0755;
    bool checked_filter = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(UpdateError::io(archive_text(a.get())));
        if (!checked_filter) {
            if (!is_gzip(a.get()))
                return std::unexpected(UpdateError::io("The update package is not a gzip-compressed tar archive"));
            checked_filter = true;
        }
        const char* raw_path = archive_entry_pathname(entry);
        if (!raw_path) raw_path = archive_entry_pathname_utf8(entry);
        if (!raw_path) return std::unexpected(UpdateError::io("An entry of the update package has no readable name"));
        std::string_view path = raw_path;

        auto parts = target_components(path);
        if (!parts) return std::unexpected(parts.error());
        if (archive_entry_hardlink(entry)) return refuse(path, "is a hard link");
        mode_t type = archive_entry_filetype(entry);
        mode_t mode = archive_entry_perm(entry) & 0777;
        if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
            return refuse(path, "is a device, FIFO or socket");

        if (parts->empty()) {
            if (type != AE_IFDIR) return refuse(path, "is not inside the bundle directory");
            top_mode = mode;
            continue;
        }
        std::string name = parts->back();
        auto parent = open_parent(root.get(), path, std::span(*parts).first(parts->size() - 1));
        if (!parent) return std::unexpected(parent.error());

        if (type == AE_IFDIR) {
            if (::mkdirat(parent->get(), name.c_str(), 0755) != 0) {
                struct stat info {};
                if (errno != EEXIST) return system_error("mkdir", std::string(path));
                if (::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return system_error("stat", std::string(path));
                if (S_ISLNK(info.st_mode)) return refuse(path, "would be written through a symbolic link");
                if (!S_ISDIR(info.st_mode)) return refuse(path, "replaces a file with a directory");
            }
            std::string relative;
            for (const auto& part : *parts) relative += (relative.empty() ? "" : "/") + part;
            directory_modes.emplace_back(std::move(relative), mode);
        } else if (type == AE_IFREG) {
            auto written = write_file(a.get(), parent->get(), name, path,
                                      archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0, mode);
            if (!written) return written;
        } else {
            const char* target = archive_entry_symlink(entry);
            if (!target) return refuse(path, "is a symbolic link without a target");
            if (auto cleared = clear_name(parent->get(), name, path); !cleared) return cleared;
            if (::symlinkat(target, parent->get(), name.c_str()) != 0) return system_error("symlink", std::string(path));
        }
    }
    if (!checked_filter) {
        // An empty archive still has to be gzip.
        if (!is_gzip(a.get()))
            return std::unexpected(UpdateError::io("The update package is not a gzip-compressed tar archive"));
    }
    // Deepest first, so a directory without write permission is closed after its contents.
    for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) {
        if (::fchmodat(root.get(), it->first.c_str(), it->second, 0) != 0) return system_error("chmod", it->first);
    }
    if (::fchmod(root.get(), top_mode) != 0) return system_error("chmod", staging.string());
    return {};
}

std::expected<void, UpdateError> install_bundle(const fs::path& bundle_path, std::span<const std::uint8_t> package,
                                                const ElevatedReplace& elevate,
                                                const InstallStepObserver& reached) {
    // The start-up task and pages may both install; two swaps of one bundle at once would
    // leave either bundle in place. The second one gives up instead of waiting, so no worker
    // waits behind an administrator prompt.
    static std::mutex installing;
    std::unique_lock lock(installing, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(UpdateError::io(std::string(kInstallBusy)));
    auto step = [&](std::string_view name) {
        if (reached) reached(name);
    };
    fs::path parent = bundle_path.parent_path();
    bool writable = ::access(parent.c_str(), W_OK) == 0;
    std::error_code error;
    fs::path base = writable ? parent : fs::temp_directory_path(error);
    if (error) return std::unexpected(UpdateError::io("The temporary directory is not known: " + error.message()));

    WorkingDirectories dirs;
    auto backup = make_working_directory(base, "corvane_current_app");
    if (!backup) return std::unexpected(backup.error());
    dirs.backup = *backup;
    auto staging = make_working_directory(base, "corvane_updated_app");
    if (!staging) return std::unexpected(staging.error());
    dirs.staging = *staging;
    step("working directories");

    if (auto unpacked = unpack_package(package, *staging); !unpacked) return unpacked;
    step("unpacked");

    auto elevated = [&]() -> std::expected<void, UpdateError> {
        if (!elevate || !elevate(bundle_path, *staging)) return std::unexpected(UpdateError::move_into_place_failed());
        return {};
    };

    std::expected<void, UpdateError> swapped;
    if (!writable) {
        swapped = elevated();
    } else if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, bundle_path.c_str(), RENAME_EXCHANGE) == 0) {
        // The staging path now holds the old bundle, removed with the working directories.
    } else if (permission_denied(errno)) {
        swapped = elevated();
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        swapped = system_error("rename", bundle_path.string());
    } else {
        // No exchange on this file system: two renames, the old bundle moved back on failure.
        fs::path current = *backup / "current_app";
        if (::rename(bundle_path.c_str(), current.c_str()) != 0) {
            swapped = permission_denied(errno) ? elevated() : system_error("rename", bundle_path.string());
        } else if (::rename(staging->c_str(), bundle_path.c_str()) != 0) {
            int move_error = errno;
            if (::rename(current.c_str(), bundle_path.c_str()) != 0) {
                // The backup holds the only copy of the installed program: it stays.
                dirs.backup.reset();
                return std::unexpected(UpdateError::io("rename " + staging->string() + ": " +
                                                       std::strerror(move_error) + "; the installed bundle is kept at " +
                                                       current.string()));
            }
            swapped = system_error("rename", staging->string(), move_error);
        }
    }
    if (!swapped) return swapped;
    step("swapped");

    // In place of `touch`: the bundle's access and modification times become now.
    ::utimensat(AT_FDCWD, bundle_path.c_str(), nullptr, 0);
    step("times set");
    return {};
}

}  // namespace update
