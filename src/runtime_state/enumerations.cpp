#include "runtime_state/enumerations.h"

namespace pyrrox::runtime_state {

std::string_view message_text(RuntimeStatus status) {
    static constexpr std::array<std::string_view, 9> kTexts{"Off",       "Preparing", "Connecting",    "Stabilizing", "Connected",
                                                            "Switching", "Degraded",  "Disconnecting", "Error"};
    return kTexts[static_cast<std::size_t>(status)];
}

std::string_view message_text(RuntimeUiPhase phase) {
    static constexpr std::array<std::string_view, 7> kTexts{"Off",      "Connecting", "Switching", "Reconnecting",
                                                            "Stopping", "Connected",  "Error"};
    return kTexts[static_cast<std::size_t>(phase)];
}

}  // namespace pyrrox::runtime_state
