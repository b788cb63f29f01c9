#include "platform/guard.h"

#include "base/diagnostic.h"

#include <string>

namespace platform {
namespace {

void write_line(const char* where, const char* what) noexcept {
    try {
        base::diagnostic(std::string(where) + ": " + what);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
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
