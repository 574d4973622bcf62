// The annotation of a check's evidence: why the check matters
// (`reasonCategory`: "functional", "runtime", "environment", "observability",
// "performance" or "network"), how sure its verdict is (`confidence`: "high",
// "medium" or "low") and what it rests on (`evidenceSource`, camelCase names
// joined with "+"). The builders choose the words; nothing here checks them.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_model {

// `details` with the three keys set as texts (an existing one replaced); a
// details value that is not an object goes under `value` of a new object.
json::Value annotate_check_details(json::Value details, std::string_view reason_category, std::string_view confidence,
                                   std::string_view evidence_source);

}  // namespace pyrrox::diagnostic_model
