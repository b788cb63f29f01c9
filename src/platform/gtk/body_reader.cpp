#include "platform/gtk/body_reader.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::gtk {
namespace {

// A body that takes longer than this to arrive is given up.
constexpr guint kReadTimeoutSeconds = 30;
constexpr gsize kChunk = 64 * 1024;

struct Read {
    GInputStream* stream = nullptr;  // owned reference
    GCancellable* cancellable = g_cancellable_new();
    guint timeout = 0;
    bool timed_out = false;
    std::size_t limit = 0;
    std::string bytes;
    BodyDone done;

    ~Read() {
        if (timeout) g_source_remove(timeout);
        g_object_unref(cancellable);
        g_object_unref(stream);
    }
    void finish(std::expected<std::string, std::string> result) {
        auto callback = std::move(done);
        try {
            if (callback) callback(std::move(result));
        } catch (...) {
            // The caller's failure cannot be answered from here; its responder answers instead.
        }
    }
};

void read_next(std::unique_ptr<Read> read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!chunk) {
        std::string text = read->timed_out ? "reading the request body timed out"
                                           : std::string("failed to read the request body: ") +
                                                 (error && error->message ? error->message : "unknown error");
        if (error) g_error_free(error);
        read->finish(std::unexpected(std::move(text)));
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
        g_bytes_unref(chunk);
        read->finish(std::move(read->bytes));
        return;
    }
    if (read->bytes.size() + size > read->limit) {
        g_bytes_unref(chunk);
        read->finish(
            std::unexpected("the request body is larger than " + std::to_string(read->limit) + " bytes"));
        return;
    }
    read->bytes.append(bytes, size);
    g_bytes_unref(chunk);
    read_next(std::move(read));
}

void read_next(std::unique_ptr<Read> read) {
    GInputStream* stream = read->stream;
    GCancellable* cancellable = read->cancellable;
    g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancellable, on_read, read.release());
}

gboolean on_timeout(gpointer data) {
    auto* read = static_cast<Read*>(data);
    read->timeout = 0;
    read->timed_out = true;
    g_cancellable_cancel(read->cancellable);
    return G_SOURCE_REMOVE;
}

}  // namespace

BodyReader body_reader(WebKitURISchemeRequest* request) {
    // The body's stream is made only when the body is read: a request refused by its head
    // costs nothing more.
    std::shared_ptr<WebKitURISchemeRequest> owned(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                                  [](WebKitURISchemeRequest* r) { g_object_unref(r); });
    return [owned](std::size_t limit, BodyDone done) {
        GInputStream* stream = webkit_uri_scheme_request_get_http_body(owned.get());
        if (!stream) {
            done(std::string());
            return;
        }
        auto read = std::make_unique<Read>();
        read->stream = stream;  // the call gave us its reference
        read->limit = limit;
        read->done = std::move(done);
        read->timeout = g_timeout_add_seconds(kReadTimeoutSeconds, on_timeout, read.get());
        read_next(std::move(read));
    };
}

}  // namespace platform::gtk
