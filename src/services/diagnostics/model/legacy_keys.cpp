/*
 * Walks a fixed table of current and legacy names and edits the document in place with one lookup
 * per legacy name, so a second pass finds nothing to move.
 */
#include "services/diagnostics/model/legacy_keys.h"

#include <array>
#include <string_view>
#include <utility>

namespace pyrrox::diagnostic_model {
namespace {

struct LegacyGroup {
    std::string_view current;
    std::array<std::string_view, 2> legacy;
};

constexpr std::array<LegacyGroup, 2> kLegacyGroups{{
    {"singBoxConfigSummaryAfter", {"kernelConfigSummaryAfter", "xrayConfigSummaryAfter"}},
    {"singBoxDiagnosticLogs", {"kernelDiagnosticLogs", "xrayDiagnosticLogs"}},
}};

}  // namespace

void fold_legacy_runner_input_keys(json::Value& document) {
    if (!document.is_object()) return;
    for (const LegacyGroup& group : kLegacyGroups) {
        for (std::string_view name : group.legacy) {
            auto found = document.find(name);
            if (found == document.end()) continue;
            // Taken before the erase, which ends the life of the element `found` points to.
            json::Value value = std::move(*found);
            document.erase(found);
            // Tested again for each legacy name: kernel 1 and xray 2 leave 1.
            if (!document.contains(group.current)) document[std::string(group.current)] = std::move(value);
        }
    }
}

}  // namespace pyrrox::diagnostic_model
