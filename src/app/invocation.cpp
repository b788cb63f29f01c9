#include "app/invocation.h"

namespace app {
namespace {

// From a destructor: an answer that cannot be sent is lost with the page that waited for it.
void send_dropped(Responder::Send send) noexcept {
    try {
        if (send) send(CommandAnswer::error_message(Responder::kDroppedText));
    } catch (...) {
    }
}

}  // namespace

Responder::Responder(Send send) : m_slot(std::make_unique<Slot>()) { m_slot->send = std::move(send); }

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        send_dropped(take());
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Responder::~Responder() { send_dropped(take()); }

Responder::Send Responder::take() {
    if (!m_slot) return nullptr;
    std::lock_guard lock(m_slot->mutex);
    return std::exchange(m_slot->send, nullptr);
}

void Responder::respond(CommandAnswer answer) {
    if (auto send = take()) send(std::move(answer));
}

bool Responder::answered() const {
    if (!m_slot) return true;
    std::lock_guard lock(m_slot->mutex);
    return !m_slot->send;
}

void Responder::abandon() { (void)take(); }

}  // namespace app
