/*
 * Checks that a bundle folder holds the expected program at an acceptable version, with
 * executables that this build's machine can load. check_bundle works down through folder
 * descriptors, from the bundle to Contents and then MacOS, so each step starts from a folder
 * already opened. The first mismatch ends the check with a message, and text taken from the update
 * goes through printable before it enters one. read_bundle_info is the shorter path: it reads only
 * the Info.plist and reduces every failure to nothing.
 */
#include "update/bundle_check.h"

#include "app/launcher.h"
#include "base/try.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "app/relaunch.h"
#include "base/system.h"
#include "platform/local_socket.h"

namespace update {

namespace {

using base::UniqueFd;

// This build's ELF identity: what the loader here accepts.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
// A further architecture needs a branch here and a case in describe; without that case the
// messages show only its number.
constexpr std::uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kElfMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kElfMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kElfMachine = EM_RISCV;
#else
#error "the ELF machine of this build is not known"
#endif

// O_NOFOLLOW covers the last part of the path, so a link named Contents or MacOS fails to open
// instead of leading out of the bundle.
constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

std::unexpected<UpdateError> mismatch(std::string text) {
    return std::unexpected(UpdateError::unexpected_bundle(std::move(text)));
}

// Two identities are equal only when all three fields are, so the same machine with another word
// size or byte order counts as different.
struct ElfIdentity {
    unsigned char elf_class;
    unsigned char data;
    std::uint16_t machine;
    bool operator==(const ElfIdentity&) const = default;
};

// For messages only: a 64-bit, little-endian EM_X86_64 gives "64-bit little-endian x86-64", and an
// unlisted machine 8 ends in "machine 8".
std::string describe(const ElfIdentity& elf) {
    std::string text = elf.elf_class == ELFCLASS64   ? "64-bit"
                       : elf.elf_class == ELFCLASS32 ? "32-bit"
                                                     : "unknown-class";
    text += elf.data == ELFDATA2LSB   ? " little-endian "
            : elf.data == ELFDATA2MSB ? " big-endian "
                                      : " unknown-order ";
    switch (elf.machine) {
        case EM_X86_64:
            return text + "x86-64";
        case EM_AARCH64:
            return text + "AArch64";
        case EM_386:
            return text + "i386";
        case EM_ARM:
            return text + "ARM";
        case EM_RISCV:
            return text + "RISC-V";
        default:
            return text + "machine " + std::to_string(elf.machine);
    }
}

// What a file starts with, as far as running it goes.
struct Head {
    // Empty when the file does not start with the ELF magic.
    std::optional<ElfIdentity> elf;
    bool script = false;
};

// Opens `name` in `folder` without following a link or blocking on a FIFO; nothing unless it
// is a regular file.
std::optional<UniqueFd> open_regular(int folder, const std::string& name, struct stat& info) {
    auto fd = base::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return std::nullopt;
    // The type is read from the open descriptor, not looked up again by name, so it describes the
    // very file the caller goes on to read. `info` is filled in only on success.
    auto status = base::fstat(fd->get());
    if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
    info = *status;
    return std::move(*fd);
}

Head read_head(int fd) {
    // 20 bytes: the 16 of the identification, then two each for e_type and e_machine. The loop
    // gathers short reads; an error or the end of the file just leaves `got` smaller, and the
    // tests below depend on it.
    std::array<unsigned char, EI_NIDENT + 4> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = base::pread(fd, std::span(bytes).subspan(got), static_cast<off_t>(got));
        if (!n || *n == 0) break;
        got += *n;
    }
    Head head;
    head.script = got >= 2 && bytes[0] == '#' && bytes[1] == '!';
    if (got >= SELFMAG && bytes[EI_MAG0] == ELFMAG0 && bytes[EI_MAG1] == ELFMAG1 &&
        bytes[EI_MAG2] == ELFMAG2 && bytes[EI_MAG3] == ELFMAG3) {
        // A file cut off after the magic still counts as ELF, with 0 for what is missing. That
        // never equals this build's identity, so check_bundle refuses it.
        ElfIdentity elf{got > EI_CLASS ? bytes[EI_CLASS] : std::uint8_t{0},
                        got > EI_DATA ? bytes[EI_DATA] : std::uint8_t{0}, 0};
        // e_machine follows e_type, right after the identification, in the file's byte order.
        if (got >= EI_NIDENT + 4) {
            // Offset 18. Little-endian bytes 0x3e 0x00 give 0x00 << 8 | 0x3e = 62, which is
            // EM_X86_64.
            const unsigned char* machine = bytes.data() + EI_NIDENT + 2;
            elf.machine = elf.data == ELFDATA2MSB ? static_cast<std::uint16_t>(machine[0] << 8 | machine[1])
                                                  : static_cast<std::uint16_t>(machine[1] << 8 | machine[0]);
        }
        head.elf = elf;
    }
    return head;
}

std::expected<app::BundleInfo, UpdateError> read_info(int contents) {
    struct stat info {};
    auto fd = open_regular(contents, "Info.plist", info);
    if (!fd) return mismatch("The update has no Contents/Info.plist file");
    // Tested before the buffer is made, because its length comes straight from the file's size.
    // Ruling out zero and negative sizes first also keeps the cast to unsigned sound.
    if (info.st_size <= 0 || static_cast<std::uintmax_t>(info.st_size) > app::kMaxInfoPlistSize)
        return mismatch("The update's Contents/Info.plist is not a property list");
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = base::read(fd->get(), std::span(bytes).subspan(got));
        if (!n || *n == 0) break;
        got += *n;
    }
    // If the file shrank or a read failed, this drops the unused zero bytes, and the parser judges
    // only what was read.
    bytes.resize(got);
    auto parsed = app::parse_bundle_info(bytes);
    if (!parsed) return mismatch("The update's Contents/Info.plist is not a property list");
    return *parsed;
}

// Keeps a name from the property list inside the folder it is opened in: "../x" is refused for its
// slash, and a NUL would cut the name short in the system call.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<app::BundleInfo> read_bundle_info(const std::filesystem::path& bundle) {
    auto root = base::open(bundle, kFolder);
    if (!root) return std::nullopt;
    return read_bundle_info(root->get());
}

// Success means only that the property list parsed; single fields such as the identifier may still
// be absent. The descriptor is borrowed and stays open.
std::optional<app::BundleInfo> read_bundle_info(int bundle) {
    auto contents = base::openat(bundle, "Contents", kFolder);
    if (!contents) return std::nullopt;
    auto info = read_info(contents->get());
    if (!info) return std::nullopt;
    return *info;
}

// Makes text from an update fit for a one-line message. Control and non-ASCII bytes are escaped,
// so a newline becomes \x0a; so are the backslash, which keeps escapes unambiguous, and the
// backtick, which the messages use as a quote. The limit counts input bytes: 64 are shown whole,
// and a 65th turns into "...".
std::string printable(std::string_view text) {
    constexpr std::size_t kLongest = 64;
    constexpr char kHex[] = "0123456789abcdef";
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == kLongest) return result + "...";
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\' || byte == '`') {
            result += "\\x";
            result += kHex[byte >> 4];
            result += kHex[byte & 0xf];
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

// How the texts name an executable of the update.
std::string executable_text(const std::string& name) {
    return "The update's executable Contents/MacOS/" + printable(name);
}

// `name` in Contents/MacOS is a regular file with its owner's execute bit; its first bytes.
std::expected<Head, UpdateError> check_executable(int macos, const std::string& name) {
    const std::string where = executable_text(name);
    struct stat info {};
    auto executable = open_regular(macos, name, info);
    if (!executable) {
        // This second lookup only picks the wording. It does not follow links, so a dangling link
        // is reported as not a regular file, not as missing.
        const bool exists = base::fstatat(macos, name, AT_SYMLINK_NOFOLLOW).has_value();
        return mismatch(where + (exists ? " is not a regular file" : " is missing"));
    }
    // Only the owner's bit counts; execute permission for group or others alone is not enough.
    if ((info.st_mode & S_IXUSR) == 0) return mismatch(where + " is not executable");
    return read_head(executable->get());
}

std::expected<void, UpdateError> check_bundle(const std::filesystem::path& bundle,
                                              const ExpectedBundle& expected) {
    auto root = base::open(bundle, kFolder);
    if (!root) return mismatch("The update is not a bundle folder");
    return check_bundle(root->get(), expected);
}

// Works from the bundle's identity through its version to its files; the caller keeps ownership of
// the descriptor.
std::expected<void, UpdateError> check_bundle(int bundle, const ExpectedBundle& expected) {
    auto contents = base::openat(bundle, "Contents", kFolder);
    if (!contents) return mismatch("The update has no Contents folder");

    auto info = TRY(read_info(contents->get()));
    if (!info.identifier) return mismatch("The update's Info.plist has no CFBundleIdentifier");
    if (*info.identifier != expected.identifier)
        return mismatch("The update is the bundle `" + printable(*info.identifier) + "`, not " +
                        expected.identifier);
    if (!info.short_version) return mismatch("The update's Info.plist has no CFBundleShortVersionString");
    auto version = formats::parse_version(*info.short_version);
    // The rule decides what expected.version means: the installed version, which must be exceeded,
    // or the announced one, which must be matched. With 1.4.0 installed, the first rule refuses
    // 1.4.0 and accepts 1.4.1. A version that does not parse is refused under both.
    if (expected.rule == VersionRule::NewerThanInstalled) {
        if (!version || !(expected.version < *version))
            return mismatch("The update's Info.plist says version `" + printable(*info.short_version) +
                            "`, not newer than the installed " + expected.version.to_string());
    } else if (!version || *version != expected.version) {
        return mismatch("The update's Info.plist says version `" + printable(*info.short_version) +
                        "`, not the announced " + expected.version.to_string());
    }

    if (!info.executable) return mismatch("The update's Info.plist has no CFBundleExecutable");
    const std::string& name = *info.executable;
    // Has to come before the name is used to open anything, both by itself and with the core
    // suffix added.
    if (!plain_file_name(name))
        return mismatch("The update's executable `" + printable(name) +
                        "` is not a file name in Contents/MacOS");
    auto macos = base::openat(contents->get(), "MacOS", kFolder);
    if (!macos) return mismatch(executable_text(name) + " is missing");
    // TRY hands a mismatch straight back to the caller; here only the kind of file remains to be
    // judged.
    Head head = TRY(check_executable(macos->get(), name));
    if (!head.elf && !head.script)
        return mismatch(executable_text(name) + " is neither an ELF file nor a script");

    // Every ELF file beside it (the toolkit module, say) must load here too.
    const ElfIdentity ours{kElfClass, kElfData, kElfMachine};
    // The listing includes the launcher and the core executable, so this loop is also where their
    // machine is checked.
    auto names = base::list_folder(macos->get());
    if (!names) return mismatch("The update's Contents/MacOS folder cannot be read");
    for (const auto& file_name : *names) {
        struct stat file_info {};
        auto file = open_regular(macos->get(), file_name, file_info);
        // Subfolders, links and files that cannot be opened are passed over; scripts and data
        // files pass because they have no ELF identity.
        if (!file) continue;
        Head file_head = read_head(file->get());
        if (file_head.elf && *file_head.elf != ours)
            return mismatch("The update's Contents/MacOS/" + printable(file_name) + " is built for " +
                            describe(*file_head.elf) + ", not for this machine's " + describe(ours));
    }
    // The program's executable is its launcher, which starts the application beside it.
    if (head.elf) {
        // Needed only behind an ELF launcher; a bundle whose executable is a script passes without
        // it. The core must itself be ELF, so a script in its place is refused.
        const std::string core = name + std::string(app::kCoreSuffix);
        if (!TRY(check_executable(macos->get(), core)).elf)
            return mismatch(executable_text(core) + " is not an ELF file");
    }
    return {};
}

}  // namespace update
