#include "platform/gtk/backend.h"
#include "platform/guard.h"

#include <string>

namespace platform::gtk {

namespace {
// The bar's own button; GTK's responses are negative.
constexpr int kButtonResponse = 1;
}  // namespace

// Presses, scrolls and keys reach the view before the engine's own handlers, so each of them
// is seen whether or not the page takes it. Keys come through the window, which hands them to
// the view first (on_key_press).
void GtkWebWindow::watch_use() {
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_use), this);
    g_signal_connect(m_view, "scroll-event", G_CALLBACK(on_use), this);
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(on_use), this);
}

gboolean GtkWebWindow::on_use(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->m_used = true;
    return FALSE;
}

void GtkWebWindow::show_update_bar(UpdateBar bar) {
    if (!m_window || !m_box) return;
    if (m_update_bar) gtk_widget_destroy(m_update_bar);
    m_update_action = std::move(bar.on_button);
    m_update_bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(m_update_bar), GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(m_update_bar), TRUE);
    // The button's first letter is its mnemonic (Alt and that letter), for keyboard users.
    // GTK reads underscores in the label as mnemonic marks: the label's own ones are doubled.
    std::string label_text = "_";
    for (char c : bar.button) label_text += c == '_' ? std::string("__") : std::string(1, c);
    gtk_info_bar_add_button(GTK_INFO_BAR(m_update_bar), label_text.c_str(), kButtonResponse);
    GtkWidget* label = gtk_label_new(bar.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(m_update_bar))), label);
    g_signal_connect(m_update_bar, "response", G_CALLBACK(on_update_bar_response), this);
    // Below the menu bar, above the page.
    gtk_box_pack_start(GTK_BOX(m_box), m_update_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(m_box), m_update_bar, m_menu_bar ? 1 : 0);
    gtk_widget_show_all(m_update_bar);
}

void GtkWebWindow::on_update_bar_response(GtkInfoBar* bar, gint response, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    auto action = std::move(self->m_update_action);
    self->m_update_action = nullptr;
    gtk_widget_destroy(GTK_WIDGET(bar));
    if (self->m_update_bar == GTK_WIDGET(bar)) self->m_update_bar = nullptr;
    if (response == kButtonResponse && action) guarded("the update bar's button", action);
}

}  // namespace platform::gtk
