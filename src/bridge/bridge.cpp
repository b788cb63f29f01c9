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
#include "config/assets.h"
#include "config/config.h"
#include "formats/url/url.h"
#include "formats/z85.h"
#include "platform/entropy.h"
#include "platform/guard.h"
#include "runtime/diagnostics.h"

#include <algorithm>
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

// The largest message any of the commands takes; a granted name no service answers takes none
// (it is answered "not found" on its head).
std::size_t largest_limit(const app::App& app, const std::vector<std::string>& commands) {
    std::size_t limit = 0;
    for (const auto& full_name : commands) {
        const app::CommandName name = app::split_command(full_name);
        const app::Service* service = name.is_plugin ? app.service(name.service) : nullptr;
        if (!service) continue;
        if (auto command = service->commands.find(name.command); command != service->commands.end())
            limit = std::max(limit, command->second.message_limit);
    }
    return limit;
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
    // The relay drops in the page what the host would refuse unread: posts without the key, and
    // posts over what the page's origin may send (the application's own origin, or any remote
    // page, whose grants the relay cannot tell apart; the host then decides by its own origin).
    description.message_token = m_invoke_key;
    description.message_limit = largest_limit(app, m_gate->remote_commands(label, label));
    description.message_origin_limits = {{std::string(config::kAssetScheme) + "://localhost",
                                          message_limit(app, label, app::Origin::local()).value_or(0)}};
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
        // The pre-flight admits only pages that may call something; to any other the scheme
        // stays closed, as a server that does not know it.
        auto origin = find_header(request.headers, "Origin");
        if (origin && app.window(label) && message_limit(app, label, m_gate->origin_of(*origin)))
            responder.respond(scheme_preflight());
        else
            responder.respond(scheme_closed());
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
    // Only the document the window shows speaks for it, as with script messages: not a frame
    // of another origin, nor a document already replaced whose last requests arrive late.
    if (!same_origin(head->message.origin, request.document_url)) {
        m_other_page_lines.write([&] {
            return "refused a request from a frame that is not the main frame's document (origin \"" +
                   base::log_excerpt(head->message.origin) + "\")";
        });
        responder.respond(scheme_failure(403, std::string(kOtherDocumentText)));
        return;
    }
    head->message.headers = std::move(request.headers);
    head->message.document = request.document;
    // Everything but the arguments is decided on the head: a refused or unknown command is
    // answered without a byte of its body read.
    auto admission = admit(app, label, head->message);
    if (!admission) {
        if (admission.error()) responder.respond(scheme_answer(*admission.error()));
        return;  // a wrong key: no answer
    }
    read_and_run(app, label, std::move(*admission), std::move(*head), std::move(request.read_body),
                 std::move(responder));
}

void Bridge::read_and_run(const app::App& app, const std::string& label, Admission admission, SchemeHead head,
                          platform::BodyReader read_body, platform::SchemeResponder responder) {
    // The body is read never blocking the loop, at most what the command takes, and parsed on a
    // worker when it is large.
    auto shared_responder = std::make_shared<platform::SchemeResponder>(std::move(responder));
    auto shared = std::make_shared<std::pair<Admission, SchemeHead>>(std::move(admission), std::move(head));
    const std::size_t limit = shared->first.command.message_limit;
    auto on_body = [self = shared_from_this(), weak_app = app.weak(), label, shared,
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
        auto read = [self, weak_app, label, shared, shared_responder](std::string raw, Parse where) {
            auto body = parse_scheme_body(shared->second.body_kind, std::move(raw));
            if (!body) {
                shared_responder->respond(scheme_failure(body.error().status, body.error().text));
                return;
            }
            Message message = std::move(shared->second.message);
            message.body = std::move(*body);
            app::Responder answer([shared_responder](app::CommandAnswer result) {
                shared_responder->respond(scheme_answer(result));
            });
            auto run_it = [self, label, shared, message = std::move(message),
                           answer = std::move(answer)](app::App& app_now) mutable {
                self->run(app_now, label, std::move(shared->first), std::move(message), std::move(answer));
            };
            auto app_now = weak_app.lock();
            if (!app_now) return;
            if (where == Parse::InPlace) {
                run_it(*app_now);
            } else {
                // Back on the loop, where commands start; dropped with the loop, the responder
                // answers the page.
                auto task = std::make_shared<decltype(run_it)>(std::move(run_it));
                (void)app_now->post([task](app::App& application_now) { (*task)(application_now); });
            }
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
    if (read_body)
        read_body(limit, std::move(on_body));
    else
        on_body(std::string());
}

std::optional<std::size_t> Bridge::message_limit(const app::App& app, const std::string& label,
                                                 const app::Origin& origin) const {
    auto granted = m_gate->granted_commands(label, label, origin);
    if (granted.empty()) return std::nullopt;
    return largest_limit(app, granted);
}

void Bridge::refuse_message(const std::string& label, std::uint64_t document, const std::string& text) {
    (void)evaluate(label, document, "console.error(" + js_string(text) + ")");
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
    // Decided before a byte of the envelope is parsed: a page that may call nothing is not
    // heard at all, and no page sends more than its largest granted command takes.
    const auto limit = message_limit(app, label, m_gate->origin_of(message.document_url));
    if (!limit) {
        refuse_message(label, message.document, std::string(kNoGrantsText));
        return;
    }
    if (message.body.size() > *limit) {
        refuse_message(label, message.document,
                       "the message is larger than " + std::to_string(*limit) + " bytes");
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
    return std::make_unique<Channel>(
        m_channels, script_sink(),
        PageOfCall{invocation.webview_label, invocation.document, invocation.origin}, callback);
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
    auto admission = admit(app, label, message);
    if (!admission) {
        if (admission.error())
            responder.respond(std::move(*admission.error()));
        else
            responder.abandon();
        return;
    }
    run(app, label, std::move(*admission), std::move(message), std::move(responder));
}

std::expected<Admission, Refusal> Bridge::admit(const app::App& app, const std::string& label,
                                                const Message& message) {
    using Answer = app::CommandAnswer;
    // 1. Classify the origin.
    const app::Origin origin = m_gate->origin_of(message.origin);
    // 2. The invoke key; a wrong one gets no answer at all.
    if (!same_key(message.invoke_key, m_invoke_key)) {
        refuse_wrong_key([&] { return message.command; });
        return std::unexpected(Refusal());
    }
    // 3-5. Lookup, split, gate.
    const CallFacts facts{message.command, label, label, origin};
    auto entries = m_gate->lookup(facts);
    const app::CommandName name = app::split_command(message.command);
    if (auto refused = m_gate->refusal(facts, entries))
        return std::unexpected(Answer::error_message(*refused));
    // 6. Route.
    if (message.command == kChannelFetchCommand) {
        return std::unexpected(
            m_channels->fetch(PageOfCall{label, message.document, origin}, message.headers));
    }
    if (!name.is_plugin)
        return std::unexpected(Answer::error_message("Command " + message.command + " not found"));
    const app::Service* service = app.service(name.service);
    if (!service) return std::unexpected(Answer::error_message("plugin " + name.service + " not found"));
    auto command = service->commands.find(name.command);
    if (command == service->commands.end())
        return std::unexpected(Answer::error_message("Command " + name.command + " not found"));
    return Admission{origin, entries ? std::move(*entries) : std::vector<config::ResolvedCommand>{},
                     command->second};
}

void Bridge::run(const app::App& app, const std::string& label, Admission admission, Message message,
                 app::Responder responder) {
    // 7-9. The command decodes its arguments, runs, and answers once.
    auto invocation = std::make_shared<app::Invocation>();
    invocation->command = message.command;
    invocation->callback = message.callback;
    invocation->error = message.error;
    invocation->origin = std::move(admission.origin);
    invocation->webview_label = label;
    invocation->document = message.document;
    invocation->body = std::move(message.body);
    invocation->headers = std::move(message.headers);
    invocation->allowed_by = std::move(admission.entries);
    invocation->responder = std::move(responder);
    const app::Command& handler = admission.command;
    auto run_command = [app, handler = handler.handler, invocation,
                        where = "the command " + message.command] {
        // A handler that throws answers through the dropped responder.
        platform::guarded(where.c_str(), [&] { handler(app, std::move(*invocation)); });
    };
    if (handler.execution == app::Execution::Sync) {
        run_command();
    } else if (!app.runtime().spawn(run_command)) {
        invocation->reject("the command could not be started: the program is shutting down");
    }
}

void Bridge::on_platform_event(const app::App& app, const platform::Event& event) {
    m_menus->on_platform_event(app, event);
    // A new document starts clean: its predecessor's listeners (and with them a close hold) and
    // parked channel messages go; its late answers are discarded where they are evaluated.
    if (const auto* committed = std::get_if<platform::DocumentCommitted>(&event)) {
        m_events->document_committed(committed->label, committed->document);
        m_channels->document_committed(committed->label, committed->document);
        return;
    }
    emit_window_event(*m_events, event);
}

bool Bridge::holds_close(std::string_view label) const {
    return m_events && m_events->has_window_listener("corvane://close-requested", label);
}

}  // namespace bridge
