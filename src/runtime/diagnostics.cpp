#include "runtime/diagnostics.h"

#include <cstdio>
#include <string>

namespace runtime {

void diagnostic(std::string_view line) noexcept {
    try {
        std::string text;
        text.reserve(kDiagnosticPrefix.size() + line.size() + 1);
        text.append(kDiagnosticPrefix).append(line).push_back('\n');
        flockfile(stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        funlockfile(stderr);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace runtime
