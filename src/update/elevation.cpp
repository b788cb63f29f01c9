#include "update/elevation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/diagnostic.h"
#include "base/system.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "update/download.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// The largest package the program downloads.
constexpr std::uint64_t kMaxPackageSize = std::uint64_t{1} << 30;

// Waits for the child to end on the runtime; nothing when it cannot be waited for.
asio::awaitable<std::optional<int>> wait_for(platform::ChildProcess& child) {
    const int fd = ::dup(child.descriptor());
    if (fd < 0) co_return std::nullopt;
    asio::posix::stream_descriptor ended(co_await asio::this_coro::executor, fd);
    std::error_code error;
    co_await ended.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    co_return child.reap();
}

int refuse(const std::string& text) {
    base::diagnostic("update helper: " + text);
    return 1;
}

// Folders the helper holds open while it works, found from its own executable.
struct OwnBundle {
    base::UniqueFd parent;  // the folder the bundle lies in
    base::UniqueFd bundle;
    std::string name;  // the bundle's name in `parent`
    fs::path path;
};

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The bundle `executable` lies in (<bundle>/Contents/MacOS/<name>), opened from "/" down one
// folder at a time without following a link, each folder checked as it is opened: owned by
// root and writable by nobody else, so nobody else can rename, replace or add to any of them
// while the helper works. Fails with the refusal's text.
std::expected<OwnBundle, std::string> open_own_bundle(const fs::path& executable) {
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    const std::string name = bundle.filename().string();
    if (!executable.is_absolute() || executable.lexically_normal() != executable ||
        macos.filename() != "MacOS" || contents.filename() != "Contents" || name.size() <= 4 ||
        !name.ends_with(".app"))
        return std::unexpected("its executable " + executable.string() +
                               " does not lie in the Contents/MacOS folder of a bundle named *.app");
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    auto opened = base::open("/", kFolder);
    if (!opened) return std::unexpected(opened.error().text());
    base::UniqueFd current = std::move(*opened);
    fs::path walked = "/";
    OwnBundle own;
    auto check = [&](const fs::path& folder, int fd) -> std::expected<void, std::string> {
        auto info = base::fstat(fd);
        if (!info) return std::unexpected(info.error().text(folder.string()));
        if (info->st_uid != 0 || (info->st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return std::unexpected("the folder " + folder.string() +
                                   " may be changed by others than root (owner " +
                                   std::to_string(info->st_uid) + ", mode " + octal(info->st_mode) + ")");
        return {};
    };
    if (auto checked = check(walked, current.get()); !checked) return std::unexpected(checked.error());
    for (const auto& part : macos.relative_path()) {
        walked /= part;
        auto next = base::openat(current.get(), part.string(), kFolder);
        if (!next) {
            if (next.error().code == ELOOP || next.error().code == ENOTDIR)
                return std::unexpected(walked.string() + " is not a folder but a link or a file");
            return std::unexpected(next.error().text(walked.string()));
        }
        if (auto checked = check(walked, next->get()); !checked) return std::unexpected(checked.error());
        if (walked == bundle) {
            own.parent = std::move(current);
            auto copy = base::dup(next->get());
            if (!copy) return std::unexpected(copy.error().text(walked.string()));
            own.bundle = std::move(*copy);
        }
        current = std::move(*next);
    }
    own.name = name;
    own.path = bundle;
    return own;
}

}  // namespace

ElevateInstall elevate_with_helper(fs::path pkexec, fs::path executable) {
    return [pkexec = std::move(pkexec), executable = std::move(executable)](
               const ElevatedInstall& request) -> asio::awaitable<ElevatedOutcome> {
        if (executable.empty()) co_return ElevatedOutcome::Failed;
        std::vector<std::string> arguments{executable.string(), std::string(kHelperFlag),
                                           request.signature_text};
        // Default signal dispositions for the child, and none of our descriptors but the
        // package as its standard input.
        auto child = platform::spawn_process(pkexec, arguments, platform::Streams::Inherit, request.package);
        if (!child) {
            base::diagnostic(pkexec.string() + " could not be started: " + child.error());
            co_return ElevatedOutcome::Failed;
        }
        // No time limit: this waits for the user to answer the system's password prompt.
        auto status = co_await wait_for(*child);
        if (!status || !WIFEXITED(*status)) co_return ElevatedOutcome::Failed;
        if (WEXITSTATUS(*status) == 0) co_return ElevatedOutcome::Installed;
        if (WEXITSTATUS(*status) == kHelperBusy) co_return ElevatedOutcome::Busy;
        co_return ElevatedOutcome::Failed;
    };
}

int run_update_helper(std::span<const std::string> arguments, const config::Config& config,
                      const InstallStepObserver& reached) {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return refuse("its own executable is unknown: " + error.message());
    return run_update_helper(executable, STDIN_FILENO, arguments, config, reached);
}

int run_update_helper(const fs::path& executable, int package_input, std::span<const std::string> arguments,
                      const config::Config& config, const InstallStepObserver& reached) {
    // Nothing of the caller's shapes the files: they get the modes the package gives them.
    ::umask(022);
    if (arguments.size() != 1)
        return refuse("usage: " + std::string(kHelperFlag) +
                      " <signature>, with the package on standard input; the bundle is the one this "
                      "executable lies in, and nothing else is taken");
    const std::string& signature = arguments[0];
    auto own = open_own_bundle(executable);
    if (!own) return refuse(own.error());
    const std::string& identifier = config.identity.identifier;
    // Only this program's bundle is replaced, and only by a newer release of it.
    auto installed = read_bundle_info(own->bundle.get());
    if (!installed || installed->identifier != identifier)
        return refuse(own->path.string() + " is not the bundle of " + identifier);
    auto installed_version = formats::parse_version(installed->short_version.value_or(""));
    if (!installed_version)
        return refuse(own->path.string() + " has no semantic version in its Contents/Info.plist");

    auto settings = read_settings(config.service_settings("updater"));
    if (!settings) return refuse(settings.error().text);
    auto read = base::read_to_end(package_input, kMaxPackageSize);
    if (!read) return refuse(read.error().text("the package on standard input"));
    const std::vector<std::uint8_t> package(read->begin(), read->end());
    *read = std::string();
    // The bytes checked are the bytes installed: they are read once, above.
    if (auto verified = verify_package_signature(package, signature, settings->pubkeys); !verified)
        return refuse(verified.error().text);

    const ExpectedBundle expected{identifier, *installed_version, VersionRule::NewerThanInstalled};
    auto replaced = replace_bundle_at(own->parent.get(), own->name, own->path.parent_path().string(), package,
                                      expected, reached);
    if (!replaced) {
        refuse(replaced.error().text);
        return replaced.error().text == kInstallBusy ? kHelperBusy : 1;
    }
    return 0;
}

}  // namespace update
