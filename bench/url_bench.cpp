// URL parsing cost over two input sets, each parsed over and over: every input of the
// web-platform-tests' urltestdata.json (each with its base, failures included), and a fixed
// list of URLs as they occur in real pages and links. Per set it prints the time per URL and
// the heap allocations per URL, for the parse alone and for the parse and its href.
//
// Usage: url_bench [seconds per set] [path to urltestdata.json]
//        url_bench --rounds N [--set wpt|real] [path]   (a fixed amount of work, for callgrind:
//        valgrind --tool=callgrind --toggle-collect='*parse_rounds*' build/bench/url_bench --rounds 20)

#include "formats/url/url.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every allocation of the program goes through these, so the loops below can count them.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct Input {
    std::string text;
    std::optional<formats::url::URL> base;
};

// Links as pages carry them: long paths, queries with encoded values, fragments, credentials,
// ports, IP literals, percent-encoding to add or keep, internationalised hosts, and the
// relative forms a page resolves against its own address.
constexpr std::string_view kRealisticUrls[] = {
    "https://www.google.com/search?q=url+parser+benchmark&oq=url+parser&sourceid=chrome&ie=UTF-8",
    "https://en.wikipedia.org/wiki/Uniform_Resource_Locator#Syntax",
    "https://github.com/nodejs/node/blob/main/lib/internal/url.js#L120-L145",
    "https://www.amazon.com/dp/B08N5WRWNW/ref=sr_1_1?keywords=laptop&qid=1700000000&sr=8-1",
    "https://stackoverflow.com/questions/11227809/why-is-processing-a-sorted-array-faster",
    "https://news.ycombinator.com/item?id=38000000",
    "https://docs.python.org/3/library/urllib.parse.html#urllib.parse.urlsplit",
    "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL0123456789&index=3&t=42s",
    "https://cdn.jsdelivr.net/npm/bootstrap@5.3.2/dist/css/bootstrap.min.css",
    "https://fonts.googleapis.com/css2?family=Roboto:wght@400;700&display=swap",
    "https://api.example.com/v2/users/12345/orders?status=open&sort=-created_at&page=2&per_page=50",
    "https://user:p%40ss@example.com:8443/private/area/index.html?session=abc123",
    "http://192.168.1.1/admin/login.php",
    "http://[2001:db8::1]:8080/status",
    "https://127.0.0.1:47443/ipc/plugin:deep-link%7Cget_current",
    "https://example.com/path with spaces/file name.pdf",
    "https://example.com/search?q=caf\xC3\xA9 cr\xC3\xA8me&lang=fr",
    "https://m\xC3\xBCnchen.example/stra\xC3\x9F"
    "e",
    "https://xn--mnchen-3ya.de/karte?ort=Marienplatz",
    "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
    "https://WWW.Example.COM/Upper/Case/Path/",
    "https://example.org/a/b/../c/./d/index.html",
    "https://accounts.example.com/o/oauth2/v2/auth?client_id=1234.apps.example.com&redirect_uri="
    "https%3A%2F%2Fapp.example.com%2Fcallback&response_type=code&scope=openid%20email&state=xyz",
    "https://www.bbc.co.uk/news/world-europe-67000000",
    "https://images.example-cdn.net/photos/2023/10/31/IMG_1234.jpg?w=1200&h=800&fit=crop",
    "http://localhost:3000/",
    "wss://socket.example.com/realtime/v1?token=eyJhbGciOiJIUzI1NiJ9.e30.sig",
    "ftp://ftp.debian.org/debian/dists/bookworm/Release",
    "file:///home/user/Documents/report%202023.pdf",
    "mailto:someone@example.com?subject=Hello%20there",
    "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
    "tandemora://open/workspace/42?panel=settings",
    "/assets/app.3f9a1c.js",
    "../images/logo.svg",
    "?page=3",
    "#top",
    "//static.example.net/lib/v1.2.3/lib.min.js",
};
constexpr std::string_view kRealisticBase = "https://www.example.com/products/item/index.html?ref=home";

struct Set {
    std::string name;
    std::vector<Input> inputs;
    std::size_t bytes = 0;
};

std::optional<Set> load_wpt(const std::string& path) {
    std::ifstream file(path);
    auto data = nlohmann::json::parse(file, nullptr, false);
    if (!data.is_array()) return std::nullopt;
    Set set{"wpt", {}, 0};
    for (const auto& item : data) {
        if (!item.is_object()) continue;
        Input input{item.at("input").get<std::string>(), std::nullopt};
        if (item.contains("base") && item.at("base").is_string()) {
            auto base = formats::url::parse(item.at("base").get<std::string>());
            if (base) input.base = *base;
        }
        set.bytes += input.text.size();
        set.inputs.push_back(std::move(input));
    }
    return set;
}

Set realistic() {
    Set set{"realistic", {}, 0};
    const auto base = formats::url::parse(kRealisticBase);
    for (auto text : kRealisticUrls) {
        set.inputs.push_back({std::string(text), base ? std::optional(*base) : std::nullopt});
        set.bytes += text.size();
    }
    return set;
}

struct Tally {
    std::size_t parsed = 0;
    std::size_t href_bytes = 0;
};

// The measured work: `rounds` passes over the set, taking each URL's href when `with_href`.
[[gnu::noinline]] Tally parse_rounds(const Set& set, std::size_t rounds, bool with_href) {
    Tally tally;
    for (std::size_t r = 0; r < rounds; ++r) {
        for (const auto& input : set.inputs) {
            auto url = formats::url::parse(input.text, input.base ? &*input.base : nullptr);
            if (!url) continue;
            ++tally.parsed;
            if (with_href) tally.href_bytes += url->href().size();
        }
    }
    return tally;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double allocations_per_url(const Set& set, bool with_href) {
    const std::size_t before = g_allocations.load();
    (void)parse_rounds(set, 1, with_href);
    return static_cast<double>(g_allocations.load() - before) / static_cast<double>(set.inputs.size());
}

// Parses and takes the href until `seconds` of CPU time have passed; prints the figures.
void measure(const Set& set, double seconds) {
    const double parse_only = allocations_per_url(set, false);
    const double with_href = allocations_per_url(set, true);
    std::size_t rounds = 0;
    Tally tally;
    const auto wall_start = std::chrono::steady_clock::now();
    const double start = cpu_seconds();
    double cpu = 0;
    do {
        tally = parse_rounds(set, 10, true);
        rounds += 10;
        cpu = cpu_seconds() - start;
    } while (cpu < seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double urls = static_cast<double>(rounds * set.inputs.size());
    std::printf(
        "url_bench %-9s: %zu inputs (%zu succeed) x %zu rounds; %.1f ns/URL CPU, %.1f ns/URL wall, "
        "%.2f MB/s CPU\n",
        set.name.c_str(), set.inputs.size(), tally.parsed / 10, rounds, cpu * 1e9 / urls, wall * 1e9 / urls,
        static_cast<double>(rounds * set.bytes) / 1e6 / cpu);
    std::printf("url_bench %-9s: %.2f allocations/URL parsing, %.2f with the href\n", set.name.c_str(),
                parse_only, with_href);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::size_t> fixed_rounds;
    std::string only;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size()) {
            fixed_rounds = std::strtoul(std::string(args[++i]).c_str(), nullptr, 10);
        } else if (args[i] == "--set" && i + 1 < args.size()) {
            only = args[++i];
        } else {
            positional.push_back(args[i]);
        }
    }
    const double seconds = !fixed_rounds && !positional.empty() ? std::stod(std::string(positional[0])) : 2.0;
    const std::size_t path_index = fixed_rounds ? 0 : 1;
    const std::string path = positional.size() > path_index ? std::string(positional[path_index])
                                                            : TANDEMORA_TESTDATA_DIR "/wpt/urltestdata.json";

    std::vector<Set> sets;
    if (only.empty() || only == "wpt") {
        auto wpt = load_wpt(path);
        if (!wpt) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        sets.push_back(std::move(*wpt));
    }
    if (only.empty() || only == "real" || only == "realistic") sets.push_back(realistic());

    for (const auto& set : sets) {
        if (fixed_rounds) {
            const auto tally = parse_rounds(set, *fixed_rounds, true);
            std::printf("url_bench %-9s: %zu inputs x %zu rounds (%zu parsed, %zu href bytes)\n",
                        set.name.c_str(), set.inputs.size(), *fixed_rounds, tally.parsed, tally.href_bytes);
        } else {
            measure(set, seconds);
        }
    }
    return 0;
}
