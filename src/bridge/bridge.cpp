#include "bridge/bridge.h"
#include "base/ascii.h"
#include "base/try.h"
#include "bridge/answer.h"

#include "app/args.h"
#include "base/diagnostic.h"
#include "base/log_text.h"
#include "bridge/resources/core_js.h"
#include "bridge/resources/metadata_js.h"
#include "bridge/resources/presence_js.h"
#include "bridge/resources/transport_js.h"
#include "config/config.h"
#include "formats/url/url.h"
#include "formats/z85.h"
#include "platform/entropy.h"
#include "platform/guard.h"
#include "runtime/diagnostics.h"

#include <array>
#include <cstdint>

namespace bridge {
namespace {

using base::replace_all;

std::string js_string(std::string_view text) {
    return app::to_json_text(nlohmann::json(std::string(text)));
}

// Constant-time comparison: how much of a wrong key matched must not show in the time taken.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

std::expected<std::string, Error> make_invoke_key() {
    std::array<std::byte, 16> bytes{};
    if (auto filled = platform::random_bytes(bytes); !filled)
        return std::unexpected(Error::platform(std::move(filled).error()));
    auto key =
        formats::z85_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!key) return std::unexpected(Error::platform("the invoke key could not be encoded"));
    return *key;
}

std::expected<void, app::AppError> Bridge::start(const app::App& app) {
    auto key = make_invoke_key();
    if (!key)
        return std::unexpected(app::AppError::service("failed to make the invoke key: " + key.error().text));
    start_with_key(app, std::move(*key));
    return {};
}

void Bridge::start_with_key(const app::App& app, std::string invoke_key) {
    m_invoke_key = std::move(invoke_key);
    m_app = app.weak();
    m_gate = std::make_unique<PermissionGate>(
        std::shared_ptr<const config::PermissionSet>(app.config_ptr(), &app.config().permissions));
    m_events = std::make_unique<Events>(script_sink());
}

Events::ScriptSink Bridge::script_sink() {
    return [weak = weak_from_this()](const std::string& label, std::optional<std::uint64_t> document,
                                     std::string script) {
        auto self = weak.lock();
        if (!self) return std::expected<void, Error>(std::unexpected(Error::pages_ended()));
        return self->evaluate(label, document, std::move(script));
    };
}

std::expected<void, Error> Bridge::evaluate(const std::string& label, std::string script) const {
    return evaluate(label, std::nullopt, std::move(script));
}

std::expected<void, Error> Bridge::evaluate(const std::string& label, std::optional<std::uint64_t> document,
                                            std::string script) const {
    auto app = m_app.lock();
    if (!app) return std::unexpected(Error::application_ended());
    // Checked on the main thread, where documents are committed: an answer, an event or a
    // channel message for a document that has gone never reaches the next one.
    const bool posted = app->post([label, document, script = std::move(script)](app::App& application) {
        auto* window = application.window(label);
        if (!window || (document && window->document() != *document)) return;
        window->evaluate_script(script, [](platform::ScriptResult) {});
    });
    if (!posted) return std::unexpected(Error::loop_stopped(label));
    return {};
}

std::vector<std::string> Bridge::scripts(const std::string& window_label,
                                         const std::string& webview_label) const {
    std::string transport = text_of(resources::transport_js);
    replace_all(transport, "__INVOKE_KEY__", js_string(m_invoke_key));
    replace_all(transport, "__OS_NAME__", js_string(kOsName));
    replace_all(transport, "__FETCH_CHANNEL_DATA_COMMAND__", js_string(kChannelFetchCommand));
    std::string metadata = text_of(resources::metadata_js);
    replace_all(metadata, "__WINDOW_LABEL__", js_string(window_label));
    replace_all(metadata, "__WEBVIEW_LABEL__", js_string(webview_label));
    return {text_of(resources::presence_js), std::move(transport), std::move(metadata),
            text_of(resources::core_js)};
}

void Bridge::prepare_window(const app::App& app, platform::WindowDescription& description) {
    const std::string label = description.label;
    auto own = scripts(label, label);
    description.init_scripts.insert(description.init_scripts.begin(), own.begin(), own.end());

    std::weak_ptr<Bridge> weak = weak_from_this();
    app::WeakApp weak_app = app.weak();
    description.schemes.emplace_back(
        "ipc", [weak, weak_app, label](platform::SchemeRequest request, platform::SchemeResponder responder) {
            auto self = weak.lock();
            auto application = weak_app.lock();
            if (!self || !application) return;  // the responder fails the request
            self->handle_scheme_request(*application, label, std::move(request), std::move(responder));
        });
    description.keep_open_on_close = [weak, label] {
        auto self = weak.lock();
        return self && self->holds_close(label);
    };
    description.message_limit = kMaxRequestBody;
    description.message_handler =
        std::make_pair(std::string("ipc"), [weak, weak_app, label](platform::ScriptMessage message) {
            auto self = weak.lock();
            auto application = weak_app.lock();
            if (!self || !application) return;
            self->handle_script_message(*application, label, std::move(message));
        });
}

namespace {

// Where a message is parsed: on the thread that received it, or on a worker when it is large.
enum class Parse { InPlace, OnWorker };

// The command a scheme request names, for a log line only.
std::string command_for_log(std::string_view url) {
    if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
        auto slash = url.find('/');
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
    }
    return formats::url::percent_decode(url.substr(0, url.find_first_of("?#")));
}

}  // namespace

void Bridge::refuse_wrong_key(std::function<std::string()> command) {
    m_wrong_key_lines.write([&] {
        return "refused a page message with a wrong invoke key (command \"" + base::log_excerpt(command()) +
               "\")";
    });
}

void Bridge::dispatch_later(const app::App& app, const std::string& label, Message message,
                            app::Responder responder) {
    auto shared =
        std::make_shared<std::pair<Message, app::Responder>>(std::move(message), std::move(responder));
    const bool posted = app.post([self = shared_from_this(), label, shared](app::App& application) {
        self->dispatch(application, label, std::move(shared->first), std::move(shared->second));
    });
    // The loop has stopped: the responder, dropped with the task, answers the page.
    (void)posted;
}

void Bridge::handle_scheme_request(const app::App& app, const std::string& label,
                                   platform::SchemeRequest request, platform::SchemeResponder responder) {
    if (request.method == "OPTIONS") {
        responder.respond(scheme_preflight());
        return;
    }
    if (request.method != "POST") {
        responder.respond(scheme_failure(405, "only POST and OPTIONS are allowed"));
        return;
    }
    if (!app.window(label)) {
        responder.respond(scheme_failure(500, "failed to acquire webview reference"));
        return;
    }
    // A request with a wrong key costs nothing: it is dropped before the rest of its head is
    // read and before a byte of its body is. (The request then fails, with no answer.)
    if (auto key = find_header(request.headers, kInvokeKeyHeader); key && !same_key(*key, m_invoke_key)) {
        refuse_wrong_key([&] { return command_for_log(request.url); });
        return;
    }
    auto head = parse_scheme_head(request);
    if (!head) {
        responder.respond(scheme_failure(head.error().status, head.error().text));
        return;
    }
    head->message.headers = std::move(request.headers);
    head->message.document = request.document;
    // The body is read only now that the head is sound, never blocking the loop, and parsed
    // on a worker when it is large.
    auto shared_responder = std::make_shared<platform::SchemeResponder>(std::move(responder));
    auto shared_head = std::make_shared<SchemeHead>(std::move(*head));
    auto on_body = [self = shared_from_this(), weak_app = app.weak(), label, shared_head,
                    shared_responder](std::expected<std::string, std::string> bytes) {
        auto application = weak_app.lock();
        if (!application) return;
        if (!bytes) {
            shared_responder->respond(scheme_failure(500, bytes.error()));
            return;
        }
        if (!application->window(label)) {
            shared_responder->respond(scheme_failure(500, "failed to acquire webview reference"));
            return;
        }
        auto read = [self, weak_app, label, shared_head, shared_responder](std::string raw, Parse where) {
            auto body = parse_scheme_body(shared_head->body_kind, std::move(raw));
            if (!body) {
                shared_responder->respond(scheme_failure(body.error().status, body.error().text));
                return;
            }
            Message message = std::move(shared_head->message);
            message.body = std::move(*body);
            app::Responder answer([shared_responder](app::CommandAnswer result) {
                shared_responder->respond(scheme_answer(result));
            });
            auto app_now = weak_app.lock();
            if (!app_now) return;
            if (where == Parse::InPlace)
                self->dispatch(*app_now, label, std::move(message), std::move(answer));
            else
                self->dispatch_later(*app_now, label, std::move(message), std::move(answer));
        };
        if (bytes->size() <= kParseInPlaceLimit) {
            read(std::move(*bytes), Parse::InPlace);
        } else if (!application->runtime().spawn([read, raw = std::move(*bytes)]() mutable {
                       read(std::move(raw), Parse::OnWorker);
                   })) {
            shared_responder->respond(
                scheme_failure(500, "the command could not be started: the program is shutting down"));
        }
    };
    if (request.read_body)
        request.read_body(kMaxRequestBody, std::move(on_body));
    else
        on_body(std::string());
}

void Bridge::handle_script_message(const app::App& app, const std::string& label,
                                   platform::ScriptMessage message) {
    if (!app.window(label)) return;
    if (message.sender == platform::ScriptMessage::Sender::OtherFrame) {
        m_other_frame_lines.write([&] {
            return "dropped a script message from a frame that is not the main frame's document (origin \"" +
                   base::log_excerpt(message.document_url) + "\")";
        });
        return;
    }
    if (message.body.size() > kMaxRequestBody) {
        (void)evaluate(
            label, message.document,
            "console.error(" +
                js_string("the message is larger than " + std::to_string(kMaxRequestBody) + " bytes") + ")");
        return;
    }
    // Parsed where it does not hold the loop up. An envelope without the key in it is refused
    // before it is parsed at all.
    const bool small = message.body.size() <= kParseInPlaceLimit;
    auto read = [self = shared_from_this(), weak_app = app.weak(), label, document = message.document,
                 url = std::move(message.document_url), text = std::move(message.body)](Parse where) mutable {
        auto application = weak_app.lock();
        if (!application) return;
        if (text.find(self->m_invoke_key) == std::string::npos) {
            self->m_wrong_key_lines.write([] {
                return std::string(
                    "refused a page message with a wrong invoke key (a script message without the key)");
            });
            return;
        }
        auto parsed = parse_envelope(text);
        std::string().swap(text);
        if (!parsed) {
            (void)self->evaluate(label, document, "console.error(" + js_string(parsed.error().text) + ")");
            return;
        }
        parsed->origin = std::move(url);
        parsed->document = document;
        const std::uint32_t callback = parsed->callback;
        const std::uint32_t error = parsed->error;
        app::Responder answer([weak = std::weak_ptr<Bridge>(self), label, document, callback,
                               error](app::CommandAnswer result) {
            if (auto bridge = weak.lock())
                (void)bridge->evaluate(label, document, script_answer(result, callback, error));
        });
        if (where == Parse::InPlace)
            self->dispatch(*application, label, std::move(*parsed), std::move(answer));
        else
            self->dispatch_later(*application, label, std::move(*parsed), std::move(answer));
    };
    if (small)
        read(Parse::InPlace);
    else
        (void)app.runtime().spawn([read = std::move(read)]() mutable {
            read(Parse::OnWorker);
        });  // not started: the program is ending
}

std::expected<std::unique_ptr<Channel>, Error> Bridge::open_channel(const app::Invocation& invocation,
                                                                    std::string_view name) {
    app::Args args(app::split_command(invocation.command).command, invocation.body);
    auto callback = TRY(args.get<std::uint32_t>(
        name, [](const nlohmann::json& value) -> std::expected<std::uint32_t, std::string> {
            auto text = TRY(app::decode_string(value));
            return parse_channel_id(text);
        }));
    // The channel must not keep the bridge alive: it may outlive the page's run.
    return std::make_unique<Channel>(m_channels, script_sink(), invocation.webview_label, invocation.document,
                                     callback);
}

std::expected<void, std::string> Bridge::emit(std::string_view event, const nlohmann::json& payload) {
    return as_text(m_events->emit(event, payload));
}

std::expected<std::unique_ptr<app::PageChannel>, std::string> Bridge::open_page_channel(
    const app::Invocation& invocation, std::string_view name) {
    auto channel = open_channel(invocation, name);
    if (!channel) return std::unexpected(std::move(channel.error().text));
    return std::unique_ptr<app::PageChannel>(std::move(*channel));
}

void Bridge::dispatch(const app::App& app, const std::string& label, Message message,
                      app::Responder responder) {
    // 1. Classify the origin.
    const app::Origin origin = m_gate->origin_of(message.origin);
    // 2. The invoke key; a wrong one gets no answer at all.
    if (!same_key(message.invoke_key, m_invoke_key)) {
        refuse_wrong_key([&] { return message.command; });
        responder.abandon();
        return;
    }
    // 3-5. Lookup, split, gate.
    const CallFacts facts{message.command, label, label, origin};
    auto entries = m_gate->lookup(facts);
    const app::CommandName name = app::split_command(message.command);
    if (auto refused = m_gate->refusal(facts, entries)) {
        responder.respond(app::CommandAnswer::error_message(*refused));
        return;
    }
    // 6. Route.
    if (message.command == kChannelFetchCommand) {
        responder.respond(m_channels->fetch(label, message.headers));
        return;
    }
    if (!name.is_plugin) {
        responder.respond(app::CommandAnswer::error_message("Command " + message.command + " not found"));
        return;
    }
    const app::Service* service = app.service(name.service);
    if (!service) {
        responder.respond(app::CommandAnswer::error_message("plugin " + name.service + " not found"));
        return;
    }
    auto command = service->commands.find(name.command);
    if (command == service->commands.end()) {
        responder.respond(app::CommandAnswer::error_message("Command " + name.command + " not found"));
        return;
    }
    // 7-9. The command decodes its arguments, runs, and answers once.
    auto invocation = std::make_shared<app::Invocation>();
    invocation->command = message.command;
    invocation->callback = message.callback;
    invocation->error = message.error;
    invocation->origin = origin;
    invocation->webview_label = label;
    invocation->document = message.document;
    invocation->body = std::move(message.body);
    invocation->headers = std::move(message.headers);
    invocation->allowed_by = entries ? std::move(*entries) : std::vector<config::ResolvedCommand>{};
    invocation->responder = std::move(responder);
    const app::Command& handler = command->second;
    auto run = [app, handler = handler.handler, invocation, where = "the command " + message.command] {
        // A handler that throws answers through the dropped responder.
        platform::guarded(where.c_str(), [&] { handler(app, std::move(*invocation)); });
    };
    if (handler.execution == app::Execution::Sync) {
        run();
    } else if (!app.runtime().spawn(run)) {
        invocation->reject("the command could not be started: the program is shutting down");
    }
}

void Bridge::on_platform_event(const app::App& app, const platform::Event& event) {
    m_menus->on_platform_event(app, event);
    // A new document starts clean: its predecessor's listeners (and with them a close hold) and
    // parked channel messages go; its late answers are discarded where they are evaluated.
    if (const auto* committed = std::get_if<platform::DocumentCommitted>(&event)) {
        m_events->document_committed(committed->label, committed->document);
        m_channels->drop(committed->label);
        return;
    }
    emit_window_event(*m_events, event);
}

bool Bridge::holds_close(std::string_view label) const {
    return m_events && m_events->has_window_listener("corvane://close-requested", label);
}

}  // namespace bridge
