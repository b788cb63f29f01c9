// Feeds the input to the running copy's reading of a hand-over, as a later launch's message
// arrives on the socket. A message that reads must read the same after being written again,
// and its arguments go through the link extraction as a real hand-over's do.

#include "desktop/deep_link.h"
#include "desktop/handover.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    auto handover = desktop::parse_handover(message);
    if (!handover) return 0;
    if (handover->arguments.empty()) std::abort();
    auto again = desktop::parse_handover(
        desktop::encode_handover(handover->working_directory, handover->arguments, handover->activation_id));
    if (again != handover) std::abort();

    static const std::vector<std::string> schemes{"tandemora"};
    if (auto links = desktop::links_in(handover->arguments, schemes)) {
        if (links->size() >= handover->arguments.size()) std::abort();
    }
    return 0;
}
