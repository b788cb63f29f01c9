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
#include <system_error>
#include <vector>

#include "base/diagnostic.h"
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

// An absolute path that names itself: no "." or ".." component and no symbolic link.
bool names_itself(const fs::path& path) {
    if (!path.is_absolute() || path.lexically_normal() != path || path.filename().empty()) return false;
    std::error_code error;
    return fs::canonical(path, error) == path && !error;
}

std::expected<std::vector<std::uint8_t>, std::string> read_package(const fs::path& path) {
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected("the package " + path.string() + " is not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPackageSize)
        return std::unexpected("the package " + path.string() + " is larger than 1 GiB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("the package " + path.string() + " could not be read");
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

ElevateInstall elevate_with_helper(fs::path pkexec, fs::path executable) {
    return [pkexec = std::move(pkexec), executable = std::move(executable)](
               const ElevatedInstall& request) -> asio::awaitable<ElevatedOutcome> {
        if (executable.empty()) co_return ElevatedOutcome::Failed;
        std::vector<std::string> arguments{
            executable.string(),    std::string(kHelperFlag), request.package_file.string(),
            request.signature_text, request.version,          request.bundle.string()};
        // Default signal dispositions for the child, and none of our descriptors.
        auto child = platform::spawn_process(pkexec, arguments, platform::Streams::Inherit);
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
    if (arguments.size() != 4)
        return refuse("usage: " + std::string(kHelperFlag) +
                      " <package file> <signature> <version> <bundle path>");
    const fs::path package_file = arguments[0];
    const std::string& signature = arguments[1];
    const fs::path bundle = arguments[3];
    auto version = formats::parse_version(arguments[2]);
    if (!version) return refuse("the version `" + printable(arguments[2]) + "` is not a semantic version");
    if (!names_itself(package_file)) return refuse("the package path must be absolute and canonical");
    if (!names_itself(bundle)) return refuse("the bundle path must be absolute and canonical");
    const std::string name = bundle.filename().string();
    if (name.size() <= 4 || !name.ends_with(".app")) return refuse("the bundle's name must end in .app");
    const std::string& identifier = config.identity.identifier;
    // Only this program's bundle is replaced: its Info.plist must name this identifier.
    struct stat info {};
    if (::lstat((bundle / "Contents/Info.plist").c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(bundle.string() + " holds no Contents/Info.plist");
    auto installed = read_bundle_info(bundle);
    if (!installed || installed->identifier != identifier)
        return refuse(bundle.string() + " is not the bundle of " + identifier);

    auto settings = read_settings(config.service_settings("updater"));
    if (!settings) return refuse(settings.error().text);
    auto package = read_package(package_file);
    if (!package) return refuse(package.error());
    // The bytes checked are the bytes installed: they are read once, above.
    if (auto verified = verify_package_signature(*package, signature, settings->pubkey); !verified)
        return refuse(verified.error().text);

    auto replaced = replace_bundle(bundle, *package, ExpectedBundle{identifier, *version}, reached);
    if (!replaced) {
        if (replaced.error().text == kInstallBusy) {
            refuse(replaced.error().text);
            return kHelperBusy;
        }
        return refuse(replaced.error().text);
    }
    return 0;
}

}  // namespace update
