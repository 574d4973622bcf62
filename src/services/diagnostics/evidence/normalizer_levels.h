// Inside the normaliser: the value walk and the node list at a given nesting
// level, so that the bound holds across the two calling each other (a node's
// `allows` is walked, and a walked `nodes` list reduced). Level 1 is the value
// a caller hands in; not for other callers.
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/evidence/row_normalizers.h"
#include "services/diagnostics/evidence/value_normalizer.h"

namespace pyrrox::diagnostic_evidence::levels {

// The most levels of arrays and objects a result may stand on.
inline constexpr int kResultLevels = kNormalizerNestingAllowance + 1;

// Whether `value`'s arrays and objects nest at most `levels` deep (a scalar
// nests 0 deep); without recursion, stopping at the first path deeper than that.
bool nests_within(const json::Value& value, int levels);

// The value normalised as the result's part at `level`.
json::Value normalize_at(const json::Value& value, std::string_view key, bool debug, int level);

// The node rows as the result's part at `level` (the array's own level).
json::Value node_rows_at(Elements elements, bool debug, int level);

}  // namespace pyrrox::diagnostic_evidence::levels
