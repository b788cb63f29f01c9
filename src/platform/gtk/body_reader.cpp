#include "platform/gtk/body_reader.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::gtk {
namespace {

// A body that takes longer than this to arrive is given up.
constexpr guint kReadTimeoutSeconds = 30;
constexpr gsize kChunk = 64 * 1024;
// At most this much of a body is read at once; a larger one goes on asynchronously, so that no
// page holds the loop up while its bytes are copied.
constexpr std::size_t kAtOnce = 64 * 1024;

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

std::string failure_text(const GError* error) {
    return std::string("failed to read the request body: ") +
           (error && error->message ? error->message : "unknown error");
}

// Adds a chunk to the body; false (and `read` finished) when the body grows past its limit.
bool take(Read& read, const char* bytes, std::size_t size) {
    if (read.bytes.size() + size > read.limit) {
        read.finish(
            std::unexpected("the request body is larger than " + std::to_string(read.limit) + " bytes"));
        return false;
    }
    read.bytes.append(bytes, size);
    return true;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!chunk) {
        std::string text = read->timed_out ? "reading the request body timed out" : failure_text(error);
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
    const bool taken = take(*read, bytes, size);
    g_bytes_unref(chunk);
    if (taken) read_next(std::move(read));
}

void read_next(std::unique_ptr<Read> read) {
    GInputStream* stream = read->stream;
    GCancellable* cancellable = read->cancellable;
    g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancellable, on_read, read.release());
}

// The engine hands a fetch's body over in memory: when the stream can say so, it is read here
// and now, without the two passes of the main loop (data, then the end) that an asynchronous
// read costs. Done (and `read` finished) unless the stream would block or the body is larger
// than kAtOnce, which leaves the rest to the asynchronous read.
bool read_at_once(Read& read) {
    if (!G_IS_POLLABLE_INPUT_STREAM(read.stream)) return false;
    auto* pollable = G_POLLABLE_INPUT_STREAM(read.stream);
    if (!g_pollable_input_stream_can_poll(pollable)) return false;
    char chunk[16 * 1024];
    while (read.bytes.size() < kAtOnce) {
        GError* error = nullptr;
        gssize size =
            g_pollable_input_stream_read_nonblocking(pollable, chunk, sizeof chunk, nullptr, &error);
        if (size < 0) {
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                g_error_free(error);
                return false;
            }
            std::string text = failure_text(error);
            g_error_free(error);
            read.finish(std::unexpected(std::move(text)));
            return true;
        }
        if (size == 0) {
            read.finish(std::move(read.bytes));
            return true;
        }
        if (!take(read, chunk, static_cast<std::size_t>(size))) return true;
    }
    return false;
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
        if (read_at_once(*read)) return;
        read->timeout = g_timeout_add_seconds(kReadTimeoutSeconds, on_timeout, read.get());
        read_next(std::move(read));
    };
}

}  // namespace platform::gtk
