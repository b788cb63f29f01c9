/*
 * Pins down how page events are named, addressed, turned into script text and delivered. The
 * Events tests construct the class with a lambda in place of the function that hands a script to a
 * web view, so what a page would run is checked as plain strings. Registering and emitting both go
 * through that lambda, so its recording is either cleared between the two or counted with both
 * included. Document numbers tie a web view's listeners to the page that made them, and a commit
 * of a new number empties that book.
 */
#include "bridge/events.h"

#include <gtest/gtest.h>

namespace {

using bridge::EventTarget;
using Kind = EventTarget::Kind;

TEST(EventName, LettersDigitsAndFourMarks) {
    // The empty name passes, and so do UTF-8 sequences beyond ASCII, so a test of single ASCII
    // bytes would be too strict.
    for (const char* good :
         {"", "deep-link://new-url", "x_y-z/1:2", "caf\xc3\xa9", "\xe4\xb8\xad", "\xd9\xa3"}) {
        EXPECT_TRUE(bridge::valid_event_name(good)) << good;
    }
    // The dispatch script puts the name between single quotes, where a quote, a backslash or a
    // line break would change the script itself. The last name shows that a well-formed multi-byte
    // sequence is not enough: it must also be a letter or digit.
    for (const char* bad : {"a b", "a'b", "a\\b", "a.b", "a\nb", "\xff", "a\xe2\x80\xa8"}) {
        EXPECT_FALSE(bridge::valid_event_name(bad)) << bad;
    }
}

TEST(EventTarget, DecodesAndRejects) {
    auto window = EventTarget::from_json({{"kind", "Window"}, {"label", "main"}});
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(*window, EventTarget::labelled(Kind::Window, "main"));
    EXPECT_EQ(window->to_json().dump(), R"({"kind":"Window","label":"main"})");
    EXPECT_EQ(EventTarget::from_json({{"kind", "Any"}})->to_json().dump(), R"({"kind":"Any"})");
    // A label is required for Window, while Any decodes without one and writes none back.
    EXPECT_EQ(EventTarget::from_json({{"kind", "Window"}}).error(), "missing field `label`");
    EXPECT_EQ(EventTarget::from_json({{"kind", "Tray"}}).error(),
              "unknown variant `Tray`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
              "`WebviewWindow`");
}

// Which registered targets an emit target reaches.
TEST(EventTarget, FilterTable) {
    const EventTarget any = EventTarget::any();
    const EventTarget app{Kind::App, ""};
    auto l = [](Kind kind, const char* label = "main") { return EventTarget::labelled(kind, label); };
    struct Case {
        EventTarget emitted;
        EventTarget registered;
        bool included;
    };
    // Any on either side matches in these rows. AnyLabel on either side ignores the kind but still
    // needs the same label, so it never matches App, which has none. Otherwise kind and label must
    // both be equal: Window "main" reaches neither Webview "main" nor Window "other".
    const Case cases[] = {
        {l(Kind::Window), any, true},
        {l(Kind::Window), l(Kind::Window), true},
        {l(Kind::Window), l(Kind::AnyLabel), true},
        {l(Kind::Window), l(Kind::Webview), false},
        {l(Kind::Window), l(Kind::WebviewWindow), false},
        {l(Kind::Window), l(Kind::Window, "other"), false},
        {l(Kind::Window), app, false},
        {l(Kind::AnyLabel), l(Kind::Webview), true},
        {l(Kind::AnyLabel), l(Kind::WebviewWindow), true},
        {l(Kind::AnyLabel), l(Kind::AnyLabel, "other"), false},
        {l(Kind::Webview), l(Kind::Webview), true},
        {l(Kind::Webview), l(Kind::Window), false},
        {l(Kind::WebviewWindow), l(Kind::WebviewWindow), true},
        {l(Kind::WebviewWindow), l(Kind::AnyLabel), true},
        {app, app, true},
        {app, l(Kind::AnyLabel), false},
        {app, any, true},
        {any, l(Kind::Webview, "x"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::target_included(c.emitted, c.registered), c.included)
            << c.emitted.to_json().dump() << " → " << c.registered.to_json().dump();
    }
}

TEST(EventScripts, AreExactlyTheDescribedText) {
    // The payload goes in as raw JSON, not as a quoted string, and the ids keep the order given.
    // The `fn &&` guard makes the script do nothing in a page that has not defined the function.
    EXPECT_EQ(
        bridge::dispatch_script("deep-link://new-url", {"tandemora://a", "tandemora://b"}, {3, 7}),
        "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
        "fn({event: 'deep-link://new-url', payload: [\"tandemora://a\",\"tandemora://b\"]}, [3,7]) })()");
    const std::string registration = bridge::registration_script("x", 4, EventTarget::any(), 99);
    // The listener id 4 becomes the property key and 99 the handler id. A property must be
    // configurable for the page to be able to delete it later.
    EXPECT_NE(registration.find(
                  "Object.defineProperty(window['__internal_unstable_listeners_object_id__']['x'], '4', {\n"
                  "    value: { target: {\"kind\":\"Any\"}, handlerId: 99 },\n    configurable: true"),
              std::string::npos)
        << registration;
}

// Page listeners are reached per web view, with their ids in book order; host listeners after.
TEST(Events, EmitReachesEachWebViewsListenersThenTheHosts) {
    std::vector<std::pair<std::string, std::string>> scripts;
    bridge::Events events([&](const std::string& label, std::optional<std::uint64_t>,
                              std::string script) -> std::expected<void, bridge::Error> {
        scripts.emplace_back(label, std::move(script));
        return {};
    });
    // No document was committed here, and registering with document number 0 is accepted in that
    // state.
    auto first = events.listen("main", 0, "e", EventTarget::any(), 10);
    auto second = events.listen("main", 0, "e", EventTarget::labelled(Kind::Webview, "main"), 11);
    auto other = events.listen("other", 0, "e", EventTarget::labelled(Kind::Window, "other"), 12);
    ASSERT_TRUE(first && second && other);
    EXPECT_NE(*first, *second);
    std::vector<std::string> host;
    // Only payload 1 triggers the nested emit, so payload 2 ends the chain.
    events.listen_host("e", EventTarget::any(), [&](const nlohmann::json& payload) {
        host.push_back(payload.dump());
        // Emitting from inside a host listener is delivered after this one.
        if (payload == 1) (void)events.emit("e", 2);
    });
    // The three listen calls handed over scripts too; without this the indexes and the count below
    // would be off.
    scripts.clear();
    // Of the two listeners in "main", the Any one is included and the Webview one is not, since
    // the emit is aimed at a Window.
    ASSERT_TRUE(events.emit_to(EventTarget::labelled(Kind::Window, "main"), "e", 1).has_value());
    ASSERT_EQ(scripts.size(), 4u);  // two for the first emit, two for the nested one
    EXPECT_EQ(scripts[0].first, "main");
    // The closing bracket right after the id proves that the second listener's id is not in the
    // list.
    EXPECT_NE(scripts[0].second.find("[" + std::to_string(*first) + "])"), std::string::npos)
        << scripts[0].second;
    // A web view with listeners of the event gets the script even when none is included.
    EXPECT_EQ(scripts[1].first, "other");
    EXPECT_NE(scripts[1].second.find(", [])"), std::string::npos);
    EXPECT_EQ(host, (std::vector<std::string>{"1", "2"}));

    EXPECT_EQ(events.emit("a b", nullptr).error().text,
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: a b");
    events.unlisten("e", *first);
    events.unlisten("e", 12345);  // unknown: no change
    scripts.clear();
    ASSERT_TRUE(events.emit("e", nullptr).has_value());
    // With the first listener gone, the second is the only id left for "main", and a null payload
    // is written as the word null.
    EXPECT_NE(scripts[0].second.find("payload: null}, [" + std::to_string(*second) + "])"),
              std::string::npos);
}

TEST(Events, AFailedHandOverStopsTheEmitAndRecordsNoListener) {
    bool fail = true;
    bridge::Events events([&](const std::string&, std::optional<std::uint64_t>,
                              std::string) -> std::expected<void, bridge::Error> {
        if (fail) return std::unexpected(bridge::Error::platform("the loop has stopped"));
        return {};
    });
    // The error of the hand-over comes back unchanged, and the listener is not kept, so the check
    // below finds no window listener. The same call succeeds once the hand-over works.
    EXPECT_EQ(events.listen("main", 0, "e", EventTarget::labelled(Kind::Window, "main"), 1).error().text,
              "the loop has stopped");
    EXPECT_FALSE(events.has_window_listener("e", "main"));
    fail = false;
    ASSERT_TRUE(events.listen("main", 0, "e", EventTarget::labelled(Kind::Window, "main"), 1).has_value());
    ASSERT_TRUE(events.listen("main", 0, "f", EventTarget::any(), 1).has_value());
    EXPECT_TRUE(events.has_window_listener("e", "main"));
    EXPECT_FALSE(events.has_window_listener("f", "main"));  // Any does not hold a window
    fail = true;
    EXPECT_EQ(events.emit("e", nullptr).error().text, "the loop has stopped");
}

// What a document registered belongs to it: a new document starts with an empty book (and so
// holds no window), dispatches name the document they are for, and a late `listen` of a
// replaced document records nothing.
TEST(Events, ANewDocumentStartsWithoutThePreviousOnesListeners) {
    std::vector<std::optional<std::uint64_t>> documents;
    bridge::Events events([&](const std::string&, std::optional<std::uint64_t> document,
                              std::string) -> std::expected<void, bridge::Error> {
        documents.push_back(document);
        return {};
    });
    events.document_committed("main", 1);
    ASSERT_TRUE(events.listen("main", 1, "corvane://close-requested",
                              EventTarget::labelled(Kind::Window, "main"), 1));
    ASSERT_TRUE(events.listen("main", 1, "deep-link://new-url", EventTarget::any(), 2));
    EXPECT_TRUE(events.has_window_listener("corvane://close-requested", "main"));
    ASSERT_TRUE(events.emit("deep-link://new-url", nullptr));
    // Two registrations and one emit give three hand-overs, each naming document 1.
    EXPECT_EQ(documents, (std::vector<std::optional<std::uint64_t>>{1, 1, 1}));

    events.document_committed("main", 2);
    EXPECT_FALSE(events.has_window_listener("corvane://close-requested", "main"));
    documents.clear();
    // Emitting with no listeners left is a success that hands nothing over.
    ASSERT_TRUE(events.emit("deep-link://new-url", nullptr));
    EXPECT_TRUE(documents.empty());
    EXPECT_EQ(events.listen("main", 1, "deep-link://new-url", EventTarget::any(), 3).error().text,
              "the page that asked has gone");
    // The refusal comes before any script is handed over, so the new page never sees the old
    // page's registration.
    EXPECT_TRUE(documents.empty());
    ASSERT_TRUE(events.listen("main", 2, "deep-link://new-url", EventTarget::any(), 4));
    ASSERT_TRUE(events.emit("deep-link://new-url", nullptr));
    EXPECT_EQ(documents, (std::vector<std::optional<std::uint64_t>>{2, 2}));
}

}  // namespace
