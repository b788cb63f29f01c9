/*
 * Turns a claimed local socket into a channel through which later launches pass their arguments to
 * the running copy. claim() either reports a hand-over, which ends this launch, or adopts the
 * bound socket; service() then starts listening at setup and cleans up on the Exit event. Listener
 * loops from accept to read to deliver or drop and back to accept, with its handlers serialised on
 * one strand. A parsed message reaches the reaction, such as bring_to_front_and_open_links, which
 * posts its work to the application.
 */
#include "desktop/single_instance.h"

#include "desktop/deep_link.h"
#include "platform/guard.h"
#include "runtime/log.h"

#include <asio/bind_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <unistd.h>
#include <array>
#include <cerrno>

namespace desktop {
namespace {

using runtime::LogLevel;
using Strand = asio::strand<asio::io_context::executor_type>;
using Protocol = asio::local::stream_protocol;

void being_notified_failed(std::string_view reason) {
    runtime::log(LogLevel::Debug,
                 "single-instance: being notified by another process failed: " + std::string(reason));
}

}  // namespace

// Serves later launches, one connection at a time, all on one strand.
struct SingleInstance::Listener : std::enable_shared_from_this<Listener> {
    // State of one exchange, kept alive by the handlers that capture its shared_ptr. The socket
    // and the deadline share the listener's strand, so timed_out and message need no lock.
    struct Connection {
        explicit Connection(const Strand& strand) : socket(strand), deadline(strand) {}
        Protocol::socket socket;
        asio::steady_timer deadline;
        std::array<char, 8192> chunk{};
        std::string message;
        bool timed_out = false;
    };

    Listener(asio::io_context::executor_type executor, app::WeakApp app, HandoverReaction reaction)
        : strand(asio::make_strand(executor)),
          acceptor(strand),
          weak_app(std::move(app)),
          react(std::move(reaction)) {}

    // Arms a single accept. Each way out of the handler while the acceptor is open must lead to
    // another accept(), directly, after the pause or at the end of read(), or later launches are
    // no longer served.
    void accept() {
        auto connection = std::make_shared<Connection>(strand);
        acceptor.async_accept(connection->socket, [self = shared_from_this(),
                                                   connection](std::error_code error) {
            // Closing the acceptor completes the pending accept with an error; testing this first
            // ends the loop quietly instead of logging and retrying.
            if (!self->acceptor.is_open()) return;
            if (error) {
                being_notified_failed(error.message());
                // A failing accept (out of descriptors) is not retried in a tight loop.
                self->pause.expires_after(std::chrono::milliseconds(100));
                self->pause.async_wait([self](std::error_code) {
                    if (self->acceptor.is_open()) self->accept();
                });
                return;
            }
            auto same_user = platform::peer_is_same_user(connection->socket.native_handle());
            // A failed credentials lookup is refused just like a different user, before a byte is
            // read.
            if (!same_user || !*same_user) {
                being_notified_failed(same_user
                                          ? "the peer runs as another user; connection refused"
                                          : "reading the peer's credentials: " + same_user.error().message());
                self->accept();
                return;
            }
            // Set once per connection and not renewed by read(), so it bounds the whole message: a
            // peer sending one byte a second is still cut off.
            connection->deadline.expires_after(kHandoverReadLimit);
            connection->deadline.async_wait([connection](std::error_code waited) {
                if (waited) return;
                // Closing the socket aborts the pending read with a generic cancellation error;
                // this flag lets read() report the time limit instead.
                connection->timed_out = true;
                std::error_code ignored;
                connection->socket.close(ignored);
            });
            self->read(connection);
        });
    }

    // Collects chunks until the peer ends its stream. There is no length prefix, so end of file is
    // what marks a message complete; any other error discards what has arrived.
    void read(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->chunk),
            [self = shared_from_this(), connection](std::error_code error, std::size_t size) {
                // Tested before appending, so message never grows past kMaxHandover. With 100
                // bytes of room left, a chunk of 100 is kept and one of 101 drops the connection.
                if (connection->message.size() + size > kMaxHandover) {
                    self->drop(*connection, "the message is larger than 1 MiB");
                } else {
                    connection->message.append(connection->chunk.data(), size);
                    if (!error) {
                        self->read(connection);
                        return;
                    }
                    if (error == asio::error::eof) {
                        self->deliver(*connection);
                    } else {
                        self->drop(*connection, connection->timed_out
                                                    ? "the message did not end within 2 seconds"
                                                    : error.message());
                    }
                }
                // Reached once the connection is finished, not between chunks, which is what keeps
                // it to one connection at a time.
                self->accept();
            });
    }

    // Runs the reaction synchronously on the strand, so the next accept waits until it returns.
    // The peer's socket is closed beforehand and does not wait for it.
    void deliver(Connection& connection) {
        connection.deadline.cancel();
        auto handover = parse_handover(connection.message);
        std::error_code ignored;
        connection.socket.close(ignored);
        if (!handover) {
            being_notified_failed("the message is not UTF-8");
            return;
        }
        // The listener holds the application weakly and can outlive it; a message arriving after
        // that is discarded.
        auto application = weak_app.lock();
        if (!application) return;
        platform::guarded("the hand-over reaction", [&] { react(*application, *handover); });
    }

    void drop(Connection& connection, std::string_view reason) {
        connection.deadline.cancel();
        std::error_code ignored;
        connection.socket.close(ignored);
        being_notified_failed(reason);
    }

    Strand strand;
    Protocol::acceptor acceptor;
    asio::steady_timer pause{strand};
    app::WeakApp weak_app;
    HandoverReaction react;
};

void bring_to_front_and_open_links(const app::App& app, const Handover& handover) {
    // Links are extracted before posting, and the activation id is copied, because the posted
    // function may run after the handover reference is gone.
    auto links = links_in(handover.arguments, desktop_schemes(app.config()));
    app.post(
        [links = std::move(links), activation_id = handover.activation_id](app::App& application) {
            if (platform::Window* window = application.window("main")) {
                // Presenting would also show and de-minimise the window; a hand-over does neither,
                // but still ends the launch's busy cursor.
                const platform::WindowState state = window->state();
                if (state.visible && !state.minimized)
                    window->present_for_launch(activation_id);
                else
                    window->complete_launch(activation_id);
            }
            // Outside the window check, so links are delivered even when there is no "main"
            // window.
            if (links) application.deliver(app::Opened{*links});
        },
        [] {
            runtime::log(LogLevel::Debug,
                         "single-instance: a hand-over came after the application had ended");
        });
}

SingleInstance::SingleInstance(HandoverReaction reaction) : m_reaction(std::move(reaction)) {}

SingleInstance::~SingleInstance() {
    stop_listening();
}

// Returns 0, the exit code, when another copy took the arguments; an empty result means this
// process should go on launching, guarded or not.
std::optional<int> SingleInstance::claim(const std::string& identifier,
                                         std::span<const std::string> arguments) {
    Claim claim = claim_socket(identifier, arguments, [](ClaimRecord record, std::string_view text) {
        runtime::log(record == ClaimRecord::Error ? LogLevel::Error : LogLevel::Debug, text);
    });
    if (claim.outcome == Claim::Outcome::HandedOver) {
        m_path = std::move(claim.path);
        m_state = State::HandedOver;
        return 0;
    }
    adopt(std::move(claim));
    return std::nullopt;
}

void SingleInstance::adopt(Claim claim) {
    m_path = std::move(claim.path);
    // Unguarded is the starting assumption; Guarding is set last, once both the outcome and a
    // bound socket confirm it.
    m_state = State::Unguarded;
    if (claim.outcome != Claim::Outcome::Guarding || !claim.bound) return;
    m_bound = std::move(claim.bound);
    m_socket_file = claim.socket_file;
    m_state = State::Guarding;
}

// Does nothing without a bound socket, as in an unguarded launch. On failure it logs and returns,
// and service() still reports a successful setup.
void SingleInstance::start_listening(const app::App& app) {
    if (!m_bound) return;
    auto listener = std::make_shared<Listener>(app.runtime().executor(), app.weak(), m_reaction);
    std::error_code error;
    listener->acceptor.assign(Protocol(), m_bound.get(), error);
    if (error) {
        runtime::log(
            LogLevel::Error,
            "single-instance: listening for other processes failed, launching normally: " + error.message());
        return;
    }
    // The acceptor owns the descriptor once assign() succeeds, so m_bound must give it up or it
    // would be closed twice. Releasing it earlier would leak it when assign() fails.
    m_bound.release();
    m_listener = listener;
    // The first accept is started on the strand too, so it cannot overlap a close posted by
    // stop_listening().
    asio::post(listener->strand, [listener] { listener->accept(); });
}

// Returns without waiting for the close. The posted function holds its own reference, so the
// listener survives the reset below until its handlers are done; a second call finds m_listener
// empty and returns.
void SingleInstance::stop_listening() {
    if (!m_listener) return;
    // On the strand, so no handler of the listener runs meanwhile; whatever is pending ends
    // with operation_aborted.
    asio::post(m_listener->strand, [listener = m_listener] {
        std::error_code ignored;
        listener->acceptor.close(ignored);
        // Cuts short a retry pause. Its handler still runs, but finds the acceptor closed and does
        // not accept again.
        listener->pause.cancel();
    });
    m_listener.reset();
}

// Both callbacks hold a shared reference, so this object must already be owned by a shared_ptr and
// lives at least as long as they do.
app::Service SingleInstance::service() {
    app::Service service;
    service.name = "single-instance";
    service.setup = [self = shared_from_this()](app::App& app) -> std::expected<void, app::AppError> {
        self->start_listening(app);
        return {};
    };
    service.on_event = [self = shared_from_this()](app::App&, const app::RunEvent& event) {
        if (std::holds_alternative<app::Exit>(event)) self->remove_socket();
    };
    return service;
}

void SingleInstance::remove_socket() {
    stop_listening();
    // Only the socket this copy bound: another copy's (this one ran unguarded beside it)
    // stays theirs.
    if (m_state == State::Guarding && m_socket_file && platform::file_identity(m_path) == m_socket_file) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

}  // namespace desktop
