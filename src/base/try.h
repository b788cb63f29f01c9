#pragma once

// Passing a failure on in one word. `TRY(expression)` evaluates a std::expected; on an error it
// returns that error (as std::unexpected, converted to the enclosing function's error type) from
// the enclosing function, otherwise it is the value, moved out. `TRY_VOID(expression)` is the
// statement form for a std::expected<void, E> (or a value the caller does not need).
//
// Both are GNU statement expressions (GCC and clang): they can only be used inside a function
// returning a std::expected, never in a coroutine.

#include <expected>
#include <utility>

#define TANDEMORA_TRY_JOIN_(a, b) a##b
#define TANDEMORA_TRY_NAME_(counter) TANDEMORA_TRY_JOIN_(tandemora_try_, counter)

#define TANDEMORA_TRY_(expression, result)                              \
    ({                                                                  \
        auto&& result = (expression);                                   \
        if (!result) return std::unexpected(std::move(result).error()); \
        std::move(result).value();                                      \
    })

#define TRY(expression) TANDEMORA_TRY_(expression, TANDEMORA_TRY_NAME_(__COUNTER__))

#define TANDEMORA_TRY_VOID_(expression, result)                         \
    do {                                                                \
        auto&& result = (expression);                                   \
        if (!result) return std::unexpected(std::move(result).error()); \
    } while (false)

#define TRY_VOID(expression) TANDEMORA_TRY_VOID_(expression, TANDEMORA_TRY_NAME_(__COUNTER__))
