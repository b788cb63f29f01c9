/*
 * Gives a web view the commands of a browser: find, print, zoom and history. Shortcuts arrive
 * through the window's accelerator group and are looked up in one table, while history keys, mouse
 * buttons and the wheel come from the view's own signals. A zoom change is stored under the
 * current origin, and load events refresh that origin and apply its stored level. Searches go to
 * the view's find controller, which answers later through signals that fill the count label.
 */
#include "platform/gtk/gtk_browser.h"
#include "platform/guard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace platform::gtk {
namespace {

enum class Command { Find, Print, ZoomIn, ZoomOut, ZoomReset };

// One table of these drives connecting, lookup and disconnecting. A new shortcut needs an entry
// there, and a case in on_key if its command is new.
struct Key {
    guint key;
    GdkModifierType modifiers;
    Command command;
};

// Modifiers are compared exactly, so plus is listed with and without Shift. The equal key is there
// for layouts where plus is its shifted form, so Ctrl alone is enough.
constexpr Key kKeys[] = {
    {GDK_KEY_f, GDK_CONTROL_MASK, Command::Find},
    {GDK_KEY_p, GDK_CONTROL_MASK, Command::Print},
    {GDK_KEY_plus, GDK_CONTROL_MASK, Command::ZoomIn},
    {GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), Command::ZoomIn},
    {GDK_KEY_equal, GDK_CONTROL_MASK, Command::ZoomIn},
    {GDK_KEY_KP_Add, GDK_CONTROL_MASK, Command::ZoomIn},
    {GDK_KEY_minus, GDK_CONTROL_MASK, Command::ZoomOut},
    {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, Command::ZoomOut},
    {GDK_KEY_0, GDK_CONTROL_MASK, Command::ZoomReset},
    {GDK_KEY_KP_0, GDK_CONTROL_MASK, Command::ZoomReset},
};

// The zoom steps of a browser.
constexpr std::array<double, 13> kZoomLevels = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// The limit given to both the search and the count, so the number shown for a long page stops
// there.
constexpr guint kMaxMatches = 1000;
// Mouse buttons 8 and 9 are back and forward on X11.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

// Moves to the neighbouring level, also from a value between two: from 1.2, +1 gives 1.25 and -1
// gives 1.1. At either end the level stays where it is. The margin of 0.001 keeps a slightly
// rounded value from finding its own level again: 0.6699 goes up to 0.8, not to 0.67.
double next_zoom(double current, int step) {
    if (step == 0) return 1.0;
    if (step > 0) {
        // Takes the first match, which is the nearest one only while kZoomLevels is in ascending
        // order.
        for (double level : kZoomLevels)
            if (level > current + 0.001) return level;
        return kZoomLevels.back();
    }
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
        if (*it < current - 0.001) return *it;
    return kZoomLevels.front();
}

// Writes a decimal point whatever the locale, to match the g_ascii_strtod that reads the value
// back. A locale-dependent format could write "1,25", which would be read as 1.
std::string zoom_text(double level) {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    return g_ascii_dtostr(text, sizeof text, level);
}

// The locale's languages as the spell-checker names them ("de_DE", "en"), without encodings
// and modifiers; the checker leaves out those it has no dictionary for.
std::vector<std::string> locale_languages() {
    // GLib lists the languages by preference, with variants of each. For de_DE.UTF-8 the entries
    // "de_DE.UTF-8", "de_DE", "de.UTF-8", "de" and "C" shrink to "de_DE" and "de".
    std::vector<std::string> languages;
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        std::string language(*name);
        // Without a '.' or '@' the search returns npos, and substr then keeps the whole name.
        language = language.substr(0, language.find_first_of(".@"));
        if (language.empty() || language == "C" || language == "POSIX") continue;
        if (std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(language);
    }
    return languages;
}

}  // namespace

BrowserKeys::BrowserKeys(GtkWindow* window, GtkBox* box, WebKitWebView* view, std::filesystem::path settings)
    : m_window(window),
      m_view(WEBKIT_WEB_VIEW(g_object_ref(view))),
      m_keys(gtk_accel_group_new()),
      m_settings(std::move(settings)) {
    for (const auto& key : kKeys) {
        // Every closure carries a bare pointer to this object, so the destructor has to take each
        // one out of the group.
        gtk_accel_group_connect(m_keys.get(), key.key, key.modifiers, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(on_key), this, nullptr));
    }
    gtk_window_add_accel_group(window, m_keys.get());
    // Handlers connected this way run before the widget's own, so returning TRUE from them keeps
    // the event from the engine.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_history_key), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    WebKitWebContext* context = webkit_web_view_get_context(view);
    // The context can serve several views. Where spell-checking is already on, its languages are
    // left as they are.
    if (!webkit_web_context_get_spell_checking_enabled(context)) {
        auto languages = locale_languages();
        std::vector<const char*> names;
        for (const auto& language : languages) names.push_back(language.c_str());
        // The array must end in null. Its pointers borrow from languages, which therefore has to
        // live until the call below.
        names.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, names.data());
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
    }

    // The find bar: the text, its match count, previous and next, and a close button.
    m_find_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_name(m_find_bar, "find");
    gtk_container_set_border_width(GTK_CONTAINER(m_find_bar), 4);
    m_find_entry = gtk_search_entry_new();
    gtk_widget_set_size_request(m_find_entry, 260, -1);
    m_find_count = gtk_label_new("");
    GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(previous, "Previous match (Shift+Enter)");
    GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(next, "Next match (Enter)");
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(close, "Close (Escape)");
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_box_pack_start(GTK_BOX(m_find_bar), m_find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_find_bar), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_find_bar), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_find_bar), m_find_count, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(m_find_bar), close, FALSE, FALSE, 0);
    // add_bar excludes the bar from show_all, and showing the bar later does not show its
    // children, so they are made visible now.
    for (GtkWidget* child : {m_find_entry, previous, next, close, m_find_count}) gtk_widget_show(child);
    add_bar(box, GTK_WIDGET(view), m_find_bar, BarEdge::Above);
    g_signal_connect(m_find_entry, "search-changed", G_CALLBACK(on_find_changed), this);
    g_signal_connect(m_find_entry, "key-press-event", G_CALLBACK(on_find_key), this);
    // The swapped form passes this object as the first argument; the plus sign turns the lambda
    // into the function pointer that G_CALLBACK needs.
    g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](BrowserKeys* self) { self->search(true); }),
                             this);
    g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](BrowserKeys* self) { self->search(false); }),
                             this);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](BrowserKeys* self) { self->close_find(); }),
                             this);
    WebKitFindController* finder = webkit_web_view_get_find_controller(view);
    // Both signals deliver a match count with the same signature, so one handler serves them.
    g_signal_connect(finder, "counted-matches", G_CALLBACK(on_counted), this);
    g_signal_connect(finder, "found-text", G_CALLBACK(on_counted), this);
    g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

BrowserKeys::~BrowserKeys() {
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    // The find controller is an object of its own, so disconnecting from the view does not reach
    // its handlers.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(m_view.get()), this);
    // The window holds its own reference to the group, which can therefore outlive m_keys. Left
    // connected, the closures would call into a destroyed object.
    for (const auto& key : kKeys) gtk_accel_group_disconnect_key(m_keys.get(), key.key, key.modifiers);
}

gboolean BrowserKeys::on_key(GtkAccelGroup*, GObject*, guint key, GdkModifierType modifiers, gpointer data) {
    auto* self = static_cast<BrowserKeys*>(data);
    // Drops the state of Caps Lock, Num Lock and the mouse buttons, which would otherwise defeat
    // the exact comparison below.
    const auto mods = GdkModifierType(modifiers & gtk_accelerator_get_default_mod_mask());
    const auto found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                    [&](const Key& k) { return k.key == key && k.modifiers == mods; });
    if (found == std::end(kKeys)) return FALSE;
    guarded("browser key", [&] {
        WebKitWebView* view = self->m_view.get();
        switch (found->command) {
            case Command::Find:
                self->open_find();
                break;
            case Command::Print: {
                g_autoptr(WebKitPrintOperation) print = webkit_print_operation_new(view);
                webkit_print_operation_run_dialog(print, self->m_window);
                break;
            }
            case Command::ZoomIn:
                self->zoom(1);
                break;
            case Command::ZoomOut:
                self->zoom(-1);
                break;
            case Command::ZoomReset:
                self->zoom(0);
                break;
        }
    });
    return TRUE;
}

// The engine takes Alt+Left and Alt+Right for itself and never hands them back unhandled, so
// they are taken before it, as the mouse's back and forward buttons are.
gboolean BrowserKeys::on_history_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Alt must be the only modifier: Ctrl+Alt+Left, for instance, goes on to the page.
    if (mods != GDK_MOD1_MASK || (event->keyval != GDK_KEY_Left && event->keyval != GDK_KEY_Right))
        return FALSE;
    WebKitWebView* view = static_cast<BrowserKeys*>(data)->m_view.get();
    if (event->keyval == GDK_KEY_Left && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
    if (event->keyval == GDK_KEY_Right && webkit_web_view_can_go_forward(view))
        webkit_web_view_go_forward(view);
    // The key counts as handled even with no history in that direction, so the engine does not act
    // on it either.
    return TRUE;
}

gboolean BrowserKeys::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    // For a quick second press GDK sends an extra double-click event besides the ordinary press.
    // Checking the type makes two presses go two pages, not three.
    if (event->type != GDK_BUTTON_PRESS || (event->button != kBackButton && event->button != kForwardButton))
        return FALSE;
    WebKitWebView* view = static_cast<BrowserKeys*>(data)->m_view.get();
    if (event->button == kBackButton && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
    if (event->button == kForwardButton && webkit_web_view_can_go_forward(view))
        webkit_web_view_go_forward(view);
    return TRUE;
}

gboolean BrowserKeys::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    auto* self = static_cast<BrowserKeys*>(data);
    int step = 0;
    if (event->direction == GDK_SCROLL_UP) step = 1;
    if (event->direction == GDK_SCROLL_DOWN) step = -1;
    // Only the sign of a smooth scroll counts, with negative meaning up: a delta of -0.2 zooms in
    // by one whole level, just as -1 does.
    if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0) step = event->delta_y < 0 ? 1 : -1;
    if (step != 0) guarded("zoom", [&] { self->zoom(step); });
    // With Ctrl held the event is consumed even when it gives no step, as for sideways scrolling,
    // so the page does not scroll.
    return TRUE;
}

void BrowserKeys::zoom(int step) {
    const double level = next_zoom(webkit_web_view_get_zoom_level(m_view.get()), step);
    webkit_web_view_set_zoom_level(m_view.get(), level);
    // Without an origin, as on a page with no host, the zoom takes effect but is not stored. The
    // exact comparison with 1.0 works because next_zoom returns its constants unchanged.
    if (!m_origin.empty()) (void)m_settings.set(m_origin, "zoom", level == 1.0 ? "" : zoom_text(level));
}

// Each site opens at the zoom the user last chose there. It is set as the load starts, so that
// the page's first layout already has it (set at the commit, it may reach the web process after
// the page's scripts ran), and again at the commit, where a redirect may have changed the site.
void BrowserKeys::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // The two events run the same code, and the origin is read afresh each time, so the commit
    // corrects what the start assumed.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<BrowserKeys*>(data);
    guarded("site zoom", [&] {
        self->m_origin = origin_of(webkit_web_view_get_uri(view));
        double level = 1.0;
        if (auto stored = self->m_settings.get(self->m_origin, "zoom")) {
            const double value = g_ascii_strtod(stored->c_str(), nullptr);
            // Guards against stored text that is not a usable level. Text that is no number parses
            // as 0, which lies below the lowest level of 0.3, and the page opens at 1.0.
            if (std::isfinite(value) && value >= kZoomLevels.front() && value <= kZoomLevels.back())
                level = value;
        }
        // A site without a stored level is set back to 1.0 here instead of inheriting the zoom of
        // the site before it.
        if (webkit_web_view_get_zoom_level(view) != level) webkit_web_view_set_zoom_level(view, level);
        // The find bar closes only at the commit, because a load that has merely started can still
        // fail and leave the old page in place.
        if (event == WEBKIT_LOAD_COMMITTED && gtk_widget_get_visible(self->m_find_bar)) self->close_find();
    });
}

void BrowserKeys::open_find() {
    gtk_widget_show(m_find_bar);
    gtk_widget_grab_focus(m_find_entry);
    // A search already typed is selected, so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(m_find_entry), 0, -1);
}

// Ends the search, which removes its highlights, and returns the focus to the page. The entry
// keeps its text, which open_find selects the next time.
void BrowserKeys::close_find() {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_view.get()));
    gtk_widget_hide(m_find_bar);
    gtk_label_set_text(GTK_LABEL(m_find_count), "");
    gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
}

// Serves typing, Enter and the two arrow buttons. An empty entry ends the search, the text already
// searched for moves to the next or previous match, and any other text starts a new search.
void BrowserKeys::search(bool backwards) {
    WebKitFindController* finder = webkit_web_view_get_find_controller(m_view.get());
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_find_entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder);
        gtk_label_set_text(GTK_LABEL(m_find_count), "");
        return;
    }
    const char* current = webkit_find_controller_get_search_text(finder);
    // The controller has no text before the first search; g_strcmp0 accepts that null and treats
    // it as different.
    if (g_strcmp0(current, text) == 0) {
        backwards ? webkit_find_controller_search_previous(finder)
                  : webkit_find_controller_search_next(finder);
        return;
    }
    const guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND |
                          (backwards ? WEBKIT_FIND_OPTIONS_BACKWARDS : 0);
    webkit_find_controller_search(finder, text, options, kMaxMatches);
    // The call returns before the result is known. The label is filled in later by on_counted or
    // on_not_found.
    webkit_find_controller_count_matches(finder, text, options, kMaxMatches);
}

void BrowserKeys::on_find_changed(GtkSearchEntry*, gpointer data) {
    // Changed text searches forwards. Clearing the entry comes through here too and resets the
    // count.
    guarded("find", [&] { static_cast<BrowserKeys*>(data)->search(false); });
}

// Runs before the entry's own key handling, so Escape and Enter are taken here, while FALSE lets
// ordinary typing through to the entry.
gboolean BrowserKeys::on_find_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<BrowserKeys*>(data);
    if (event->keyval == GDK_KEY_Escape) {
        self->close_find();
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        // Enter looks forwards and Shift+Enter backwards, as the buttons' tooltips say.
        self->search((event->state & GDK_SHIFT_MASK) != 0);
        return TRUE;
    }
    return FALSE;
}

void BrowserKeys::on_counted(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<BrowserKeys*>(data);
    // Only a count of 1 takes the singular: 1 gives "1 match", 2 gives "2 matches".
    const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
    gtk_label_set_text(GTK_LABEL(self->m_find_count), text.c_str());
}

// A search that finds nothing is announced by its own signal, so the label is replaced here and
// does not keep the count of the previous text.
void BrowserKeys::on_not_found(WebKitFindController*, gpointer data) {
    gtk_label_set_text(GTK_LABEL(static_cast<BrowserKeys*>(data)->m_find_count), "No matches");
}

}  // namespace platform::gtk
