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
// labelKey, messageKey, messageArgs, in that order, UTF-8 unescaped; then
// "skipped": true when the step's work was not done, whatever its status
// says (`skipped`, or a message that says the step was skipped), so the page
// never shows such a step as done. The key is absent otherwise.
std::string diagnostic_progress_payload(std::string_view step, std::string_view label, std::string_view status,
                                        std::uint32_t current, std::optional<std::string> message,
                                        const Clock& clock, bool skipped = false);

// Broadcasts it; an undelivered event is lost and the run goes on.
void emit_diagnostic_progress(OneClickHost& host, std::string_view step, std::string_view label,
                              std::string_view status, std::uint32_t current, std::optional<std::string> message,
                              bool skipped = false);

}  // namespace pyrrox::one_click
