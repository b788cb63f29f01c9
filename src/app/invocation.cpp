/*
 * Splits command names, encodes answers as JSON text and delivers each answer at most once.
 * respond(), abandon(), move assignment and the destructor all empty the slot through take(), so
 * whichever comes first decides what is sent.
 */
#include "app/invocation.h"

namespace app {

CommandName split_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return CommandName{false, {}, std::string(name)};
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return CommandName{true, std::string(name), {}};
    std::string_view rest = name.substr(bar + 1);
    // "plugin:a|b|c" gives service "a" and command "b"; what follows the second bar is dropped.
    return CommandName{true, std::string(name.substr(0, bar)), std::string(rest.substr(0, rest.find('|')))};
}

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandAnswer CommandAnswer::value(const nlohmann::json& result) {
    return {Kind::Json, to_json_text(result)};
}
CommandAnswer CommandAnswer::error(const nlohmann::json& value) {
    return {Kind::Error, to_json_text(value)};
}
namespace {

// From a destructor: an answer that cannot be sent is lost with the page that waited for it.
void send_dropped(Responder::Send send) noexcept {
    try {
        if (send) send(CommandAnswer::error_message(Responder::kDroppedText));
    } catch (...) {
    }
}

}  // namespace

Responder::Responder(Send send) : m_slot(std::make_unique<Slot>()) {
    m_slot->send = std::move(send);
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The responder being overwritten may still owe an answer, so that call is answered before
        // its slot goes.
        send_dropped(take());
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Responder::~Responder() {
    send_dropped(take());
}

Responder::Send Responder::take() {
    if (!m_slot) return nullptr;
    std::lock_guard lock(m_slot->mutex);
    // Emptied under the lock, so one racing caller gets the function; it sends after the lock is
    // released.
    return std::exchange(m_slot->send, nullptr);
}

void Responder::respond(CommandAnswer answer) {
    if (auto send = take()) send(std::move(answer));
}

bool Responder::answered() const {
    // A default-constructed or moved-from responder has no slot and counts as answered.
    if (!m_slot) return true;
    std::lock_guard lock(m_slot->mutex);
    return !m_slot->send;
}

void Responder::abandon() {
    (void)take();
}

}  // namespace app
