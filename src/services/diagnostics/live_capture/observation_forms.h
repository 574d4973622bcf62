// The two written forms of an observation row: the compact text that measures
// it for the row store, and the JSON value the summary lists.
#pragma once

#include <string>

#include "foundation/json/value.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_live_capture {

using kernel_live_capture::LiveRoutingObservation;

// The 22 written fields in their table order, without white space; texts with
// '"' and '\' escaped, controls as \b \t \n \f \r or \u00xx, every other byte
// as it is. Its length in bytes is the row's retained size.
std::string observation_compact_text(const LiveRoutingObservation& row);

// The same 22 fields as a JSON object (its keys kept in byte order).
json::Value observation_to_value(const LiveRoutingObservation& row);

}  // namespace pyrrox::diagnostic_live_capture
