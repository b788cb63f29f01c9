// The update's steps on a package of a given size, each next to the standard tool doing the
// same work on the same bytes, in the same run:
//   download into memory from a loopback HTTPS server          vs  curl to /dev/null
//   signature verification (prehashed: one BLAKE2b-512 pass)  vs  b2sum
//   (and libsodium's BLAKE2b-512 of the same bytes, which the verification does not use)
//   unpacking the gzip tar from memory                        vs  tar -xzf from the file
//   the whole installation beside a bundle (unpack, check, sync, exchange, sync, remove the
//   old bundle), and the share of its sync before the exchange
// and the peak resident memory of this process, against the package size (the package should
// be held once). Prints medians of several runs and the ratios; never fails on time.
// Usage: update_bench [package MB (default 100)] [runs (default 3)]
// Needs tar, gzip, b2sum, minisign, openssl (its s_server serves the package) and curl on the
// search path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>
#include <unistd.h>

#include "formats/base64.h"
#include "formats/semver.h"
#include "runtime/http_client.h"
#include "runtime/runtime.h"
#include "support/program.h"
#include "update/download.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test_support::Errors;
using test_support::run_program;

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// GETs `url` into one buffer of the announced size, the way the update's download holds the
// package (its signature check is timed on its own below).
bool download(runtime::HttpClient& client, const std::string& url, update::PackageBytes& into) {
    into.clear();
    into.shrink_to_fit();
    std::promise<bool> done;
    runtime::HttpHandlers handlers;
    handlers.on_head = [&](const runtime::HttpResponseHead& head) {
        if (auto length = head.header("Content-Length")) into.reserve(std::stoull(std::string(*length)));
        return runtime::BodyAction::Read;
    };
    handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        into.insert(into.end(), chunk.begin(), chunk.end());
    };
    client.start({url, {}}, std::move(handlers),
                 [&](std::expected<runtime::HttpResponseHead, runtime::HttpError> head) {
                     done.set_value(head && head->status == 200);
                 });
    return done.get_future().get();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double median_seconds(int runs, const std::function<void()>& before, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before();
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;

    std::string root_template = (fs::temp_directory_path() / "tandemora-update-bench-XXXXXX").string();
    if (!mkdtemp(root_template.data())) return 1;
    const fs::path root = root_template;

    // A bundle whose one large file is half pseudo-random, half text-like, so gzip has work.
    fs::create_directories(root / "src/Tandemora.app/Contents/MacOS");
    fs::create_directories(root / "src/Tandemora.app/Contents/Resources");
    {
        std::ofstream(root / "src/Tandemora.app/Contents/MacOS/tandemora-desktop") << "#!/bin/sh\n";
        fs::permissions(root / "src/Tandemora.app/Contents/MacOS/tandemora-desktop", fs::perms(0755));
        std::ofstream big(root / "src/Tandemora.app/Contents/Resources/payload", std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (std::size_t i = 0; i < megabytes; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j)
                block[j] = (j % 2 == 0) ? random() : 0x2020202020202020ull + (j % 26);
            big.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
        std::ofstream(root / "src/Tandemora.app/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>tandemora-desktop</string>"
               "<key>CFBundleIdentifier</key><string>com.tandemora.desktop</string>"
               "<key>CFBundleShortVersionString</key><string>0.2.0</string></dict></plist>\n";
    }
    const fs::path package_file = root / "package.tar.gz";
    if (run_program({"tar", "-czf", package_file.string(), "-C", (root / "src").string(), "Tandemora.app"})
                .status != 0 ||
        run_program(
            {"minisign", "-G", "-W", "-p", (root / "key.pub").string(), "-s", (root / "key.sec").string()})
                .status != 0 ||
        run_program({"minisign", "-S", "-s", (root / "key.sec").string(), "-m", package_file.string()})
                .status != 0) {
        std::fprintf(stderr, "tar or minisign failed\n");
        return 1;
    }
    // The package on a loopback HTTPS server (a throwaway self-signed certificate).
    const std::string certificate = (root / "server.pem").string();
    if (run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", (root / "server.key").string(), "-out", certificate, "-days", "1",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                    {.errors = Errors::Discard})
            .status != 0) {
        std::fprintf(stderr, "openssl req failed\n");
        return 1;
    }
    // s_server -HTTP sends the file as the whole response: a head with the length, as release
    // servers send it, then the package.
    {
        std::ofstream response(root / "package.http", std::ios::binary);
        response << "HTTP/1.0 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: "
                 << fs::file_size(package_file) << "\r\n\r\n";
        response << std::ifstream(package_file, std::ios::binary).rdbuf();
    }
    const int port = 47480;
    test_support::Program server(
        {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-HTTP", "-cert",
         certificate, "-key", (root / "server.key").string()},
        {.errors = Errors::Discard, .directory = root});
    for (int i = 0; i < 100 && !accepts_connections(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/package.http";

    runtime::Runtime rt(2);
    update::PackageBytes package;
    bool downloaded = true;
    double fetch = 0;
    double curl = 0;
    {
        runtime::HttpClientOptions options;
        options.test_ca_file = certificate;
        runtime::HttpClient client(rt, options);
        auto nothing = [] {};
        fetch =
            median_seconds(runs, nothing, [&] { downloaded = download(client, url, package) && downloaded; });
        curl = median_seconds(runs, nothing, [&] {
            downloaded =
                run_program({"curl", "-sf", "--cacert", certificate, "-o", "/dev/null", url}).status == 0 &&
                downloaded;
        });
    }
    server.stop(SIGTERM);
    downloaded = downloaded && package.size() == fs::file_size(package_file);

    const std::string signature = formats::encode_base64(read_file(package_file.string() + ".minisig"));
    const std::string key = formats::encode_base64(read_file(root / "key.pub"));

    auto nothing = [] {};
    bool verified = true;
    double verify = median_seconds(runs, nothing, [&] {
        verified = verified && update::verify_package_signature(package, signature, key).has_value();
    });
    double b2sum = median_seconds(runs, nothing, [&] { run_program({"b2sum", package_file.string()}); });
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (sodium_init() < 0) return 1;
    double sodium = median_seconds(runs, nothing, [&] {
        crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
    });

    const fs::path out = root / "out";
    auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    bool unpacked = true;
    double unpack = median_seconds(
        runs, fresh, [&] { unpacked = unpacked && update::unpack_package(package, out).has_value(); });
    double tar = median_seconds(runs, fresh, [&] {
        run_program({"tar", "-xzf", package_file.string(), "-C", out.string()});
    });

    // The installation as the program does it where it may write, on a bundle of its own; what
    // earlier steps wrote is on disk first, so the sync is the installation's alone.
    const fs::path installed = root / "installed/Tandemora.app";
    const update::ExpectedBundle expected{"com.tandemora.desktop", *formats::parse_version("0.2.0")};
    bool replaced = true;
    std::vector<double> syncs;
    double install = median_seconds(
        runs,
        [&] {
            fs::remove_all(installed);
            fs::create_directories(installed / "Contents");
            ::sync();
        },
        [&] {
            Clock::time_point checked;
            replaced = replaced &&
                       update::replace_bundle(installed, package, expected, [&](std::string_view step) {
                           if (step == "checked") checked = Clock::now();
                           if (step == "synced")
                               syncs.push_back(std::chrono::duration<double>(Clock::now() - checked).count());
                       }).has_value();
        });
    std::sort(syncs.begin(), syncs.end());
    double sync = syncs.empty() ? 0 : syncs[syncs.size() / 2];

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double package_mb = static_cast<double>(package.size()) / (1 << 20);
    double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;

    std::printf("package: %.1f MB gzip tar (%zu MB unpacked), %d runs, medians\n", package_mb, megabytes,
                runs);
    std::printf("download (loopback)  %7.3f s   curl     %7.3f s   ratio %.2f%s\n", fetch, curl, fetch / curl,
                downloaded ? "" : "   (DOWNLOAD FAILED)");
    std::printf("verify (prehashed)   %7.3f s   b2sum    %7.3f s   ratio %.2f%s\n", verify, b2sum,
                verify / b2sum, verified ? "" : "   (VERIFICATION FAILED)");
    std::printf("  libsodium BLAKE2b  %7.3f s   b2sum    %7.3f s   ratio %.2f\n", sodium, b2sum,
                sodium / b2sum);
    std::printf("unpack from memory   %7.3f s   tar -xzf %7.3f s   ratio %.2f%s\n", unpack, tar, unpack / tar,
                unpacked ? "" : "   (UNPACK FAILED)");
    std::printf("install (whole)      %7.3f s   its sync %7.3f s   share %.1f%%%s\n", install, sync,
                100 * sync / install, replaced ? "" : "   (INSTALL FAILED)");
    std::printf("peak RSS             %7.1f MB  package  %7.1f MB   ratio %.2f\n", peak_mb, package_mb,
                peak_mb / package_mb);
    fs::remove_all(root);
    return downloaded && verified && unpacked && replaced ? 0 : 1;
}
