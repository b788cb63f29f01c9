// Drags over a web view. WebKit would hand a dragged file's path to the page and, unless the
// page prevents it, replace the page with the file. These handlers run before WebKit's and take
// every drag that comes from outside the application with file URIs, reporting it as platform
// events instead; the page never sees it. Drags started in the page (links, images, text) and
// outside drags without files stay the page's.

#include "platform/gtk/backend.h"
#include "platform/guard.h"

namespace platform::gtk {
namespace {

GdkAtom uri_list_target() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_target()) return true;
    }
    return false;
}

// The local paths of the list's file URIs.
std::vector<std::string> file_paths(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) paths.emplace_back(path);
    }
    return paths;
}

}  // namespace

void GtkWebWindow::connect_drag_signals() {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

GtkWebWindow::OutsideDrag* GtkWebWindow::outside_drag(GdkDragContext* context) {
    return m_drag && m_drag->context.get() == context ? &*m_drag : nullptr;
}

gboolean GtkWebWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                      gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    return guarded("drag motion", gboolean(FALSE), [&]() -> gboolean {
        // A source widget means the drag started in this application, that is in the page.
        if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
        OutsideDrag* drag = self->outside_drag(context);
        if (!drag) {
            // Its data tells whether it carries files; until it arrives, nobody sees the drag.
            self->m_drag.emplace();
            self->m_drag->context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
            ++self->m_drag_generation;
            drag = &*self->m_drag;
            gtk_drag_get_data(widget, context, uri_list_target(), time);
        }
        drag->x = x;
        drag->y = y;
        drag->time = time;
        if (drag->kind == OutsideDrag::Kind::Other) return FALSE;  // the page's from now on
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        if (drag->kind == OutsideDrag::Kind::Files) {
            auto phase = drag->entered ? FileDrag::Phase::Over : FileDrag::Phase::Enter;
            drag->entered = true;
            self->m_platform.emit(FileDrag{self->label(), phase, drag->paths, x, y});
        }
        return TRUE;
    });
}

void GtkWebWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                         GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    guarded("drag data", [&] {
        OutsideDrag* drag = self->outside_drag(context);
        // Data WebKit asked for (for the page's own drags and for outside drags without files).
        if (!drag || drag->kind != OutsideDrag::Kind::Probing) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        drag->paths = file_paths(selection);
        if (drag->paths.empty()) {
            drag->kind = OutsideDrag::Kind::Other;
            // Dropped before its data came: too late to hand it to the page.
            if (drag->drop_pending) {
                gtk_drag_finish(context, FALSE, FALSE, time);
                self->m_drag.reset();
            }
            return;
        }
        drag->kind = OutsideDrag::Kind::Files;
        drag->entered = true;
        self->m_platform.emit(FileDrag{self->label(), FileDrag::Phase::Enter, drag->paths, drag->x, drag->y});
        // The handler may have closed the window; `self` is gone then, and so is the drag.
        if (drag->drop_pending && self->outside_drag(context) == drag) self->drop_files(*drag, time);
    });
}

void GtkWebWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    guarded("drag leave", [&] {
        OutsideDrag* drag = self->outside_drag(context);
        if (!drag) return;
        if (drag->kind != OutsideDrag::Kind::Other) g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK sends drag-leave right before drag-drop too; only a leave with no drop after it
        // ends the drag, so it is handled from the loop once a drop has had its chance.
        std::weak_ptr<int> alive = self->m_alive;
        const unsigned generation = self->m_drag_generation;
        self->m_platform.post([alive, self, generation] {
            if (alive.expired() || self->m_drag_generation != generation || !self->m_drag) return;
            const bool report = self->m_drag->kind == OutsideDrag::Kind::Files && self->m_drag->entered;
            self->m_drag.reset();
            if (report) self->m_platform.emit(FileDrag{self->label(), FileDrag::Phase::Leave, {}, 0, 0});
        });
    });
}

gboolean GtkWebWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    return guarded("drag drop", gboolean(FALSE), [&]() -> gboolean {
        OutsideDrag* drag = self->outside_drag(context);
        if (!drag || drag->kind == OutsideDrag::Kind::Other) return FALSE;
        ++self->m_drag_generation;
        drag->x = x;
        drag->y = y;
        if (drag->kind == OutsideDrag::Kind::Probing) {
            drag->drop_pending = true;  // finished when the data arrives
        } else {
            self->drop_files(*drag, time);
        }
        return TRUE;
    });
}

void GtkWebWindow::drop_files(OutsideDrag& drag, guint time) {
    gtk_drag_finish(drag.context.get(), TRUE, FALSE, time);
    FileDrag dropped{label(), FileDrag::Phase::Drop, std::move(drag.paths), drag.x, drag.y};
    m_drag.reset();
    m_platform.emit(dropped);
}

}  // namespace platform::gtk
