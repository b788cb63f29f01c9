// URL parsing throughput over every input of the web-platform-tests' urltestdata.json (each
// with its base, failures included), parsed over and over. Prints URLs/s and MB/s.
// Usage: url_bench [seconds] [path to urltestdata.json]

#include "formats/url/url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string text;
    std::optional<formats::url::URL> base;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 3.0;
    const std::string path = argc > 2 ? argv[2] : TANDEMORA_TESTDATA_DIR "/wpt/urltestdata.json";
    std::ifstream file(path);
    auto data = nlohmann::json::parse(file, nullptr, false);
    if (!data.is_array()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<Input> inputs;
    std::size_t bytes_per_round = 0;
    for (const auto& item : data) {
        if (!item.is_object()) continue;
        Input input{item.at("input").get<std::string>(), std::nullopt};
        if (item.contains("base") && item.at("base").is_string()) {
            auto base = formats::url::parse(item.at("base").get<std::string>());
            if (base) input.base = *base;
        }
        bytes_per_round += input.text.size();
        inputs.push_back(std::move(input));
    }

    // CPU time as well as wall time: on a shared machine the first is the steadier figure.
    auto cpu_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const double cpu_start = cpu_seconds();
    using Clock = std::chrono::steady_clock;
    std::size_t rounds = 0, parsed = 0, href_bytes = 0;
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    do {
        for (const auto& input : inputs) {
            auto url = formats::url::parse(input.text, input.base ? &*input.base : nullptr);
            if (url) {
                ++parsed;
                href_bytes += url->href().size();
            }
        }
        ++rounds;
    } while (elapsed() < seconds);
    const double time = elapsed();
    const double cpu = cpu_seconds() - cpu_start;
    const double urls = static_cast<double>(rounds * inputs.size());
    const double megabytes = static_cast<double>(rounds * bytes_per_round) / 1e6;
    std::printf(
        "url_bench: %zu inputs x %zu rounds in %.2f s wall, %.2f s CPU (%zu parsed, %zu href bytes)\n",
        inputs.size(), rounds, time, cpu, parsed, href_bytes);
    std::printf("url_bench: %.0f URLs/s, %.2f MB/s of input (wall)\n", urls / time, megabytes / time);
    std::printf("url_bench: %.0f URLs/s, %.2f MB/s of input (CPU)\n", urls / cpu, megabytes / cpu);
    return 0;
}
