# Writes INPUT's bytes as a C++ array named NAME into OUTPUT, and its declaration into HEADER
# (run with cmake -P).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <span>

namespace resources {
namespace {
alignas(16) const unsigned char ${NAME}_bytes[${size} + 1] = {
${bytes}0x00};
}  // namespace
extern const std::span<const unsigned char> ${NAME}{${NAME}_bytes, ${size}};
}  // namespace resources
")
file(WRITE "${HEADER}" "// Generated from ${INPUT}; do not edit.
#pragma once

#include <span>

namespace resources {
extern const std::span<const unsigned char> ${NAME};
}  // namespace resources
")
