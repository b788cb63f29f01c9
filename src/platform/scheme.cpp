/*
 * Passes one callback from responder to responder, emptying the source each time, so that
 * answering, destruction and assignment cannot finish a request twice.
 */
#include "platform/scheme.h"

namespace platform {

SchemeResponder::SchemeResponder(Finish finish) : m_finish(std::move(finish)) {}

SchemeResponder::SchemeResponder(SchemeResponder&& other) noexcept
    : m_finish(std::exchange(other.m_finish, nullptr)) {}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
    if (this != &other) {
        if (m_finish) m_finish(std::nullopt);
        m_finish = std::exchange(other.m_finish, nullptr);
    }
    return *this;
}

SchemeResponder::~SchemeResponder() {
    if (m_finish) m_finish(std::nullopt);
}

void SchemeResponder::respond(SchemeResponse response) {
    // Emptied before the call, so a nested respond or the destructor finds nothing left.
    if (auto finish = std::exchange(m_finish, nullptr)) finish(std::move(response));
}

}  // namespace platform
