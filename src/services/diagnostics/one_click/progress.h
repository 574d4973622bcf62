// The run's progress, one "diagnostic-progress" event per step transition:
// the step table's label in place of the caller's, the fixed messages of a
// few step and status pairs, `total` 13, the time on the host's clock, and the
// catalogue keys of the label and the message beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/diagnostics/one_click/one_click_host.h"

namespace pyrrox::one_click {

// The event's JSON text: step, label, status, current, total, message, at,
// labelKey, messageKey, messageArgs, in that order, UTF-8 unescaped.
std::string diagnostic_progress_payload(std::string_view step, std::string_view label, std::string_view status,
                                        std::uint32_t current, std::optional<std::string> message,
                                        const Clock& clock);

// Broadcasts it; an undelivered event is lost and the run goes on.
void emit_diagnostic_progress(OneClickHost& host, std::string_view step, std::string_view label,
                              std::string_view status, std::uint32_t current, std::optional<std::string> message);

}  // namespace pyrrox::one_click
