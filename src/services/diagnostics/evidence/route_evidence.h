// The two kinds of route evidence as a report may show them: the legacy route
// preservation (what recovery found of host routes earlier builds left and
// keeps instead of deleting) and the route state summary (what the route
// ownership journal holds). Fixed shapes of listed words, bounded numbers,
// booleans and presence flags: no address, interface name, next hop or error
// text survives, every key not listed is dropped. Pure; the input is left as
// it was.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

// Null for null, the unsupported-collection marker for any other non-object;
// for an object the 9 keys (`checked`, `historical`, `usedForRecoveryGate`,
// `configurationModified`, `ownership`, `classification`, `recordCount`,
// `collectionErrorPresent`, `entries`), each entry of `entries` 8 keys.
json::Value normalize_legacy_preservation(const json::Value& value);

// Always the 18-key summary; a value that is not an object gives every field
// its empty result (false, or null).
json::Value normalize_route_state_summary(const json::Value& value);

}  // namespace pyrrox::diagnostic_evidence
