// The one normaliser of what goes into a diagnostic report. A value of any
// shape (a system or residue snapshot, a check's details, a recovery record,
// an evidence object) becomes a new value of the same outline in which:
// - the evidence kinds (legacy route preservation, TUN alias observation,
//   runtime verification) are their fixed shapes, in either mode;
// - with the debug mode off, the observation collections (processes, ports,
//   TCP endpoints, adapters, routes, local networks, DNS server lists, the
//   route state) are reduced row by row;
// - the node list is reduced entry by entry, in either mode;
// - every other string passes `redact_diagnostic_value` under its own key
//   (array elements under the array's key), every other key and value keeps
//   its place.
// Keys select their rule after ASCII lower-casing, compared exactly. The
// input is never changed; nothing fails or throws, whatever the value's kind,
// size or depth.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

// How many levels of arrays and objects a result keeps below the value given
// (the JSON reader's own nesting allowance): an array or object that would
// stand deeper becomes the unsupported-collection marker, so no result nests
// more than one level beyond it and the walk never goes deeper than that.
inline constexpr int kNormalizerNestingAllowance = 128;

// `key` is the key the value stands under as written (empty for a whole
// record); `debug` the run's debug-redaction mode. Callers handing a whole
// record pass the empty key and the mode off.
json::Value normalize_diagnostic_value(const json::Value& value, std::string_view key, bool debug);

// A whole record with the mode off: what services below this family hand
// their evidence through (the cache clear's evidence, installed at the GUI's
// start).
json::Value normalize_diagnostic_record(const json::Value& record);

}  // namespace pyrrox::diagnostic_evidence
