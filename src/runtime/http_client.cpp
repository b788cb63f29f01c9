/*
 * Runs HTTP GET requests on libcurl's multi interface, with asio waiting for the sockets and
 * timers. start posts a request to one strand, where begin turns it into a Transfer and hands it
 * to libcurl. libcurl names the sockets and the timeout to wait for, and their events go back to
 * it through socket_action, during which it calls the header and body callbacks. Ended transfers
 * are collected right after that, and outcome makes the head or the error their completion
 * receives. The maps and the multi handle have no lock and rely on the strand, so new code that
 * uses them must run there too.
 */
#include "runtime/http_client.h"
#include "base/ascii.h"

#include <curl/curl.h>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace runtime {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A header that would let its text start another header or request line is refused.
bool valid_header(const HttpHeader& header) {
    // The name must be free of control characters, spaces, colons and DEL. Where char is signed,
    // bytes from 0x80 up are negative and so refused as well.
    if (header.name.empty()) return false;
    for (char c : header.name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    // The explicit length 3 makes the NUL part of the set; as a plain C string the set would end
    // after "\r\n". An empty value passes.
    return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string describe_limit(std::uint64_t bytes) {
    // Only whole multiples are shortened: 2147483648 gives "2 GiB", while 1610612736 (one and a
    // half) stays "1610612736 bytes" rather than being rounded.
    if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    return std::to_string(bytes) + " bytes";
}

std::string describe_duration(std::chrono::milliseconds limit) {
    // 1000 ms gives "1 second", 30000 ms "30 seconds", and 1500 ms, not a whole number of seconds,
    // "1500 milliseconds".
    if (limit == std::chrono::seconds(1)) return "1 second";
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " milliseconds";
}

}  // namespace

HttpError HttpError::too_large(HttpErrorKind kind, std::string_view url, std::uint64_t limit_bytes) {
    return {kind, "the response from " + std::string(url) + " is larger than the limit of " +
                      describe_limit(limit_bytes)};
}

HttpError HttpError::stalled(HttpErrorKind kind, std::string_view url, std::chrono::milliseconds limit) {
    return {kind, "no data received from " + std::string(url) + " for " + describe_duration(limit)};
}

// Names compare without regard to ASCII case and the first match wins, so later headers of the
// same name are reached only through `headers`. The view points into this head and lasts no longer
// than the stored value.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
    for (const auto& h : headers)
        if (base::ascii_iequal(h.name, name)) return h.value;
    return std::nullopt;
}

// Has to be owned by a shared_ptr: the waits take weak_from_this(), which would be empty
// otherwise, and no event would ever reach libcurl.
struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
    // Why this code, not libcurl, ended a transfer. The callbacks and the stall timer set it
    // before they stop the transfer, and outcome looks at it before libcurl's own code.
    enum class Abort { None, Skipped, TooLarge, Stalled, HandlerFailed };

    // One request from begin to finish. libcurl holds raw pointers to it and to its error buffer,
    // so it lives on the heap and must not move while the easy handle is in use.
    struct Transfer {
        // Counted up from 1 and not reused within a client, so a late stall handler that looks up
        // its id finds its own transfer or nothing.
        std::uint64_t id = 0;
        std::unique_ptr<CURL, EasyDeleter> easy;
        std::unique_ptr<curl_slist, SlistDeleter> header_list;
        HttpRequest request;
        HttpHandlers handlers;
        Completion done;
        // Starts empty; outcome falls back to libcurl's general text for the code when nothing was
        // written here.
        char error_buffer[CURL_ERROR_SIZE] = {};
        // Headers of the response being received; deliver_head moves them into `head`.
        std::vector<HttpHeader> response_headers;
        std::optional<HttpResponseHead> head;  // set once the body starts or the transfer ends
        BodyAction action = BodyAction::Read;
        std::uint64_t received = 0;
        Abort abort = Abort::None;
        std::string handler_error;
        // When begin started the transfer, then when header or body data last came; the stall
        // limit is measured from here, so connecting counts as silence.
        Clock::time_point last_byte;
        // Optional because a timer needs an executor, which begin supplies once the request is set
        // up.
        std::optional<asio::steady_timer> stall_timer;
        Impl* owner = nullptr;
    };

    // A socket libcurl asked us to watch. libcurl owns the descriptor: it is released, never
    // closed, when libcurl says it is done with it.
    struct SocketWatch {
        SocketWatch(asio::strand<asio::io_context::executor_type>& on, curl_socket_t socket)
            : descriptor(on, socket), fd(socket) {}
        asio::posix::stream_descriptor descriptor;
        curl_socket_t fd;
        int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
        bool reading = false;
        bool writing = false;
        // Cleared when libcurl drops the socket. A wait that completed just before may still have
        // its handler queued without an error, and this tells it to do nothing.
        bool active = true;
    };

    Impl(Runtime& runtime, HttpClientOptions opts)
        : strand(asio::make_strand(runtime.executor())), options(std::move(opts)), multi_timer(strand) {}

    // On the strand, at the first request: libcurl and the TLS library under it are set up
    // there (their configuration files read, their tables built), not by whoever makes the
    // client (the program's set-up, on the main thread, while the window is still to come).
    bool ensure_multi() {
        if (multi) return true;
        static std::once_flag global_init;
        // The global set-up is for the whole process, while each client has a multi handle of its
        // own. If making that handle fails, `multi` stays null and the next request tries again.
        std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi.reset(curl_multi_init());
        if (!multi) return false;
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Impl::socket_callback);
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Impl::timer_callback);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
        return true;
    }

    ~Impl() {
        // Requests still in flight end with an error rather than leave their callers waiting.
        auto left = std::move(transfers);
        // Each easy handle leaves the multi handle before it is freed. An exception from one
        // completion is swallowed, so the others still get their error and nothing escapes the
        // destructor.
        for (auto& [id, transfer] : left) {
            curl_multi_remove_handle(multi.get(), transfer->easy.get());
            if (transfer->done) {
                try {
                    transfer->done(std::unexpected(HttpError::client_closed()));
                } catch (...) {
                }
            }
        }
        left.clear();
        // Cleaning up the multi handle closes kept connections and can call socket_callback, which
        // uses `sockets`; it therefore comes while the map still exists and before the rest is
        // released below.
        multi.reset();
        for (auto& [fd, watch] : sockets) {
            watch->active = false;
            watch->descriptor.release();
        }
    }

    // --- libcurl callbacks (C: nothing may throw out of them) --------------------------------

    static int socket_callback(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
        auto* self = static_cast<Impl*>(user);
        try {
            if (what == CURL_POLL_REMOVE) {
                auto it = self->sockets.find(fd);
                if (it != self->sockets.end()) {
                    // release() gives the descriptor back open and cancels its waits. Erasing the
                    // watch without it would let asio close a descriptor that belongs to libcurl.
                    it->second->active = false;
                    it->second->descriptor.release();
                    self->sockets.erase(it);
                }
                return 0;
            }
            // A new socket gets an empty entry here, filled on the next line; for a known one only
            // the wanted directions change.
            auto& watch = self->sockets[fd];
            if (!watch) watch = std::make_shared<SocketWatch>(self->strand, fd);
            watch->wanted = what;
            // Only starts waits and does not call libcurl, which must not be re-entered from its
            // own callback.
            self->arm(watch);
            return 0;
        } catch (...) {
            // An error return makes libcurl fail the transfers in progress, so they end through
            // collect_finished instead of waiting for a socket nobody watches.
            return -1;
        }
    }

    static int timer_callback(CURLM*, long timeout_ms, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        try {
            // A negative timeout means libcurl wants no timer at all.
            if (timeout_ms < 0) {
                self->multi_timer.cancel();
                return 0;
            }
            // Setting a new expiry cancels the earlier wait, so one timer serves the whole multi
            // handle. A timeout of 0 also goes through the timer: calling socket_action from here
            // would re-enter libcurl.
            self->multi_timer.expires_after(std::chrono::milliseconds(timeout_ms));
            self->multi_timer.async_wait([weak = self->weak_from_this()](const std::error_code& error) {
                if (error) return;
                if (auto impl = weak.lock()) impl->socket_action(CURL_SOCKET_TIMEOUT, 0);
            });
            return 0;
        } catch (...) {
            return -1;
        }
    }

    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        auto* t = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        try {
            t->last_byte = Clock::now();
            std::string_view line(data, length);
            // libcurl passes the status line of every response through here. After a 302 followed
            // by a 200, the headers of the 302, its Location among them, are dropped when the
            // second status line comes.
            if (line.starts_with("HTTP/")) {
                t->response_headers.clear();  // a new response (after a redirect or 100 Continue)
            } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
                t->response_headers.push_back({std::string(base::trim(line.substr(0, colon))),
                                               std::string(base::trim(line.substr(colon + 1)))});
            }
            return length;
        } catch (...) {
            // Returning fewer bytes than were given makes libcurl end the transfer; the reason is
            // kept here because libcurl would report only a write error.
            t->abort = Abort::HandlerFailed;
            t->handler_error = "the response headers could not be stored";
            return 0;
        }
    }

    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        auto* t = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        try {
            t->last_byte = Clock::now();
            // The first body data shows that the headers are complete and belong to the final
            // response, so on_head runs here, before any chunk.
            if (!t->head) {
                t->owner->deliver_head(*t);
                if (t->action == BodyAction::Skip) t->abort = Abort::Skipped;
            }
            // Refusing the data is how a skipped body is cut off; outcome still reports this as
            // success, with the head.
            if (t->abort == Abort::Skipped) return 0;
            // Counted before the chunk is handed on. With a limit of 10 bytes, chunks of 6 and 5
            // make 11: the handler has seen the first and never gets the second. Exactly 10 bytes
            // pass.
            t->received += length;
            if (t->received > t->owner->options.max_body_bytes) {
                t->abort = Abort::TooLarge;
                return 0;
            }
            if (t->handlers.on_chunk && length > 0)
                t->handlers.on_chunk({reinterpret_cast<const std::uint8_t*>(data), length});
            return length;
        } catch (const std::exception& e) {
            // Exceptions of on_head and on_chunk must not cross libcurl's C code, so their text is
            // kept for outcome and the transfer is stopped.
            t->abort = Abort::HandlerFailed;
            t->handler_error = e.what();
            return 0;
        } catch (...) {
            t->abort = Abort::HandlerFailed;
            t->handler_error = "unknown exception";
            return 0;
        }
    }

    // --- driving libcurl, always on the strand -------------------------------------------------

    void arm(const std::shared_ptr<SocketWatch>& watch) {
        using asio::posix::descriptor_base;
        // CURL_POLL_INOUT has the bits of both IN and OUT, so one value of `wanted` can start two
        // waits, each with its own pending flag.
        wait_for(watch, CURL_POLL_IN, &SocketWatch::reading, descriptor_base::wait_read, CURL_CSELECT_IN);
        wait_for(watch, CURL_POLL_OUT, &SocketWatch::writing, descriptor_base::wait_write, CURL_CSELECT_OUT);
    }

    // One direction of a socket: waits for it when libcurl wants it (`poll`) and no wait is
    // pending yet (`waiting`), then tells libcurl (`event`).
    void wait_for(const std::shared_ptr<SocketWatch>& watch, int poll, bool SocketWatch::*waiting,
                  asio::posix::descriptor_base::wait_type direction, int event) {
        if (!(watch->wanted & poll) || (*watch).*waiting) return;
        (*watch).*waiting = true;
        // The handler shares ownership of the watch, since libcurl may drop the socket and erase
        // it from the map while the wait is pending.
        watch->descriptor.async_wait(
            direction, [weak = weak_from_this(), watch, waiting, event](const std::error_code& error) {
                (*watch).*waiting = false;
                if (error || !watch->active) return;
                if (auto impl = weak.lock()) impl->on_ready(watch, event);
            });
    }

    void on_ready(const std::shared_ptr<SocketWatch>& watch, int event) {
        socket_action(watch->fd, event);
        // A wait reports once, so it is renewed as long as libcurl keeps the socket. The check
        // comes after socket_action because that call may have removed the socket.
        if (watch->active) arm(watch);
    }

    void socket_action(curl_socket_t fd, int events) {
        int running = 0;
        curl_multi_socket_action(multi.get(), fd, events, &running);
        // libcurl only queues the end of a transfer, so the queue is read after each action;
        // otherwise a finished request would wait for some later event.
        collect_finished();
    }

    void collect_finished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            // The result is copied into the call because removing the easy handle, which finish
            // does, invalidates `message`.
            if (t) finish(t->id, message->data.result);
        }
    }

    // Runs once per transfer: at the first body data, or from outcome when there was no body. It
    // lets exceptions of on_head through, and both callers catch them.
    void deliver_head(Transfer& t) {
        HttpResponseHead head;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
        head.headers = std::move(t.response_headers);
        // Stored before on_head runs, so an on_head that throws at the first body data is reported
        // as a failure of the body.
        t.head = std::move(head);
        t.action = t.handlers.on_head ? t.handlers.on_head(*t.head) : BodyAction::Read;
    }

    std::expected<HttpResponseHead, HttpError> outcome(Transfer& t, CURLcode code) {
        // Without a head the request itself failed; with one, the body did.
        const HttpErrorKind kind = t.head ? HttpErrorKind::Body : HttpErrorKind::Request;
        const std::string& url = t.request.url;
        // Our own reason comes first: a callback that refused data shows up in `code` as a mere
        // write error, even for a skipped body, which is a success.
        switch (t.abort) {
            case Abort::Skipped:
                return std::move(*t.head);
            case Abort::TooLarge:
                return std::unexpected(HttpError::too_large(kind, url, options.max_body_bytes));
            case Abort::Stalled:
                return std::unexpected(HttpError::stalled(kind, url, options.stall_limit));
            case Abort::HandlerFailed:
                return std::unexpected(HttpError::read_failed(kind, url, t.handler_error));
            case Abort::None:
                break;
        }
        // libcurl refuses by itself a response whose announced length is over the limit, before
        // write_callback has anything to count.
        if (code == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected(HttpError::too_large(kind, url, options.max_body_bytes));
        if (code != CURLE_OK) {
            std::string detail = t.error_buffer[0] ? std::string(t.error_buffer) : curl_easy_strerror(code);
            return std::unexpected(HttpError::send_failed(kind, url, detail));
        }
        // A response without a body never reached write_callback, so on_head gets its head here.
        if (!t.head) {
            try {
                deliver_head(t);
            } catch (const std::exception& e) {
                return std::unexpected(HttpError::read_failed(kind, url, e.what()));
            } catch (...) {
                return std::unexpected(HttpError::read_failed(kind, url, "unknown exception"));
            }
        }
        return std::move(*t.head);
    }

    void finish(std::uint64_t id, CURLcode code) {
        auto it = transfers.find(id);
        // Nothing to do for a transfer that has already ended; this keeps the completion to one
        // call.
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        // The handle must leave the multi handle before `t` frees it.
        curl_multi_remove_handle(multi.get(), t->easy.get());
        auto result = outcome(*t, code);
        auto done = std::move(t->done);
        // The transfer, with its handlers and timer, is gone before the completion runs, so the
        // completion finds nothing of it left.
        t.reset();
        done(std::move(result));
    }

    // Data does not touch the timer, it only moves last_byte. When the timer fires, it ends the
    // transfer or sleeps for the rest: with a limit of 30 s and the last data at 12 s, it wakes at
    // 30 s, finds 18 s of silence and waits 12 s more.
    void watch_for_stall(Transfer& t, std::chrono::steady_clock::duration wait) {
        t.stall_timer->expires_after(wait);
        t.stall_timer->async_wait([weak = weak_from_this(), id = t.id](const std::error_code& error) {
            if (error) return;
            auto impl = weak.lock();
            if (!impl) return;
            auto it = impl->transfers.find(id);
            if (it == impl->transfers.end()) return;
            Transfer& transfer = *it->second;
            auto quiet = Clock::now() - transfer.last_byte;
            if (quiet >= impl->options.stall_limit) {
                transfer.abort = Abort::Stalled;
                // Destroys `transfer` and the timer this handler came from, so neither may be used
                // afterwards. The code passed is not looked at, as `abort` decides first.
                impl->finish(id, CURLE_OPERATION_TIMEDOUT);
            } else {
                impl->watch_for_stall(transfer, impl->options.stall_limit - quiet);
            }
        });
    }

    void begin(HttpRequest request, HttpHandlers handlers, Completion done) {
        // Refers to the parameter `done`, so it works only until `done` is moved into the
        // transfer.
        auto fail = [&](HttpError error) { done(std::unexpected(std::move(error))); };
        if (!ensure_multi()) return fail(HttpError::setup_failed());
        auto t = std::make_unique<Transfer>();
        t->id = ++next_id;
        t->owner = this;
        t->request = std::move(request);
        t->handlers = std::move(handlers);
        t->easy.reset(curl_easy_init());
        if (!t->easy) return fail(HttpError::setup_failed());
        for (const auto& header : t->request.headers) {
            if (!valid_header(header)) return fail(HttpError::invalid_header(header.name));
            std::string line = header.name + ": " + header.value;
            curl_slist* list = curl_slist_append(t->header_list.get(), line.c_str());
            if (!list) return fail(HttpError::setup_failed());
            // After the first header, append returns the same list head. Without the release,
            // reset would free the very list it is given. On a failed append the old list is still
            // owned and freed.
            t->header_list.release();
            t->header_list.reset(list);
        }
        // libcurl copies the URL but keeps only pointers to the header list, the error buffer and
        // the transfer. Redirects are followed up to 10 times and to https alone, even from an
        // http URL. CURLOPT_PRIVATE is how collect_finished gets back to the transfer, and
        // NOSIGNAL keeps timeouts from using signals in a threaded program.
        CURL* easy = t->easy.get();
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list.get()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::header_callback) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::write_callback) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                                   static_cast<curl_off_t>(options.max_body_bytes)) == CURLE_OK;
        // To libcurl a timeout of 0 means none, so 0 or a negative value becomes 1 ms.
        if (ok && t->request.timeout)
            ok = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                                  static_cast<long>(std::max<std::chrono::milliseconds::rep>(
                                      t->request.timeout->count(), 1))) == CURLE_OK;
        if (ok && options.test_ca_file)
            ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options.test_ca_file->c_str()) == CURLE_OK;
        if (!ok) return fail(HttpError::setup_failed_for(t->request.url));
        // Moved only now, past the last use of `fail`.
        t->done = std::move(done);
        t->last_byte = Clock::now();
        t->stall_timer.emplace(strand);
        // `t` is empty after the next line; the object itself stays where it is, so this reference
        // and libcurl's pointers remain good.
        Transfer& transfer = *t;
        transfers.emplace(t->id, std::move(t));
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
            // Taken out first, so that the completion outlives the transfer and runs after it is
            // erased, as in finish.
            auto completion = std::move(transfer.done);
            transfers.erase(transfer.id);
            completion(std::unexpected(HttpError::start_failed()));
            return;
        }
        watch_for_stall(transfer, options.stall_limit);
    }

    // Declared before multi_timer, which is constructed on it.
    asio::strand<asio::io_context::executor_type> strand;
    HttpClientOptions options;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    asio::steady_timer multi_timer;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::uint64_t next_id = 0;
};

HttpClient::HttpClient(Runtime& runtime, HttpClientOptions options)
    : m_impl(std::make_shared<Impl>(runtime, std::move(options))) {}

// Handlers hold the state weakly and lock it while they run, so it goes away either here or
// at the end of a handler that was running at this moment, never under one.
HttpClient::~HttpClient() = default;

void HttpClient::start(HttpRequest request, HttpHandlers handlers, Completion done) {
    // This handler owns the state: a request posted just before the client is destroyed still
    // reaches begin, and ~Impl then answers it if it is in flight.
    asio::post(m_impl->strand, [impl = m_impl, request = std::move(request), handlers = std::move(handlers),
                                done = std::move(done)]() mutable {
        impl->begin(std::move(request), std::move(handlers), std::move(done));
    });
}

asio::awaitable<std::expected<HttpResponseHead, HttpError>> HttpClient::send(HttpRequest request,
                                                                             HttpHandlers handlers) {
    using Result = std::expected<HttpResponseHead, HttpError>;
    // The executor of the awaiting coroutine, to which the result is posted so that the coroutine
    // does not resume on the client's strand.
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [this, executor, &request, &handlers](auto handler) {
            // `request` and `handlers` are captured by reference but live in the suspended
            // coroutine's frame, and they are moved out here before it can resume.
            start(std::move(request), std::move(handlers),
                  [handler = std::move(handler), executor](Result result) mutable {
                      asio::post(executor,
                                 [handler = std::move(handler), result = std::move(result)]() mutable {
                                     std::move(handler)(std::move(result));
                                 });
                  });
        },
        asio::use_awaitable);
}

}  // namespace runtime
