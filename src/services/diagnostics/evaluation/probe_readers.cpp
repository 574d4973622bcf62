#include "services/diagnostics/evaluation/probe_readers.h"

#include <string>
#include <string_view>

#include "foundation/json/writer.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

std::optional<bool> any_probe_target_reachable(const json::Value& probe) {
    const auto targets = items_at(probe, "targets");
    if (targets.empty()) return std::nullopt;
    for (const json::Value& target : targets) {
        if (diagnostic_lookups::member_is_true(target, "reachable")) return true;
    }
    return false;
}

bool is_dns_resolution_error(const json::Value& value) {
    const std::string folded = text::ascii_lower(json::to_compact(value));
    for (std::string_view term : {"dns error", "os error 11004", "os error 11001"}) {
        if (folded.find(term) != std::string::npos) return true;
    }
    return false;
}

}  // namespace pyrrox::diagnostic_evaluation
