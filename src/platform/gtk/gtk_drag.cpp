// File drags over a web view. WebKit would hand a dropped file's path to the page and, unless
// the page prevents it, navigate the page to the file. These handlers run before WebKit's and
// take every file drag, reporting it as a platform event instead. Other drags (text, images
// from the page itself) pass through to WebKit.

#include "platform/gtk/backend.h"

namespace platform::gtk {
namespace {

bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    }
    return false;
}

}  // namespace

void GtkWebWindow::connect_drag_signals() {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

gboolean GtkWebWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!offers_uri_list(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    auto phase = self->m_dragging ? FileDrag::Phase::Over : FileDrag::Phase::Enter;
    self->m_dragging = true;
    self->m_platform.emit(FileDrag{self->label(), phase, {}, x, y});
    return TRUE;
}

void GtkWebWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->m_dragging || !offers_uri_list(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends drag-leave right before drag-drop too; only a leave with no drop after it ends
    // the drag, so the leave is reported from the loop once a drop has had its chance.
    self->m_dragging = false;
    std::weak_ptr<int> alive = self->m_alive;
    const unsigned drops = self->m_drops;
    post_to_main([alive, self, drops] {
        if (alive.expired() || self->m_drops != drops) return;
        self->m_platform.emit(FileDrag{self->label(), FileDrag::Phase::Leave, {}, 0, 0});
    });
}

gboolean GtkWebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!offers_uri_list(context)) return FALSE;
    self->m_drop_pending = true;
    ++self->m_drops;
    self->m_drop_x = x;
    self->m_drop_y = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void GtkWebWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                         GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->m_drop_pending) return;
    self->m_drop_pending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->m_platform.emit(FileDrag{self->label(), FileDrag::Phase::Drop, std::move(paths), self->m_drop_x, self->m_drop_y});
}

}  // namespace platform::gtk
