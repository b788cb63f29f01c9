#include "platform/guard.h"

#include <cstdio>

namespace platform {
namespace {

void write_line(const char* where, const char* what) noexcept {
    std::fprintf(stderr, "[tandemora-desktop] %s: %s\n", where, what);
    std::fflush(stderr);
}

}  // namespace

void report_escaped_exception(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        write_line(where, error.what());
    } catch (...) {
        write_line(where, "unknown exception");
    }
}

}  // namespace platform
