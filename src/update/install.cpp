#include "update/install.h"
#include "base/try.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/system.h"
#include "platform/entropy.h"
#include "platform/tree.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// The mode bits an unpacked entry keeps: group and others may read and run, never write.
constexpr mode_t kModeKept = 0755;
// Deeper folders than any bundle has; each level of a walk holds a descriptor open.
constexpr int kDeepestFolder = 256;

// --- small wrappers over the system calls ----------------------------------------------------

using base::UniqueFd;

std::unexpected<UpdateError> system_error(const base::SystemError& error) {
    return std::unexpected(UpdateError::io(error.text()));
}

std::unexpected<UpdateError> system_error(const base::SystemError& error, std::string_view shown) {
    return std::unexpected(UpdateError::io(error.text(shown)));
}

std::unexpected<UpdateError> refuse(std::string_view entry, std::string_view reason) {
    return std::unexpected(
        UpdateError::io("The update package entry `" + std::string(entry) + "` " + std::string(reason)));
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
    auto copy = base::dup(root);
    if (!copy) return system_error(copy.error(), entry);
    UniqueFd current = std::move(*copy);
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    for (const auto& part : parts) {
        auto next = base::openat(current.get(), part, kFolder);
        if (!next && next.error().code == ENOENT) {
            if (auto made = base::mkdirat(current.get(), part, 0755); !made && made.error().code != EEXIST)
                return system_error(made.error(), entry);
            next = base::openat(current.get(), part, kFolder);
        }
        if (!next) {
            if (next.error().code == ELOOP || next.error().code == ENOTDIR)
                return refuse(entry, "would be written through a symbolic link");
            return system_error(next.error(), entry);
        }
        current = std::move(*next);
    }
    return current;
}

// Makes room for a new file or link: removes whatever non-directory is at `name`.
std::expected<void, UpdateError> clear_name(int parent, const std::string& name, std::string_view entry) {
    if (auto removed = base::unlinkat(parent, name, 0); !removed && removed.error().code != ENOENT)
        return system_error(removed.error(), entry);
    return {};
}

// What a package may still write before it passes its limit.
struct SizeBudget {
    std::uint64_t limit;
    std::uint64_t used = 0;
    // Takes `bytes` more; false once the total would pass the limit.
    bool take(std::uint64_t bytes) {
        if (bytes > limit - used) return false;
        used += bytes;
        return true;
    }
};

std::unexpected<UpdateError> too_large(std::uint64_t limit) {
    return std::unexpected(
        UpdateError::io("The update package unpacks to more than " + std::to_string(limit) + " bytes"));
}

std::expected<void, UpdateError> write_file(archive* a, int parent, const std::string& name,
                                            std::string_view entry, la_int64_t size, mode_t mode,
                                            SizeBudget& budget) {
    // The announced size first, so an oversized entry writes nothing; then what really comes.
    const std::uint64_t announced = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (!budget.take(announced)) return too_large(budget.limit);
    std::uint64_t end = announced;
    if (auto cleared = clear_name(parent, name, entry); !cleared) return cleared;
    auto created = base::createat(parent, name, 0600);
    if (!created) return system_error(created.error(), entry);
    UniqueFd file = std::move(*created);
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    // Write-back starts behind the writing, every few MiB, while the rest unpacks: the sync
    // before the swap then mostly finds the bytes on their way to the disk already.
    constexpr la_int64_t kWriteBackStep = la_int64_t{4} << 20;
    la_int64_t written_back = 0;
    for (;;) {
        int status = archive_read_data_block(a, &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(UpdateError::io(archive_text(a)));
        const auto* bytes = static_cast<const char*>(block);
        const auto block_end = static_cast<std::uint64_t>(offset) + length;
        if (offset < 0 || (block_end > end && !budget.take(block_end - end))) return too_large(budget.limit);
        end = std::max(end, block_end);
        if (auto written =
                base::pwrite_all(file.get(), std::string_view(bytes, length), static_cast<off_t>(offset));
            !written)
            return system_error(written.error(), entry);
        offset += static_cast<la_int64_t>(length);
        if (offset - written_back >= kWriteBackStep) {
            ::sync_file_range(file.get(), written_back, offset - written_back, SYNC_FILE_RANGE_WRITE);
            written_back = offset;
        }
    }
    if (size > 0) {
        if (auto truncated = base::ftruncate(file.get(), static_cast<off_t>(size)); !truncated)
            return system_error(truncated.error(), entry);
    }
    if (auto changed = base::fchmod(file.get(), mode & kModeKept); !changed)
        return system_error(changed.error(), entry);
    ::sync_file_range(file.get(), written_back, 0, SYNC_FILE_RANGE_WRITE);
    if (auto closed = base::close(std::move(file)); !closed) return system_error(closed.error(), entry);
    return {};
}

bool is_gzip(archive* a) {
    for (int i = 0; i < archive_filter_count(a); ++i)
        if (archive_filter_code(a, i) == ARCHIVE_FILTER_GZIP) return true;
    return false;
}

// --- working directories ------------------------------------------------------------------------

std::expected<fs::path, UpdateError> make_working_directory(const fs::path& folder, std::string_view prefix) {
    auto made = base::mkdtemp(folder / (std::string(prefix) + "XXXXXX"));
    if (!made) return system_error(made.error());
    return *made;
}

// Removes the working directories when the installation returns, unless told to keep one.
struct WorkingDirectories {
    std::optional<fs::path> backup;
    std::optional<fs::path> staging;
    ~WorkingDirectories() {
        if (staging) platform::remove_tree(*staging);
        if (backup) platform::remove_tree(*backup);
    }
};

bool permission_denied(int error) {
    return error == EACCES || error == EPERM;
}

}  // namespace

std::uint64_t unpacked_size_limit(std::size_t package_size) {
    constexpr std::uint64_t kLeast = std::uint64_t{64} << 20;
    constexpr std::uint64_t kMost = std::uint64_t{4} << 30;
    return std::clamp(std::uint64_t{16} * package_size, kLeast, kMost);
}

std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package,
                                                const fs::path& staging) {
    return unpack_package(package, staging, unpacked_size_limit(package.size()));
}

std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package,
                                                const fs::path& staging, std::uint64_t limit) {
    auto opened = base::open(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) return system_error(opened.error());
    return unpack_package(package, opened->get(), staging.string(), limit);
}

std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package, int staging,
                                                std::string_view shown, std::uint64_t limit) {
    SizeBudget budget{limit};
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected(UpdateError::io("the update package could not be read"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::unexpected(UpdateError::io(archive_text(a.get())));

    auto copy = base::dup(staging);
    if (!copy) return system_error(copy.error(), shown);
    UniqueFd root = std::move(*copy);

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
                return std::unexpected(
                    UpdateError::io("The update package is not a gzip-compressed tar archive"));
            checked_filter = true;
        }
        const char* raw_path = archive_entry_pathname(entry);
        if (!raw_path) raw_path = archive_entry_pathname_utf8(entry);
        if (!raw_path)
            return std::unexpected(UpdateError::io("An entry of the update package has no readable name"));
        std::string_view path = raw_path;

        auto parts = TRY(target_components(path));
        if (archive_entry_hardlink(entry)) return refuse(path, "is a hard link");
        mode_t type = archive_entry_filetype(entry);
        mode_t mode = archive_entry_perm(entry) & kModeKept;
        if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
            return refuse(path, "is a device, FIFO or socket");

        if (parts.empty()) {
            if (type != AE_IFDIR) return refuse(path, "is not inside the bundle directory");
            top_mode = mode;
            continue;
        }
        std::string name = parts.back();
        auto parent = TRY(open_parent(root.get(), path, std::span(parts).first(parts.size() - 1)));

        if (type == AE_IFDIR) {
            if (auto made = base::mkdirat(parent.get(), name, 0755); !made) {
                if (made.error().code != EEXIST) return system_error(made.error(), path);
                auto info = base::fstatat(parent.get(), name, AT_SYMLINK_NOFOLLOW);
                if (!info) return system_error(info.error(), path);
                if (S_ISLNK(info->st_mode)) return refuse(path, "would be written through a symbolic link");
                if (!S_ISDIR(info->st_mode)) return refuse(path, "replaces a file with a directory");
            }
            std::string relative;
            for (const auto& part : parts) relative += (relative.empty() ? "" : "/") + part;
            directory_modes.emplace_back(std::move(relative), mode);
        } else if (type == AE_IFREG) {
            auto written =
                write_file(a.get(), parent.get(), name, path,
                           archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0, mode, budget);
            if (!written) return written;
        } else {
            const char* target = archive_entry_symlink(entry);
            if (!target) return refuse(path, "is a symbolic link without a target");
            if (auto cleared = clear_name(parent.get(), name, path); !cleared) return cleared;
            if (auto linked = base::symlinkat(target, parent.get(), name); !linked)
                return system_error(linked.error(), path);
        }
    }
    if (!checked_filter) {
        // An empty archive still has to be gzip.
        if (!is_gzip(a.get()))
            return std::unexpected(
                UpdateError::io("The update package is not a gzip-compressed tar archive"));
    }
    // Deepest first, so a directory without write permission is closed after its contents.
    for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) {
        if (auto changed = base::fchmodat(root.get(), it->first, it->second); !changed)
            return system_error(changed.error());
    }
    if (auto changed = base::fchmod(root.get(), top_mode); !changed)
        return system_error(changed.error(), shown);
    return {};
}

namespace {

// Writes every file and folder of the staged tree to disk (fsync; links are written with their
// folder). Only the bundle's own writes are waited for, not whatever else the file system has
// pending, as syncfs would.
std::expected<void, UpdateError> sync_tree(int folder, const std::string& path) {
    auto names = base::list_folder(folder);
    if (!names) return system_error(names.error(), path);
    for (const auto& name : *names) {
        auto info = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
        if (!info) return system_error(info.error(), path);
        const bool is_folder = S_ISDIR(info->st_mode);
        if (!is_folder && !S_ISREG(info->st_mode)) continue;
        const std::string child_path = path + "/" + name;
        auto child = base::openat(folder, name, O_RDONLY | O_NOFOLLOW | (is_folder ? O_DIRECTORY : 0));
        if (!child) return system_error(child.error(), child_path);
        if (is_folder) {
            if (auto synced = sync_tree(child->get(), child_path); !synced) return synced;
        } else if (auto synced = base::fsync(child->get()); !synced) {
            return system_error(synced.error(), child_path);
        }
    }
    if (auto synced = base::fsync(folder); !synced) return system_error(synced.error(), path);
    return {};
}

// Gives the staged tree the owner of the bundle it replaces, when root installs a bundle that
// belongs to someone else. Walked by descriptors, never through a link (links are changed
// themselves): whatever is renamed meanwhile, only the staged files change owner.
std::expected<void, UpdateError> take_owner(int folder, const std::string& path, uid_t owner, gid_t group,
                                            int depth = 0) {
    if (auto changed = base::fchown(folder, owner, group); !changed)
        return system_error(changed.error(), path);
    auto names = base::list_folder(folder);
    if (!names) return system_error(names.error(), path);
    for (const auto& name : *names) {
        const std::string child_path = path + "/" + name;
        auto info = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
        if (!info) return system_error(info.error(), child_path);
        if (!S_ISDIR(info->st_mode)) {
            if (auto changed = base::lchownat(folder, name, owner, group); !changed)
                return system_error(changed.error(), child_path);
            continue;
        }
        if (depth >= kDeepestFolder) return std::unexpected(UpdateError::io(child_path + " lies too deep"));
        auto child = base::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!child) return system_error(child.error(), child_path);
        if (auto owned = take_owner(child->get(), child_path, owner, group, depth + 1); !owned) return owned;
    }
    return {};
}

// Random letters and digits for a working folder's name (as mkdtemp's XXXXXX).
std::expected<std::string, UpdateError> random_suffix() {
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::byte, 6> bytes{};
    if (auto drawn = platform::random_bytes(bytes); !drawn)
        return std::unexpected(UpdateError::io(drawn.error()));
    std::string suffix;
    for (auto byte : bytes) suffix += kLetters[std::to_integer<unsigned>(byte) % kLetters.size()];
    return suffix;
}

// A new folder "<prefix>XXXXXX" in `parent`, only ours (0700): never one that was there.
std::expected<std::string, base::SystemError> make_folder_at(int parent, std::string_view prefix) {
    for (int attempt = 0;; ++attempt) {
        auto suffix = random_suffix();
        if (!suffix)
            return std::unexpected(base::SystemError{"mkdir", std::string(prefix), 0, suffix.error().text});
        std::string name = std::string(prefix) + *suffix;
        auto made = base::mkdirat(parent, name, 0700);
        if (made) return name;
        if (made.error().code != EEXIST || attempt == 100) return std::unexpected(made.error());
    }
}

// A working folder beside the bundle, removed with whatever it holds when the installation
// returns, unless it was let go.
class FolderAt {
  public:
    explicit FolderAt(int parent) : m_parent(parent) {}
    FolderAt(const FolderAt&) = delete;
    FolderAt& operator=(const FolderAt&) = delete;
    ~FolderAt() {
        if (!m_name.empty()) platform::remove_tree_at(m_parent, m_name);
    }
    void hold(std::string name) { m_name = std::move(name); }
    void let_go() { m_name.clear(); }
    const std::string& name() const { return m_name; }

  private:
    int m_parent;
    std::string m_name;
};

// The lock of one bundle's installations, across processes and users: an flock on the file
// ".<bundle>.lock" beside it, made 0600 by whoever installs and never opened through a link.
// Nobody else can open that file, so nobody else can hold the lock; a lock on the shared folder
// could be held by any user who may read it. The file is removed while still locked, so a
// waiter that then gets its lock on the removed file sees that and starts over.
class InstallLock {
  public:
    static std::expected<InstallLock, UpdateError> take(int folder, const std::string& bundle_name,
                                                        const std::string& shown_folder, bool* denied) {
        const std::string name = install_lock_name(bundle_name);
        const std::string shown = shown_folder + "/" + name;
        for (int attempt = 0; attempt < 16; ++attempt) {
            auto opened = base::openat(folder, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (!opened) {
                if (opened.error().code == ELOOP)
                    return std::unexpected(
                        UpdateError::io("The update lock " + shown + " is a symbolic link"));
                if (denied && permission_denied(opened.error().code)) *denied = true;
                return system_error(opened.error(), shown);
            }
            auto info = base::fstat(opened->get());
            if (!info) return system_error(info.error(), shown);
            if (!S_ISREG(info->st_mode) || info->st_uid != ::geteuid() || info->st_nlink != 1 ||
                (info->st_mode & 077) != 0)
                return std::unexpected(
                    UpdateError::io("The update lock " + shown + " is not a file of this user's alone"));
            if (auto locked = base::flock(opened->get(), LOCK_EX | LOCK_NB); !locked) {
                if (locked.error().code == EWOULDBLOCK)
                    return std::unexpected(UpdateError::io(std::string(kInstallBusy)));
                return system_error(locked.error(), shown);
            }
            auto now = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
            if (now && now->st_dev == info->st_dev && now->st_ino == info->st_ino) {
                auto folder_copy = base::dup(folder);
                if (!folder_copy) return system_error(folder_copy.error(), shown_folder);
                return InstallLock(std::move(*folder_copy), name, std::move(*opened));
            }
            // The previous holder removed it as it finished: lock the next one.
        }
        return std::unexpected(UpdateError::io(std::string(kInstallBusy)));
    }
    InstallLock(InstallLock&&) noexcept = default;
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock() {
        if (m_file) (void)base::unlinkat(m_folder.get(), m_name, 0);
    }

  private:
    InstallLock(UniqueFd folder, std::string name, UniqueFd file)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_file(std::move(file)) {}
    UniqueFd m_folder;
    std::string m_name;
    UniqueFd m_file;  // closed after the removal, which ends the lock
};

}  // namespace

std::string install_lock_name(std::string_view bundle_name) {
    std::string name = ".";
    name += bundle_name;
    name += ".lock";
    return name;
}

std::expected<void, UpdateError> replace_bundle(const fs::path& bundle_path,
                                                std::span<const std::uint8_t> package,
                                                const ExpectedBundle& expected,
                                                const InstallStepObserver& reached, bool* denied) {
    const fs::path parent = bundle_path.parent_path();
    auto opened = base::open(parent, O_RDONLY | O_DIRECTORY);
    if (!opened) return system_error(opened.error());
    return replace_bundle_at(opened->get(), bundle_path.filename().string(), parent.string(), package,
                             expected, reached, denied);
}

std::expected<void, UpdateError> replace_bundle_at(int folder, const std::string& name,
                                                   const std::string& shown_folder,
                                                   std::span<const std::uint8_t> package,
                                                   const ExpectedBundle& expected,
                                                   const InstallStepObserver& reached, bool* denied) {
    auto step = [&](std::string_view reached_step) {
        if (reached) reached(reached_step);
    };
    // A failure that a lack of rights explains leaves the installation to the elevated helper.
    auto refused = [&](const base::SystemError& error, std::string_view shown) {
        if (denied && permission_denied(error.code)) *denied = true;
        return system_error(error, shown);
    };
    const std::string bundle_shown = shown_folder + "/" + name;
    // Without the right to make the lock file beside the bundle, it is the helper's to do.
    auto lock = InstallLock::take(folder, name, shown_folder, denied);
    if (!lock) return std::unexpected(lock.error());
    auto old_bundle = base::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
    if (!old_bundle || !S_ISDIR(old_bundle->st_mode))
        return std::unexpected(UpdateError::io("The bundle " + bundle_shown + " is not a folder"));

    // Beside the bundle: the exchange never crosses file systems. Made by name in the folder's
    // descriptor, then only ever reached through that descriptor.
    FolderAt staging(folder);
    auto made = make_folder_at(folder, "corvane_updated_app");
    if (!made) return refused(made.error(), shown_folder + "/" + made.error().path);
    staging.hold(*made);
    const std::string staged_name = *made;
    const std::string staged_shown = shown_folder + "/" + staged_name;
    auto staged = base::openat(folder, staged_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!staged) return system_error(staged.error(), staged_shown);
    step("working directories");

    if (auto unpacked =
            unpack_package(package, staged->get(), staged_shown, unpacked_size_limit(package.size()));
        !unpacked)
        return unpacked;
    step("unpacked");

    // Root installing over a root-owned bundle changes no owner.
    if (::geteuid() == 0 && (old_bundle->st_uid != 0 || old_bundle->st_gid != 0)) {
        if (auto owned = take_owner(staged->get(), staged_shown, old_bundle->st_uid, old_bundle->st_gid);
            !owned)
            return owned;
    }
    if (auto checked = check_bundle(staged->get(), expected); !checked) return checked;
    step("checked");

    // In place of `touch`: the new bundle's times are the installation's.
    (void)base::touch(staged->get());
    // Everything staged reaches the disk before the exchange makes it the bundle: after a power
    // cut the bundle path holds either bundle whole, never files the journal had not written.
    if (auto synced = sync_tree(staged->get(), staged_shown); !synced) return synced;
    step("synced");

    // Where the old bundle is once swapped: the staging folder's name, or the backup folder.
    FolderAt backup(folder);
    if (auto exchanged = base::renameat2(folder, staged_name, folder, name, RENAME_EXCHANGE)) {
        // The staging folder's name now holds the old bundle, removed with it.
    } else if (const int code = exchanged.error().code; code != EINVAL && code != ENOSYS && code != ENOTSUP) {
        return refused(exchanged.error(), bundle_shown);
    } else {
        // No exchange on this file system: two renames, the old bundle moved back if the second
        // fails, so the bundle path is empty only between them.
        auto backup_made = make_folder_at(folder, "corvane_current_app");
        if (!backup_made) return refused(backup_made.error(), shown_folder + "/" + backup_made.error().path);
        backup.hold(*backup_made);
        auto backup_folder = base::openat(folder, *backup_made, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!backup_folder) return system_error(backup_folder.error(), shown_folder + "/" + *backup_made);
        const std::string current_shown = shown_folder + "/" + *backup_made + "/current_app";
        if (auto moved = base::renameat2(folder, name, backup_folder->get(), "current_app", RENAME_NOREPLACE);
            !moved)
            return refused(moved.error(), bundle_shown);
        if (auto moved = base::renameat2(folder, staged_name, folder, name, RENAME_NOREPLACE); !moved) {
            if (!base::renameat2(backup_folder->get(), "current_app", folder, name, RENAME_NOREPLACE)) {
                // The backup holds the only copy of the installed program: it stays.
                backup.let_go();
                return std::unexpected(UpdateError::io(moved.error().text(staged_shown) +
                                                       "; the installed bundle is kept at " + current_shown));
            }
            return system_error(moved.error(), staged_shown);
        }
        staging.let_go();  // it is the bundle now
    }
    step("swapped");

    // The exchange itself on disk before the old bundle goes.
    if (auto synced = base::fsync(folder); !synced) return system_error(synced.error(), shown_folder);
    step("parent synced");

    // The FolderAt holders remove the old bundle with its working folder.
    if (!backup.name().empty()) {
        platform::remove_tree_at(folder, backup.name());
        backup.let_go();
    } else {
        platform::remove_tree_at(folder, staging.name());
        staging.let_go();
    }
    step("old removed");
    return {};
}

asio::awaitable<std::expected<void, UpdateError>> install_bundle(const AvailableUpdate& update,
                                                                 std::span<const std::uint8_t> package,
                                                                 const ElevateInstall& elevate,
                                                                 const InstallStepObserver& reached) {
    // The start-up task and pages may both install; the second one gives up instead of
    // waiting, so no worker waits behind an administrator prompt. (A flag, not a mutex: the
    // installation may resume on another worker after waiting for the helper.)
    static std::atomic<bool> installing{false};
    if (installing.exchange(true)) co_return std::unexpected(UpdateError::io(std::string(kInstallBusy)));
    struct Done {
        ~Done() { installing = false; }
    } done;

    auto version = formats::parse_version(update.new_version);
    if (!version)
        co_return std::unexpected(
            UpdateError::io("The announced version " + update.new_version + " is not a semantic version"));
    const ExpectedBundle expected{update.bundle_identifier, *version};
    const fs::path& bundle = update.bundle_path;

    if (base::access(bundle.parent_path(), W_OK)) {
        bool denied = false;
        auto replaced = replace_bundle(bundle, package, expected, reached, &denied);
        if (replaced || !denied) co_return replaced;
    }

    // Without the right to change the bundle's folder. The release is unpacked and checked
    // here first, so a wrong one is refused before anyone is asked for a password.
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error)
        co_return std::unexpected(
            UpdateError::io("The temporary directory is not known: " + error.message()));
    WorkingDirectories dirs;
    auto work = make_working_directory(temporary, "corvane_updated_app");  // mode 0700: ours alone
    if (!work) co_return std::unexpected(work.error());
    dirs.staging = *work;
    const fs::path staged = *work / "bundle";
    if (auto made = base::mkdir(staged, 0700); !made) co_return system_error(made.error());
    if (auto unpacked = unpack_package(package, staged); !unpacked) co_return unpacked;
    if (auto checked = check_bundle(staged, expected); !checked) co_return checked;
    platform::remove_tree(staged);

    // The helper reads the package on its standard input, from a file in memory that no path
    // names, and checks its signature again itself. It is told nothing else but the signature.
    auto file = base::memfd("update package");
    if (!file) co_return system_error(file.error());
    const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
    if (auto written = base::pwrite_all(file->get(), bytes, 0); !written)
        co_return system_error(written.error(), "the update package");
    if (!elevate) co_return std::unexpected(UpdateError::move_into_place_failed());
    ElevatedInstall request{file->get(), update.signature_text};
    switch (co_await elevate(request)) {
        case ElevatedOutcome::Installed:
            co_return std::expected<void, UpdateError>{};
        case ElevatedOutcome::Busy:
            co_return std::unexpected(UpdateError::io(std::string(kInstallBusy)));
        case ElevatedOutcome::Failed:
            break;
    }
    co_return std::unexpected(UpdateError::move_into_place_failed());
}

}  // namespace update
