// References into a JSON value, for reading its lists without copying them.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

using ValueRefs = std::vector<const json::Value*>;

// The elements of the array at `key` of an object, or the single object at
// that key; empty otherwise. The references must not outlive `value`.
ValueRefs collect_json_item_refs(const json::Value& value, std::string_view key);

// A JSON array of deep copies of the referenced values, in order.
json::Value copy_value_refs_to_array(const ValueRefs& refs);

}  // namespace pyrrox::diagnostic_assembly
