// What the page sends to save its program rules: one save request, read by the
// same key-table readers as the rules themselves (object form by exact key,
// unknown keys skipped; array form of 5 or 6 values in declared order). The
// readers check shape and type only; what the values mean is checked by the
// save itself.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/record.h"
#include "services/program_routing/rules/program_rules.h"

namespace pyrrox::commands::program_routing {

using pyrrox::program_routing::ProgramRoutingSettings;

struct SaveRequest : pyrrox::json::RecordForms<SaveRequest> {
    std::string operation_id;
    std::string editor_session_id;
    std::uint64_t local_revision = 0;
    std::uint64_t expected_saved_revision = 0;
    ProgramRoutingSettings settings;
    bool freeze_for_apply = false;

    bool operator==(const SaveRequest&) const = default;
    static const pyrrox::json::RecordSchema<SaveRequest>& schema();
};

}  // namespace pyrrox::commands::program_routing
