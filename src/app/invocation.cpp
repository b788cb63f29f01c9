#include "app/invocation.h"

namespace app {
namespace {

// From a destructor: an answer that cannot be sent is lost with the page that waited for it.
void send_dropped(Responder::Send& send) noexcept {
    try {
        send(CommandAnswer::error_message(Responder::kDroppedText));
    } catch (...) {
    }
}

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (m_send) send_dropped(m_send);
        m_send = std::exchange(other.m_send, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (m_send) send_dropped(m_send);
}

void Responder::respond(CommandAnswer answer) {
    if (auto send = std::exchange(m_send, nullptr)) send(std::move(answer));
}

}  // namespace app
