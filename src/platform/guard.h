#pragma once

// Code entered from C (toolkit signals, main-loop sources, engine callbacks) must not let a C++
// exception unwind into the C caller. `guarded` runs such code and turns whatever escapes into
// one diagnostic line on standard error; the caller then takes that place's error path.

#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

// Writes "[tandemora-desktop] <where>: <what>" for the exception being handled. Call it only
// inside a catch block.
void report_escaped_exception(const char* where) noexcept;

// Runs `body`; returns its result, or `fallback` when it threw.
template <class Body, class Result = std::invoke_result_t<Body&>>
requires(!std::is_void_v<Result>) Result guarded(const char* where, Result fallback, Body&& body)
noexcept {
    try {
        return body();
    } catch (...) {
        report_escaped_exception(where);
        return fallback;
    }
}

// Runs `body`; returns false when it threw.
template <class Body>
requires std::is_void_v<std::invoke_result_t<Body&>>
bool guarded(const char* where, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        report_escaped_exception(where);
        return false;
    }
}

}  // namespace platform
