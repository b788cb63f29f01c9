// The menu bar of a window and the native actions of its items.

#include "platform/gtk/backend.h"
#include "platform/gtk/conversions.h"
#include "platform/guard.h"

namespace platform::gtk {

GtkWidget* GtkWebWindow::build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(submenu.title).c_str());
        GtkWidget* items = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
        for (const auto& entry : submenu.entries) {
            if (std::holds_alternative<MenuSeparator>(entry)) {
                gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
                continue;
            }
            const auto& item = std::get<MenuItem>(entry);
            GtkWidget* widget = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(item.title).c_str());
            auto& binding = m_bindings.emplace_back(std::make_unique<MenuBinding>(MenuBinding{this, item.action, menu.about}));
            g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), binding.get());
            if (item.accelerator) {
                if (auto key = to_gtk(*item.accelerator)) {
                    gtk_widget_add_accelerator(widget, "activate", accelerators, key->keyval, key->modifiers,
                                               GTK_ACCEL_VISIBLE);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

void GtkWebWindow::on_menu_activate(GtkMenuItem*, gpointer data) {
    const auto* binding = static_cast<const MenuBinding*>(data);
    guarded("menu item", [&] { binding->window->perform(*binding); });
}

void GtkWebWindow::perform(const MenuBinding& binding) {
    if (!m_window) return;
    if (const char* command = editing_command(binding.action)) {
        webkit_web_view_execute_editing_command(m_view, command);
        return;
    }
    GtkWindow* window = GTK_WINDOW(m_window);
    switch (binding.action) {
    case MenuAction::About: show_about(binding.about); break;
    case MenuAction::Quit: m_platform.emit(QuitRequested{}); break;
    // Closing goes through the delete event, as the title bar's close button does.
    case MenuAction::CloseWindow: gtk_window_close(window); break;
    case MenuAction::ToggleFullScreen:
        if (m_state & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(window);
        else gtk_window_fullscreen(window);
        break;
    case MenuAction::Minimize: gtk_window_iconify(window); break;
    case MenuAction::Zoom:
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        break;
    default: break;
    }
}

void GtkWebWindow::show_about(const AboutRecord& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(panel, about.name.c_str());
    gtk_about_dialog_set_version(panel, about.version.c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(panel, about.copyright->c_str());
    if (!about.authors.empty()) {
        std::vector<const char*> authors;
        for (const auto& author : about.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(panel, authors.data());
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(m_window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
    gtk_widget_show(dialog);
}

}  // namespace platform::gtk
