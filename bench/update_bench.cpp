// The update's two local steps on a package of a given size, each next to the standard tool
// doing the same work on the same bytes, in the same run:
//   signature verification (prehashed: one BLAKE2b-512 pass)  vs  b2sum
//   unpacking the gzip tar from memory                        vs  tar -xzf from the file
// and the peak resident memory of this process, against the package size (the package should
// be held once). Prints medians of several runs and the ratios; never fails on time.
// Usage: update_bench [package MB (default 100)] [runs (default 3)]
// Needs tar, gzip, b2sum and minisign on the search path.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/base64.h"
#include "update/download.h"
#include "update/install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    {
        std::ofstream big(root / "src/Tandemora.app/Contents/MacOS/tandemora-desktop", std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (std::size_t i = 0; i < megabytes; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j)
                block[j] = (j % 2 == 0) ? random() : 0x2020202020202020ull + (j % 26);
            big.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        std::ofstream(root / "src/Tandemora.app/Contents/Info.plist") << "<plist/>\n";
    }
    const fs::path package_file = root / "package.tar.gz";
    if (run({"tar", "-czf", package_file.string(), "-C", (root / "src").string(), "Tandemora.app"}) != 0 ||
        run({"minisign", "-G", "-W", "-p", (root / "key.pub").string(), "-s", (root / "key.sec").string()}) != 0 ||
        run({"minisign", "-S", "-s", (root / "key.sec").string(), "-m", package_file.string()}) != 0) {
        std::fprintf(stderr, "tar or minisign failed\n");
        return 1;
    }
    // Read straight into the one buffer, as the download holds it.
    std::vector<std::uint8_t> package(fs::file_size(package_file));
    std::ifstream(package_file, std::ios::binary)
        .read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
    const std::string signature = formats::encode_base64(read_file(package_file.string() + ".minisig"));
    const std::string key = formats::encode_base64(read_file(root / "key.pub"));

    auto nothing = [] {};
    bool verified = true;
    double verify = median_seconds(runs, nothing, [&] {
        verified = verified && update::verify_package_signature(package, signature, key).has_value();
    });
    double b2sum = median_seconds(runs, nothing, [&] { run({"b2sum", package_file.string()}); });

    const fs::path out = root / "out";
    auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    bool unpacked = true;
    double unpack = median_seconds(runs, fresh, [&] { unpacked = unpacked && update::unpack_package(package, out).has_value(); });
    double tar = median_seconds(runs, fresh, [&] { run({"tar", "-xzf", package_file.string(), "-C", out.string()}); });

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double package_mb = static_cast<double>(package.size()) / (1 << 20);
    double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;

    std::printf("package: %.1f MB gzip tar (%zu MB unpacked), %d runs, medians\n", package_mb, megabytes, runs);
    std::printf("verify (prehashed)  %7.3f s   b2sum    %7.3f s   ratio %.2f%s\n", verify, b2sum, verify / b2sum,
                verified ? "" : "   (VERIFICATION FAILED)");
    std::printf("unpack from memory  %7.3f s   tar -xzf %7.3f s   ratio %.2f%s\n", unpack, tar, unpack / tar,
                unpacked ? "" : "   (UNPACK FAILED)");
    std::printf("peak RSS            %7.1f MB  package  %7.1f MB   ratio %.2f\n", peak_mb, package_mb,
                peak_mb / package_mb);
    fs::remove_all(root);
    return verified && unpacked ? 0 : 1;
}
