/*
 * Checks the small translations between the platform's own types and those of GTK, WebKit and
 * libsoup: menu titles, accelerators, editing actions, headers, theme, and the texts and kinds of
 * failures. Each test hands plain values to one function and compares the result, mostly from a
 * table of cases. No window or main loop is involved, so a new rule usually needs just another
 * row.
 */
#include "platform/gtk/conversions.h"

#include <gtest/gtest.h>

namespace {

using platform::Accelerator;
using platform::Modifier;

TEST(GtkConversions, MnemonicMarkers) {
    struct Case {
        std::string_view title;
        std::string_view gtk;
    };
    // GTK marks the mnemonic with an underscore, so a literal one is doubled: "snake_case" becomes
    // "snake__case". In "Save && Quit" the doubled ampersand stands for one literal "&" and makes
    // no mnemonic.
    constexpr Case cases[] = {
        {"&Copy", "_Copy"},
        {"Cu&t", "Cu_t"},
        {"Select &All", "Select _All"},
        {"Undo", "Undo"},
        {"Save && Quit", "Save & Quit"},
        {"snake_case", "snake__case"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::gtk::to_gtk_mnemonic(c.title), c.gtk) << c.title;
}

TEST(GtkConversions, Accelerators) {
    auto redo = platform::gtk::to_gtk(Accelerator{Modifier::Shift | Modifier::Control, "z"});
    ASSERT_TRUE(redo.has_value());
    EXPECT_EQ(redo->keyval, static_cast<guint>(GDK_KEY_z));
    EXPECT_EQ(redo->modifiers, GDK_SHIFT_MASK | GDK_CONTROL_MASK);

    // GTK matches on the lower-case key.
    auto quit = platform::gtk::to_gtk(Accelerator{Modifier::Control, "Q"});
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->keyval, static_cast<guint>(GDK_KEY_q));

    auto full_screen = platform::gtk::to_gtk(Accelerator{0, "F11"});
    ASSERT_TRUE(full_screen.has_value());
    EXPECT_EQ(full_screen->keyval, static_cast<guint>(GDK_KEY_F11));
    // No modifiers must give an empty mask, so F11 works by itself.
    EXPECT_EQ(full_screen->modifiers, GdkModifierType(0));

    // An unknown key name gives no accelerator at all, even though its modifier is valid.
    EXPECT_FALSE(platform::gtk::to_gtk(Accelerator{Modifier::Control, "no-such-key"}).has_value());
}

TEST(GtkConversions, EditingActionsMapToWebKitCommands) {
    using platform::MenuAction;
    // The WebKit commands are strings, so their text is compared, not their addresses.
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::Undo), WEBKIT_EDITING_COMMAND_UNDO);
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::Redo), WEBKIT_EDITING_COMMAND_REDO);
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::Cut), WEBKIT_EDITING_COMMAND_CUT);
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::Copy), WEBKIT_EDITING_COMMAND_COPY);
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::Paste), WEBKIT_EDITING_COMMAND_PASTE);
    EXPECT_STREQ(platform::gtk::editing_command(MenuAction::SelectAll), WEBKIT_EDITING_COMMAND_SELECT_ALL);
    // Actions that are not editing commands give null, so a caller has to test the result before
    // using it as a command name.
    for (auto other : {MenuAction::About, MenuAction::Quit, MenuAction::CloseWindow,
                       MenuAction::ToggleFullScreen, MenuAction::Minimize, MenuAction::Zoom}) {
        EXPECT_EQ(platform::gtk::editing_command(other), nullptr);
    }
}

TEST(GtkConversions, ResponseHeadersKeepOrderAndRepeats) {
    // Two cookies under one name catch a conversion that replaces a header where it should append.
    platform::Headers headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    SoupMessageHeaders* soup = platform::gtk::to_soup_response_headers(headers);
    // Asked for in lower case, because header names are matched without regard to case.
    EXPECT_STREQ(soup_message_headers_get_one(soup, "content-type"), "text/html");
    // The way back must give the same list: same order, both cookies, and names spelled as they
    // went in.
    EXPECT_EQ(platform::gtk::from_soup(soup), headers);
    // The converted headers belong to the caller, who has to release them.
    soup_message_headers_unref(soup);
    // A missing header block counts as an empty one.
    EXPECT_TRUE(platform::gtk::from_soup(nullptr).empty());
}

// The desktop's stated colour scheme wins over GTK's settings; without one, the dark preference
// or a dark theme variant means dark.
TEST(GtkConversions, ThemeFromTheDesktopSettings) {
    using platform::Theme;
    struct Case {
        guint32 portal;
        bool prefer_dark;
        std::string_view theme_name;
        Theme theme;
    };
    // A portal value of 1 means dark and 2 means light, whatever the other two say: 2 with a dark
    // preference and "Adwaita-dark" is still light. 0, and an unknown value such as 7, leave the
    // choice to GTK's settings. A theme name counts as dark by its ending after "-" or ":", in
    // either case, so "Materia:DARK" is dark while "Darkness" and a bare "dark" are not.
    constexpr Case cases[] = {
        {0, false, "Adwaita", Theme::Light},
        {0, true, "Adwaita", Theme::Dark},
        {0, false, "Adwaita-dark", Theme::Dark},
        {0, false, "Materia:DARK", Theme::Dark},
        {0, false, "Darkness", Theme::Light},
        {0, false, "dark", Theme::Light},
        {0, false, "", Theme::Light},
        {1, false, "Adwaita", Theme::Dark},
        {2, true, "Adwaita-dark", Theme::Light},
        {7, false, "Adwaita-dark", Theme::Dark},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::gtk::theme_from(c.portal, c.prefer_dark, c.theme_name), c.theme)
            << c.portal << " " << c.prefer_dark << " " << c.theme_name;
    }
}

TEST(GtkConversions, NoDisplayNamesTheVariablesTried) {
    struct Case {
        const char* wayland;
        const char* x11;
        std::string text;
    };
    // An empty variable counts as unset. When both are set, both are named, Wayland first.
    const Case cases[] = {
        {nullptr, nullptr, "cannot open display: WAYLAND_DISPLAY and DISPLAY are unset"},
        {"", "", "cannot open display: WAYLAND_DISPLAY and DISPLAY are unset"},
        {nullptr, ":4242", "cannot open display: DISPLAY=:4242"},
        {"wayland-9", nullptr, "cannot open display: WAYLAND_DISPLAY=wayland-9"},
        {"wayland-9", ":4242", "cannot open display: WAYLAND_DISPLAY=wayland-9, DISPLAY=:4242"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::gtk::no_display_text(c.wayland, c.x11), c.text) << c.text;
}

// Only failures to reach the server are retried: a certificate the engine refuses, an address it
// cannot load and a failure of our own schemes are answers; a stopped load is nobody's failure.
TEST(GtkConversions, LoadFailureKinds) {
    using platform::LoadFailure;
    struct Case {
        GQuark domain;
        int code;
        LoadFailure failure;
    };
    // The error domains are looked up at run time, so this table cannot be constexpr as the others
    // are. The domain alone does not decide: G_IO_ERROR appears with all three results. A proxy
    // that fails is unreachable, but one that refuses the login has answered, so it is Other. A
    // cancelled load is Interrupted whether GIO or WebKit reports it.
    const Case cases[] = {
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, LoadFailure::Unreachable},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::Unreachable},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::Unreachable},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::Other},
        {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadFailure::Other},
        {G_IO_ERROR, G_IO_ERROR_FAILED, LoadFailure::Other},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, LoadFailure::Other},
        {G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED, LoadFailure::Other},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, LoadFailure::Other},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailure::Interrupted},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
         LoadFailure::Interrupted},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailure::Other},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadFailure::Interrupted},
    };
    for (const auto& c : cases) {
        // The error is freed at the end of each round, so load_failure_of only borrows it.
        g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "reason");
        // Codes repeat from one domain to another, so a failed case prints the domain's name with
        // the code.
        EXPECT_EQ(platform::gtk::load_failure_of(error), c.failure)
            << g_quark_to_string(c.domain) << " " << c.code;
    }
}

}  // namespace
