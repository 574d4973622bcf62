// What of a run may reach its report: the redaction mode the run asked for,
// the policy text that names it, and the redacted copy of the built sections.
// Everything goes through the one value redaction and the one normaliser.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_runner {

inline constexpr std::string_view kDefaultRedactionPolicy =
    "default: tokens, credentials, device identifiers, node identifiers, UUIDs and proxy URLs are redacted";
inline constexpr std::string_view kDebugRedactionPolicy =
    "debug: node ids, server hosts, IPs and route evidence may be retained; tokens, credentials, device "
    "identifiers, UUIDs and proxy URLs remain redacted";

// Debug only for an object whose `redaction` is a text of exactly five bytes
// equal to "debug" ignoring ASCII case; anything else is the default mode.
bool is_debug_redaction(const json::Value& options);

std::string_view redaction_policy(bool debug);

// The sections in the same order, consumed: key, title, status and duration
// as they are (the status not rolled up again); each item's name and message
// through the value redaction under "name" and "message", its details through
// the normaliser under "details", its status as it is.
std::vector<diagnostic_model::DiagnosticSection> redacted_sections(
    std::vector<diagnostic_model::DiagnosticSection> sections, bool debug);

}  // namespace pyrrox::diagnostic_runner
