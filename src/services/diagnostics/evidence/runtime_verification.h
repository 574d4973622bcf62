// A listener runtime verification as a report may show it: its status words,
// reachability booleans and budgets, never the text of an unlisted reason.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

// Null stays null; any other non-object is the unsupported-collection marker;
// an object gives exactly 13 keys (`status`, `ownerObservation`,
// `managedProcessStable`, `socksTcpReachable`, `httpTcpReachable`,
// `socksProtocolReady`, `httpProtocolReady`, `elapsedMs`, `budgetMs`,
// `reason`, `reasonPresent`, `socksFailureClass`, `httpFailureClass`).
json::Value normalize_runtime_verification(const json::Value& value);

}  // namespace pyrrox::diagnostic_evidence
