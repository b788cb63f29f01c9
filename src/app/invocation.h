#pragma once

// One page command on its way to the service that owns it, and the way back: the answer goes
// through a responder that can be used once, from any thread, and that answers with an error
// when it is dropped unanswered, so a page never waits for ever.

#include "config/permissions.h"
#include "platform/scheme.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

// Where a page call comes from: the application's own origin (the asset scheme), or a remote
// page with the URL of the document that sent the call.
struct Origin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url;  // the remote page's URL; empty for local calls

    static Origin local() { return {}; }
    static Origin remote(std::string page_url) { return {Kind::Remote, std::move(page_url)}; }
    bool operator==(const Origin&) const = default;
};

// The answer to a command: success with JSON text, success with raw bytes, or an error with a
// JSON value.
struct CommandAnswer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string data;  // JSON text for Json and Error; the bytes for Bytes

    static CommandAnswer json(std::string json_text) { return {Kind::Json, std::move(json_text)}; }
    static CommandAnswer value(const nlohmann::json& result);
    static CommandAnswer bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
    static CommandAnswer error(const nlohmann::json& value);
    // The usual error: a JSON string holding a sentence.
    static CommandAnswer error_message(std::string_view sentence) { return error(nlohmann::json(sentence)); }
    bool operator==(const CommandAnswer&) const = default;
};

// Answers one command exactly once. Move-only; may be moved to and used from any thread, and
// several threads may race to answer: the first one wins.
class Responder {
  public:
    using Send = std::function<void(CommandAnswer)>;
    // The error a command answers when its responder is dropped without an answer.
    static constexpr std::string_view kDroppedText = "the command ended without an answer";

    Responder() = default;  // answers nothing; for tests and placeholders
    explicit Responder(Send send);
    Responder(Responder&& other) noexcept = default;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Sends the answer; later calls do nothing.
    void respond(CommandAnswer answer);
    bool answered() const;
    // Gives up without answering (a message that must get no answer at all); the transport
    // releases what it holds for the call.
    void abandon();

  private:
    struct Slot {
        std::mutex mutex;  // guards `send`; taken alone, never while sending
        Send send;
    };
    // Takes the send function out, once.
    Send take();

    std::unique_ptr<Slot> m_slot;
};

// "plugin:<service>|<command>[|…]" names a service's command; any other name is a command of
// the application itself.
struct CommandName {
    bool is_plugin = false;
    std::string service;
    std::string command;
};
CommandName split_command(std::string_view name);

// Compact JSON that never throws: ill-formed UTF-8 in strings becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// The body of a command: a JSON value, or raw bytes for commands that take the whole body.
using Body = std::variant<nlohmann::json, std::string>;

struct Invocation {
    std::string command;         // the full name, "plugin:deep-link|get_current"
    std::uint32_t callback = 0;  // the page's success and error callback ids
    std::uint32_t error = 0;
    Origin origin;
    std::string webview_label;
    // The generation of the web view's document the call is counted for
    // (platform::Window::document()); what the call leaves in the page belongs to it.
    std::uint64_t document = 0;
    Body body = nlohmann::json::object();
    platform::Headers headers;
    // The grants of the permission set that allowed the call, in table order.
    std::vector<config::ResolvedCommand> allowed_by;
    Responder responder;

    // The JSON body, or null when the body is bytes.
    const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
    void resolve(CommandAnswer answer) { responder.respond(std::move(answer)); }
    void reject(std::string_view sentence) { responder.respond(CommandAnswer::error_message(sentence)); }
};

}  // namespace app
