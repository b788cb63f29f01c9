// URL parsing cost over two input sets, each parsed over and over: every input of the
// web-platform-tests' urltestdata.json (each with its base, failures included), and a fixed
// list of URLs as they occur in real pages and links. Per set it prints the time per URL and
// the heap allocations per URL, for the parse alone and for the parse and its href.
//
// With --reference it also runs bench/url_reference.js under Node.js, whose URL is the ada
// parser, on the same inputs and prints both sides' time per URL for the same work, with the
// ratio ours/reference; --runs N does that N times in turn and prints the medians. The driver
// also times the call from JavaScript into C++ on its own (URL.canParse on stand-ins the parser
// rejects at their first byte; see url_reference.js), and the parse row is printed a second
// time against the reference less that cost: against the parser alone, approximately.
//
// Usage: url_bench [--reference [node] [--runs N]] [--set wpt|real] [seconds per set] [path]
//        url_bench --rounds N [--base-text] [--set wpt|real] [path]   (a fixed amount of work, for
//        callgrind:
//        valgrind --tool=callgrind --toggle-collect='*parse_rounds*' build/bench/url_bench --rounds 20;
//        --base-text parses each URL's base from its text for each URL, the comparison's work)
// (path: of urltestdata.json.) The word after --reference is taken as the path of node unless
// it is a number, names a .json file or is an option; without it node is looked up on PATH
// (--reference=PATH also works).

#include "formats/url/url.h"
#include "formats/utf8.h"
#include "support/program.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <filesystem>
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
    std::optional<std::string> base_text;  // as the set gives it
    // The base text parsed once, for the usual loop; none also when it does not parse, and
    // the input is then parsed without a base.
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
        Input input{item.at("input").get<std::string>(), std::nullopt, std::nullopt};
        if (item.contains("base") && item.at("base").is_string()) {
            input.base_text = item.at("base").get<std::string>();
            auto base = formats::url::parse(*input.base_text);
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
        set.inputs.push_back(
            {std::string(text), std::string(kRealisticBase), base ? std::optional(*base) : std::nullopt});
        set.bytes += text.size();
    }
    return set;
}

enum class Href { Skip, Take };

struct Tally {
    std::size_t parsed = 0;
    std::size_t href_bytes = 0;
};

// How an input's base is taken: parsed once beforehand (the usual loop), or parsed from its
// text for each URL, as the reference does in one call.
enum class Base { Parsed, Text };

// What the reference does in one call: parse the base text (when there is one), then the
// input against it; a base that does not parse fails the input.
auto parse_from_base_text(const Input& input) -> decltype(formats::url::parse(input.text)) {
    if (!input.base_text) return formats::url::parse(input.text);
    const auto base = formats::url::parse(*input.base_text);
    if (!base) return base;
    return formats::url::parse(input.text, &*base);
}

// The measured work: `rounds` passes over the set, taking each URL's href when asked.
[[gnu::noinline]] Tally parse_rounds(const Set& set, std::size_t rounds, Href href,
                                     Base base = Base::Parsed) {
    Tally tally;
    for (std::size_t r = 0; r < rounds; ++r) {
        for (const auto& input : set.inputs) {
            auto url = base == Base::Text
                           ? parse_from_base_text(input)
                           : formats::url::parse(input.text, input.base ? &*input.base : nullptr);
            if (!url) continue;
            ++tally.parsed;
            if (href == Href::Take) tally.href_bytes += url->href().size();
        }
    }
    return tally;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double allocations_per_url(const Set& set, Href href) {
    const std::size_t before = g_allocations.load();
    (void)parse_rounds(set, 1, href);
    return static_cast<double>(g_allocations.load() - before) / static_cast<double>(set.inputs.size());
}

struct Timing {
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
    std::size_t rounds = 0;
    std::size_t succeeded = 0;  // inputs that parse, in one pass
    double cpu_ns_per_url(const Set& set) const {
        return cpu * 1e9 / static_cast<double>(rounds * set.inputs.size());
    }
    double wall_ns_per_url(const Set& set) const {
        return wall * 1e9 / static_cast<double>(rounds * set.inputs.size());
    }
};

// Runs `work` (a set and a number of passes) ten passes at a time until `seconds` of CPU time
// have passed.
template <typename Work>
Timing time_work(const Set& set, double seconds, Work work) {
    constexpr std::size_t kBatch = 10;
    Timing timing;
    Tally tally;
    const auto wall_start = std::chrono::steady_clock::now();
    const double start = cpu_seconds();
    do {
        tally = work(set, kBatch);
        timing.rounds += kBatch;
        timing.cpu = cpu_seconds() - start;
    } while (timing.cpu < seconds);
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    timing.succeeded = tally.parsed / kBatch;
    return timing;
}

// Parses and takes the href until `seconds` of CPU time have passed; prints the figures.
void measure(const Set& set, double seconds) {
    const double parse_only = allocations_per_url(set, Href::Skip);
    const double with_href = allocations_per_url(set, Href::Take);
    const auto timing = time_work(
        set, seconds, [](const Set& s, std::size_t rounds) { return parse_rounds(s, rounds, Href::Take); });
    std::printf(
        "url_bench %-9s: %zu inputs (%zu succeed) x %zu rounds; %.1f ns/URL CPU, %.1f ns/URL wall, "
        "%.2f MB/s CPU\n",
        set.name.c_str(), set.inputs.size(), timing.succeeded, timing.rounds, timing.cpu_ns_per_url(set),
        timing.wall_ns_per_url(set), static_cast<double>(timing.rounds * set.bytes) / 1e6 / timing.cpu);
    std::printf("url_bench %-9s: %.2f allocations/URL parsing, %.2f with the href\n", set.name.c_str(),
                parse_only, with_href);
}

// ---- Side by side with the reference ----

// Where the reference driver lives: beside this file in the source tree, wherever the bench is
// run from.
constexpr const char* kReferenceDriver = TANDEMORA_BENCH_SOURCE_DIR "/url_reference.js";

// Whether `node` runs: a name is looked up on PATH, as the program runner starts it.
bool node_runs(const std::string& node) {
    return test_support::run_program({node, "--version"}, {test_support::Errors::Discard}).status == 0;
}

bool is_utf8(std::string_view text) {
    return formats::utf8_lossy(text) == text;
}

// The inputs of `set` that JSON can carry to the reference: text and base valid UTF-8. Both
// sides are timed on these only; `left_out` counts the others.
struct Comparable {
    Set set;
    std::size_t left_out = 0;
};

Comparable comparable(const Set& set) {
    Comparable out{{set.name, {}, 0}, 0};
    for (const auto& input : set.inputs) {
        if (!is_utf8(input.text) || (input.base_text && !is_utf8(*input.base_text))) {
            ++out.left_out;
            continue;
        }
        out.set.inputs.push_back(input);
        out.set.bytes += input.text.size();
    }
    return out;
}

// `text` in a file of the temporary folder that is unlinked as soon as it is made, so that
// nothing is left behind however the bench ends. A program started by this process (which
// inherits the descriptor) reads it as path(); the descriptor is closed when this ends.
class AnonymousFile {
  public:
    explicit AnonymousFile(const std::string& text) {
        std::error_code ec;
        std::string name = (std::filesystem::temp_directory_path(ec) / "url_bench-XXXXXX.json").string();
        if (ec) name = "/tmp/url_bench-XXXXXX.json";
        m_fd = mkstemps(name.data(), 5);
        if (m_fd < 0) {
            m_error = "cannot create " + name + ": " + std::strerror(errno);
            return;
        }
        unlink(name.c_str());
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_error = "cannot write " + name + ": " + std::strerror(errno);
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // Where /dev/fd/N shares this descriptor's offset rather than opening the file afresh.
        if (lseek(m_fd, 0, SEEK_SET) != 0) m_error = "cannot rewind " + name + ": " + std::strerror(errno);
    }
    ~AnonymousFile() {
        if (m_fd >= 0) close(m_fd);
    }
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    std::string path() const { return "/dev/fd/" + std::to_string(m_fd); }
    // Empty when the file holds the text.
    const std::string& error() const { return m_error; }

  private:
    int m_fd = -1;
    std::string m_error;
};

// Runs the driver under `node` on `sets` for `seconds` per set and work; its JSON answer, or
// why there is none (the driver's own messages go to standard error as they come).
std::expected<nlohmann::json, std::string> run_reference(const std::string& node,
                                                         const std::vector<Set>& sets, double seconds) {
    nlohmann::json document{{"sets", nlohmann::json::array()}};
    for (const auto& set : sets) {
        auto inputs = nlohmann::json::array();
        for (const auto& input : set.inputs)
            inputs.push_back(
                {{"input", input.text},
                 {"base", input.base_text ? nlohmann::json(*input.base_text) : nlohmann::json()}});
        document["sets"].push_back({{"name", set.name}, {"inputs", std::move(inputs)}});
    }
    const AnonymousFile file(document.dump());
    if (!file.error().empty()) return std::unexpected(file.error());
    const auto run = test_support::run_program(
        {node, kReferenceDriver, "--seconds", std::to_string(seconds), file.path()});
    if (run.status != 0)
        return std::unexpected(run.status < 0 ? node + " did not run or was ended by a signal"
                                              : node + " " + kReferenceDriver + " exited with status " +
                                                    std::to_string(run.status));
    auto answer = nlohmann::json::parse(run.output, nullptr, false);
    if (!answer.is_object() || !answer.contains("sets") || !answer["sets"].is_array() ||
        answer["sets"].size() != sets.size())
        return std::unexpected("the driver's answer is not the expected JSON: " + run.output.substr(0, 200));
    return answer;
}

// Where two verdicts on the inputs of `set` (one character per input, as `results` in the
// driver's answer: '1' parsed, '0' failed) differ: how many, and the first ten on standard error.
std::size_t report_differences(const Set& set, const std::string& first, const char* first_name,
                               const std::string& second, const char* second_name) {
    const auto verdict = [](const std::string& results, std::size_t i) {
        return i >= results.size() ? "gives no verdict" : results[i] == '1' ? "parses" : "fails";
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < set.inputs.size(); ++i)
        count += i >= first.size() || i >= second.size() || first[i] != second[i];
    if (count == 0) return 0;
    std::fprintf(stderr, "url_bench %s: %s and %s differ on %zu input(s)%s:\n", set.name.c_str(), first_name,
                 second_name, count, count > 10 ? " (the first 10)" : "");
    std::size_t shown = 0;
    for (std::size_t i = 0; i < set.inputs.size() && shown < 10; ++i) {
        if (i < first.size() && i < second.size() && first[i] == second[i]) continue;
        ++shown;
        const auto& input = set.inputs[i];
        std::fprintf(stderr, "  %s against %s: %s %s, %s %s\n", nlohmann::json(input.text).dump().c_str(),
                     input.base_text ? nlohmann::json(*input.base_text).dump().c_str() : "no base",
                     first_name, verdict(first, i), second_name, verdict(second, i));
    }
    return count;
}

struct OurSide {
    Timing parse;
    Timing href;
    std::string results;
};

OurSide measure_our_side(const Set& set, double seconds) {
    OurSide ours;
    for (const auto& input : set.inputs) ours.results += parse_from_base_text(input) ? '1' : '0';
    ours.parse = time_work(set, seconds, [](const Set& s, std::size_t rounds) {
        return parse_rounds(s, rounds, Href::Skip, Base::Text);
    });
    ours.href = time_work(set, seconds, [](const Set& s, std::size_t rounds) {
        return parse_rounds(s, rounds, Href::Take, Base::Text);
    });
    return ours;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One work's figures over the runs: ours, the reference's and their ratio in each run.
struct Pairs {
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;
    void add(double ours_ns, double reference_ns) {
        ours.push_back(ours_ns);
        reference.push_back(reference_ns);
        ratios.push_back(ours_ns / reference_ns);
    }
};

// Ends a line of figures with the spread of its runs, when there was more than one.
void print_spread(const std::vector<double>& runs, int digits) {
    if (runs.size() > 1) {
        const auto [least, most] = std::minmax_element(runs.begin(), runs.end());
        std::printf(" (runs %.*f to %.*f)", digits, *least, digits, *most);
    }
    std::printf("\n");
}

void print_row(const Set& set, const char* ours_label, const char* reference_label, const Pairs& pairs,
               const char* ratio_label = "ours/reference") {
    std::printf("url_bench %-9s: %-12s ours %7.1f | %-14s reference %7.1f | %s %.2f", set.name.c_str(),
                ours_label, median(pairs.ours), reference_label, median(pairs.reference), ratio_label,
                median(pairs.ratios));
    print_spread(pairs.ratios, 2);
}

// Times our parser doing the reference's work on a set, then the reference on the same inputs,
// `runs` times in turn, one set at a time, so that both figures of a pair see about the same
// load of the machine; prints the medians side by side. False when the reference failed.
bool compare_with_reference(const std::string& node, const std::vector<Set>& sets, double seconds,
                            std::size_t runs) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
        auto [set, left_out] = comparable(sets[i]);
        Pairs parse;
        Pairs href;
        Pairs alone;  // the parse against the reference less its call's cost
        std::vector<double> crossings;
        std::optional<OurSide> ours;
        nlohmann::json theirs;
        for (std::size_t run = 0; run < runs; ++run) {
            ours = measure_our_side(set, seconds);
            const auto answer = run_reference(node, {set}, seconds);
            if (!answer) {
                std::fprintf(stderr, "url_bench: the reference failed: %s\n", answer.error().c_str());
                return false;
            }
            if (i == 0 && run == 0) {
                const auto ada = answer->value("ada", nlohmann::json());
                std::printf(
                    "url_bench reference: node %s (ada %s) running %s, %g s of CPU time per set and work, "
                    "%zu run(s) in turn with ours\n",
                    answer->value("node", std::string("?")).c_str(),
                    ada.is_string() ? ada.get<std::string>().c_str() : "version unknown", kReferenceDriver,
                    seconds, runs);
                std::printf(
                    "url_bench reference: its figures include the call from JavaScript into C++ (for new URL "
                    "also the texts converted to UTF-8 and the URL's parts made JavaScript values), so ours "
                    "against ada alone is higher than the ratios printed\n");
                std::printf(
                    "url_bench reference: \"parser alone\" is URL.canParse less the call's cost, timed as "
                    "URL.canParse on one stand-in per input that the parser rejects at its first byte (same "
                    "base or none, same string storage); an estimate, not a measurement of ada alone: it "
                    "takes off ada's few steps of rejecting the stand-in too, and leaves in the UTF-8 "
                    "conversion of the ordinary call for text above U+00FF\n");
                std::printf(
                    "url_bench reference: same work on both sides, the base text parsed for each URL; CPU "
                    "ns/URL, "
                    "medians over the runs\n");
            }
            theirs = (*answer)["sets"][0];
            const double our_parse = ours->parse.cpu_ns_per_url(set);
            const double can_parse = theirs.at("can_parse").at("cpu_ns_per_url").get<double>();
            const double crossing = theirs.at("crossing").at("cpu_ns_per_url").get<double>();
            parse.add(our_parse, can_parse);
            href.add(ours->href.cpu_ns_per_url(set), theirs.at("href").at("cpu_ns_per_url").get<double>());
            crossings.push_back(crossing);
            alone.add(our_parse, can_parse - crossing);
        }
        std::printf("url_bench %-9s: %zu inputs compared, %zu left out (text or base not valid UTF-8)\n",
                    set.name.c_str(), set.inputs.size(), left_out);
        print_row(set, "parse", "URL.canParse", parse);
        print_row(set, "parse + href", "new URL().href", href);
        std::printf(
            "url_bench %-9s: the call's cost, URL.canParse on stand-ins rejected at once: "
            "%.1f ns/URL",
            set.name.c_str(), median(crossings));
        print_spread(crossings, 1);
        print_row(set, "parse", "less the call", alone, "ours/parser alone (approx.)");

        // The verdicts of the last run. The constructor's is the reference's; see below for
        // URL.canParse's.
        const auto constructed = theirs["href"].value("results", std::string());
        const auto can_parse = theirs["can_parse"].value("results", std::string());
        const std::size_t differ = report_differences(set, ours->results, "ours", constructed, "new URL");
        std::printf("url_bench %-9s: inputs that parse: ours %zu, reference (new URL) %zu%s\n",
                    set.name.c_str(), ours->parse.succeeded,
                    theirs["href"].value("succeeded", std::size_t{0}),
                    differ ? "; they differ on inputs listed on standard error" : ", the same inputs");
        // Node's optimised URL.canParse takes a string stored one byte per character as those
        // bytes, so text with Latin-1 letters reaches ada as bytes that are not UTF-8 and fails.
        if (const auto odd = report_differences(set, can_parse, "URL.canParse", constructed, "new URL"))
            std::printf(
                "url_bench %-9s: URL.canParse, once optimised, fails %zu input(s) that new URL parses "
                "(Latin-1 letters reach ada as bytes that are not UTF-8); its figure is for that work\n",
                set.name.c_str(), odd);
    }
    return true;
}

// `text` as a number, when all of it is one.
std::optional<double> to_number(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::size_t> fixed_rounds;
    Base fixed_base = Base::Parsed;  // how --rounds takes each URL's base
    std::string only;
    std::optional<std::string> reference;  // node as given; empty: look it up on PATH
    std::size_t runs = 1;                  // of ours and the reference in turn
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size()) {
            fixed_rounds = std::strtoul(std::string(args[++i]).c_str(), nullptr, 10);
        } else if (args[i] == "--base-text") {
            fixed_base = Base::Text;
        } else if (args[i] == "--set" && i + 1 < args.size()) {
            only = args[++i];
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::strtoul(std::string(args[++i]).c_str(), nullptr, 10);
            if (runs == 0) {
                std::fprintf(stderr, "url_bench: --runs wants a count of one or more\n");
                return 2;
            }
        } else if (args[i] == "--reference") {
            reference = "";
            if (i + 1 < args.size() && !args[i + 1].starts_with("-") && !to_number(args[i + 1]) &&
                !args[i + 1].ends_with(".json"))
                reference = args[++i];
        } else if (args[i].starts_with("--reference=")) {
            reference = args[i].substr(std::string_view("--reference=").size());
        } else if (args[i].starts_with("-")) {
            std::fprintf(stderr,
                         "url_bench: unknown option %s\nusage: url_bench [--reference [node] [--runs N]] "
                         "[--set wpt|real] "
                         "[seconds per set] [urltestdata.json]\n       url_bench --rounds N [--base-text] "
                         "[--set wpt|real] [urltestdata.json]\n",
                         std::string(args[i]).c_str());
            return 2;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (!only.empty() && only != "wpt" && only != "real" && only != "realistic") {
        std::fprintf(stderr, "url_bench: --set wants wpt or real, not \"%s\"\n", only.c_str());
        return 2;
    }
    if (fixed_rounds && reference) {
        std::fprintf(stderr, "url_bench: --reference compares times; --rounds does a fixed amount of work\n");
        return 2;
    }
    double seconds = 2.0;
    if (!fixed_rounds && !positional.empty()) {
        seconds = to_number(positional[0]).value_or(0);
        if (seconds <= 0) {
            std::fprintf(stderr, "url_bench: seconds per set: a positive number, not \"%s\"\n",
                         std::string(positional[0]).c_str());
            return 2;
        }
    }
    const std::size_t path_index = fixed_rounds ? 0 : 1;
    const std::string path = positional.size() > path_index ? std::string(positional[path_index])
                                                            : TANDEMORA_TESTDATA_DIR "/wpt/urltestdata.json";

    // The reference's program and driver are checked before anything is timed.
    std::optional<std::string> node;
    if (reference) {
        const std::string name = reference->empty() ? "node" : *reference;
        if (node_runs(name)) node = name;
        if (!node && !reference->empty()) {
            std::fprintf(stderr, "url_bench: --reference %s: it does not run (\"%s --version\" failed)\n",
                         reference->c_str(), reference->c_str());
            return 2;
        }
        if (!node) std::printf("url_bench reference: skipped: no node on PATH to run the reference with\n");
        std::error_code ec;
        if (node && !std::filesystem::is_regular_file(kReferenceDriver, ec)) {
            std::fprintf(stderr, "url_bench: the reference driver %s is missing\n", kReferenceDriver);
            return 1;
        }
    }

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
            const auto tally = parse_rounds(set, *fixed_rounds, Href::Take, fixed_base);
            std::printf("url_bench %-9s: %zu inputs x %zu rounds (%zu parsed, %zu href bytes)\n",
                        set.name.c_str(), set.inputs.size(), *fixed_rounds, tally.parsed, tally.href_bytes);
        } else {
            measure(set, seconds);
        }
    }
    if (node && !compare_with_reference(*node, sets, seconds, runs)) return 1;
    return 0;
}
