// Parses the input as a URL on its own and against a base, and checks what the URL Standard
// promises: a serialisation parses back to itself, and so do URLs changed through setters.
// The input is "<base>\n<input>" when it holds a newline (the parser drops newlines, so both
// halves stay free-form); the part after the first newline also goes through every setter
// and every state override.

#include "formats/url/url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using formats::url::URL;

void check_round_trip(const URL& url, std::string_view what) {
    const std::string href = url.href();
    auto again = formats::url::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "%.*s: \"%s\" reparses as %s\n", static_cast<int>(what.size()), what.data(),
                     href.c_str(),
                     again ? ("\"" + again->href() + "\"").c_str() : again.error().text.c_str());
        std::abort();
    }
    // The reparsed URL has the same components, in the same places of its serialisation.
    if (!(*again == url) || again->protocol() != url.protocol() || again->username() != url.username() ||
        again->password() != url.password() || again->host_text() != url.host_text() ||
        again->pathname() != url.pathname() || again->search() != url.search() ||
        again->hash() != url.hash() ||
        formats::url::serialize_origin(again->origin()) != formats::url::serialize_origin(url.origin())) {
        std::fprintf(stderr, "%.*s: \"%s\" reparses with other components\n", static_cast<int>(what.size()),
                     what.data(), href.c_str());
        std::abort();
    }
    // Serialising without the fragment drops exactly the fragment.
    std::string without = url.serialize(formats::url::ExcludeFragment::Yes);
    if (url.fragment()) without += "#" + std::string(*url.fragment());
    if (without != href) std::abort();
}

void exercise_setters(const URL& url, std::string_view value) {
    using Setter = void (URL::*)(std::string_view);
    static constexpr Setter setters[] = {
        &URL::set_protocol, &URL::set_username, &URL::set_password, &URL::set_host, &URL::set_hostname,
        &URL::set_port,     &URL::set_pathname, &URL::set_search,   &URL::set_hash,
    };
    for (Setter setter : setters) {
        URL copy = url;
        (copy.*setter)(value);
        // The one setter result that the standard itself does not parse back: a scheme changed to
        // "file" keeps the host "localhost" (`http://localhost/` becomes `file://localhost/`),
        // which a parse of a file URL turns into the empty host.
        if (copy.protocol() == "file:" && copy.host_text() == "localhost" && url.protocol() != "file:")
            continue;
        check_round_trip(copy, "after a setter");
    }
}

// Every state override on every URL: the standard promises nothing about the result when a
// state does not fit the URL, but it must stay memory-safe and free of exceptions.
void exercise_state_overrides(const URL& url, std::string_view value) {
    for (int state = static_cast<int>(formats::url::State::SchemeStart);
         state <= static_cast<int>(formats::url::State::Fragment); ++state) {
        URL copy = url;
        (void)formats::url::basic_parse(value, copy, static_cast<formats::url::State>(state));
        (void)copy.href();
        (void)formats::url::serialize_origin(copy.origin());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto alone = formats::url::parse(input);
    if (alone) check_round_trip(*alone, "parsed alone");

    static const URL fixed_base = *formats::url::parse("https://user:pass@example.com:8080/a/b/c?q#f");
    auto relative = formats::url::parse(input, &fixed_base);
    if (relative) check_round_trip(*relative, "parsed against the fixed base");

    const auto newline = input.find('\n');
    if (newline != std::string_view::npos) {
        auto base = formats::url::parse(input.substr(0, newline));
        const auto rest = input.substr(newline + 1);
        if (base) {
            auto url = formats::url::parse(rest, &*base);
            if (url) check_round_trip(*url, "parsed against the input's base");
            exercise_setters(*base, rest);
            exercise_state_overrides(*base, rest);
        }
    }
    return 0;
}
