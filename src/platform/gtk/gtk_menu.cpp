// The menu bar of a window and the native actions of its items.

#include "platform/gtk/backend.h"
#include "platform/gtk/conversions.h"
#include "platform/guard.h"

#include <algorithm>

namespace platform::gtk {

namespace {

// A picture for an item, scaled to the menu's icon size.
GtkWidget* icon_image(const MenuIcon& icon) {
    // Four bytes of RGBA per pixel are expected without row padding, so a 32x32 icon needs at
    // least 4096. Widening the width to size_t first keeps the product from overflowing int. A
    // rejected icon yields null, which icon_item takes as "title alone".
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels and the pixbuf keeps a reference to that copy, so the image
    // does not depend on the MenuIcon staying alive.
    g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                            icon.height, icon.width * 4);
    // 16 stands in when the lookup has no size to give.
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    // The longer side is fitted to the icon size and the other keeps the proportion: at size 16 a
    // 64x32 picture gets scale 0.25 and becomes 16x8.
    const double scale = double(size) / std::max(icon.width, icon.height);
    // Adding 0.5 rounds to the nearest pixel. The floor of 1 is for very flat or narrow pictures:
    // 100x1 at size 16 gives a height of int(0.66), which is 0, and a pixbuf cannot be scaled to
    // that.
    const int width = std::max(1, int(icon.width * scale + 0.5));
    const int height = std::max(1, int(icon.height * scale + 0.5));
    g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR);
    // The image takes its own reference, so both local ones may be released on return. If scaling
    // yields nothing, the picture is shown at its full size.
    return gtk_image_new_from_pixbuf(scaled ? scaled : pixbuf);
}

// A menu item showing an icon before its title (GTK 3 has no non-deprecated item for it).
GtkWidget* icon_item(const std::string& title, const MenuIcon& icon) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (GtkWidget* image = icon_image(icon)) gtk_container_add(GTK_CONTAINER(box), image);
    GtkWidget* label = gtk_accel_label_new("");
    gtk_label_set_text_with_mnemonic(GTK_LABEL(label), to_gtk_mnemonic(title).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Ties the label to the item, so that an accelerator menu_entry adds to the item afterwards
    // appears beside the title.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    // With expand and fill the label takes the width the icon leaves, and its zero xalign keeps
    // the title next to the icon.
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

}  // namespace

GtkWidget* GtkWebWindow::build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(submenu.title).c_str());
        GtkWidget* items = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
        fill_menu(items, submenu.entries, menu.about, accelerators);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_widget_set_sensitive(top, submenu.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

// Calls menu_entry for each entry, which calls back here for a nested submenu, so menus of any
// depth are built depth first and in the order given.
void GtkWebWindow::fill_menu(GtkWidget* shell, const std::vector<MenuEntry>& entries,
                             const AboutRecord& about, GtkAccelGroup* accelerators) {
    for (const auto& entry : entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), menu_entry(entry, about, accelerators));
    }
}

// Builds the widget for one entry and returns it with a floating reference, which the shell takes
// over when fill_menu appends it. Items that do something are bound here; a submenu's parent item
// is not, as it merely opens its children.
GtkWidget* GtkWebWindow::menu_entry(const MenuEntry& entry, const AboutRecord& about,
                                    GtkAccelGroup* accelerators) {
    auto add_accelerator = [accelerators](GtkWidget* widget, const std::optional<Accelerator>& accelerator) {
        // Popups pass a null group, so their items neither register nor display a shortcut.
        if (!accelerator || !accelerators) return;
        if (auto key = to_gtk(*accelerator)) {
            // The key triggers the same "activate" signal as a click, so both reach perform
            // through on_menu_activate.
            gtk_widget_add_accelerator(widget, "activate", accelerators, key->keyval, key->modifiers,
                                       GTK_ACCEL_VISIBLE);
        }
    };
    if (std::holds_alternative<MenuSeparator>(entry)) return gtk_separator_menu_item_new();
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
        GtkWidget* widget = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(item->title).c_str());
        bind(widget, item->action, about);
        add_accelerator(widget, item->accelerator);
        gtk_widget_set_sensitive(widget, item->enabled);
        return widget;
    }
    if (const auto* custom = std::get_if<CustomMenuItem>(&entry)) {
        GtkWidget* widget = nullptr;
        // This tests whether a check state is present, not its value: a state of false still makes
        // a check item, shown unticked. An entry with both a check state and an icon loses the
        // icon.
        if (custom->checked) {
            widget = gtk_check_menu_item_new_with_mnemonic(to_gtk_mnemonic(custom->title).c_str());
            // Set before the item is bound: setting it activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *custom->checked);
        } else if (custom->icon) {
            widget = icon_item(custom->title, *custom->icon);
        } else {
            widget = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(custom->title).c_str());
        }
        bind(widget, custom->tag, about);
        add_accelerator(widget, custom->accelerator);
        gtk_widget_set_sensitive(widget, custom->enabled);
        return widget;
    }
    const auto& nested = std::get<NestedSubmenu>(entry);
    // Stands in for a null nested menu, giving an item with an empty submenu. It is a named local
    // because the reference below must outlive the expression that picks it.
    const Submenu empty;
    const Submenu& submenu = nested.menu ? *nested.menu : empty;
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(to_gtk_mnemonic(submenu.title).c_str());
    GtkWidget* items = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    fill_menu(items, submenu.entries, about, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), items);
    gtk_widget_set_sensitive(widget, submenu.enabled);
    return widget;
}

// The binding lives as long as the signal connection: GLib frees it when the item goes, and
// not while the item's activation is still running.
void GtkWebWindow::bind(GtkWidget* item, std::variant<MenuAction, std::uint64_t> target,
                        const AboutRecord& about) {
    // The target's type tells perform what to do: a MenuAction is carried out natively, a number
    // is an application tag to report. A tag that equals an action's numeric value is therefore
    // never mistaken for it.
    auto* binding = new MenuBinding{this, target, about};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_menu_activate), binding,
        +[](gpointer data, GClosure*) { delete static_cast<MenuBinding*>(data); }, GConnectFlags(0));
}

// Replaces the window's menu bar and returns the new one's natural height in pixels, or 0 when
// there is no bar. A null menu just removes the old bar and its shortcuts.
int GtkWebWindow::install_menu_bar(const Menu* menu) {
    if (!m_window || !m_box) return 0;
    if (m_menu_bar) {
        gtk_widget_destroy(m_menu_bar);
        m_menu_bar = nullptr;
    }
    // The old group has to leave the window too, or the previous menu's group would stay attached
    // beside the new one.
    if (m_accelerators) {
        gtk_window_remove_accel_group(GTK_WINDOW(m_window), m_accelerators);  // drops the window's reference
        m_accelerators = nullptr;
    }
    if (!menu) return 0;
    g_autoptr(GtkAccelGroup) accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m_window), accelerators);
    // A borrowed pointer: the local reference ends with this function and the window's own keeps
    // the group alive, so the member must be cleared whenever the group is removed from the
    // window.
    m_accelerators = accelerators;
    m_menu_bar = build_menu_bar(*menu, accelerators);
    gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
    // pack_start places the bar after the children already in the box; moving it to position 0
    // puts it on top.
    gtk_box_reorder_child(GTK_BOX(m_box), m_menu_bar, 0);
    // Must come before measuring, since a menu bar leaves hidden items out of its size request.
    gtk_widget_show_all(m_menu_bar);
    int height = 0;
    gtk_widget_get_preferred_height(m_menu_bar, nullptr, &height);
    return height;
}

void GtkWebWindow::set_menu(const Menu* menu) {
    install_menu_bar(menu);
}

// Shows a context menu at a point given in web-view coordinates, or at the pointer when none is
// given. It returns while the menu is still open; the choice arrives later through
// on_menu_activate.
void GtkWebWindow::popup_menu(const Submenu& menu, const AboutRecord& about, std::optional<Point> at) {
    if (!m_window || !m_view) return;
    GdkWindow* native = gtk_widget_get_window(m_window);
    // A window that is not realized yet has no GdkWindow to place the menu against.
    if (!native) return;
    GtkWidget* popup = gtk_menu_new();
    fill_menu(popup, menu.entries, about, nullptr);
    // Goes with the view at the latest; otherwise once it closes.
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(m_view), nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
    gtk_widget_show_all(popup);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // With neither a point nor a pointer device, the menu opens at the window's top-left corner.
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        // Web-view coordinates to the window's.
        gtk_widget_translate_coordinates(GTK_WIDGET(m_view), m_window, at->x, at->y, &rect.x, &rect.y);
    } else if (pointer) {
        gdk_window_get_device_position(native, pointer, &rect.x, &rect.y, nullptr);
    }
    // The page asked from a script, not from an input event: the menu's grab gets a press of
    // the pointer at this moment to go by.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    trigger->button.window = GDK_WINDOW(g_object_ref(native));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    if (pointer) gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(popup), native, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
}

// The chosen item is activated after the menu closes, so the menu goes on a later turn.
void GtkWebWindow::on_popup_deactivate(GtkMenuShell* menu, gpointer) {
    // The idle source holds a reference until it is removed, so the pointer stays valid even if
    // the view goes first and takes the menu with it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(menu), g_object_unref);
}

void GtkWebWindow::on_menu_activate(GtkMenuItem* item, gpointer data) {
    const auto* binding = static_cast<const MenuBinding*>(data);
    // A C++ exception must not unwind through GLib's C frames, hence the guard around the work.
    guarded("menu item", [&] { binding->window->perform(*binding, item); });
}

void GtkWebWindow::perform(const MenuBinding& binding, GtkMenuItem* item) {
    if (!m_window) return;
    if (const auto* tag = std::get_if<std::uint64_t>(&binding.target)) {
        // Stays empty for plain items, so the receiver can tell "has no check state" from
        // "unticked".
        std::optional<bool> checked;
        // The check item has toggled itself by now.
        if (GTK_IS_CHECK_MENU_ITEM(item))
            checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
        m_platform.emit(MenuItemActivated{label(), *tag, checked});
        return;
    }
    const MenuAction action = std::get<MenuAction>(binding.target);
    // Null means the action is not an editing command and falls through to the window actions
    // below.
    if (const char* command = editing_command(action)) {
        webkit_web_view_execute_editing_command(m_view, command);
        return;
    }
    GtkWindow* window = GTK_WINDOW(m_window);
    switch (action) {
        case MenuAction::About:
            show_about(binding.about);
            break;
        case MenuAction::Quit:
            // This just asks: the loop runs on until request_exit is called. Termination signals
            // emit the same event.
            m_platform.emit(QuitRequested{});
            break;
        // Closing goes through the delete event, as the title bar's close button does.
        case MenuAction::CloseWindow:
            gtk_window_close(window);
            break;
        case MenuAction::ToggleFullScreen:
            if (m_state & GDK_WINDOW_STATE_FULLSCREEN)
                gtk_window_unfullscreen(window);
            else
                gtk_window_fullscreen(window);
            break;
        case MenuAction::Minimize:
            gtk_window_iconify(window);
            break;
        case MenuAction::Zoom:
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
            break;
        default:
            break;
    }
}

// Opens the dialog without blocking; it destroys itself on any response. GTK copies the strings,
// so the record is not needed once this returns.
void GtkWebWindow::show_about(const AboutRecord& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(panel, about.name.c_str());
    gtk_about_dialog_set_version(panel, about.version.c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(panel, about.copyright->c_str());
    if (!about.authors.empty()) {
        std::vector<const char*> authors;
        for (const auto& author : about.authors) authors.push_back(author.c_str());
        // GTK expects a null-terminated array. The pointers borrow from the record's strings,
        // which outlive the call that copies them.
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(panel, authors.data());
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(m_window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The swapped form passes the dialog as first argument, which is what gtk_widget_destroy
    // expects.
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
    gtk_widget_show(dialog);
}

}  // namespace platform::gtk
