#include "commands/program_routing/program_routing_arguments.h"

namespace pyrrox::commands::program_routing {

const json::RecordSchema<SaveRequest>& SaveRequest::schema() {
    using S = SaveRequest;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>(
        "SaveRequest", {
                           field<&S::operation_id, kind::Text>("operationId", Absence::Required),
                           field<&S::editor_session_id, kind::Text>("editorSessionId", Absence::Required),
                           field<&S::local_revision, kind::U64>("localRevision", Absence::Required),
                           field<&S::expected_saved_revision, kind::U64>("expectedSavedRevision", Absence::Required),
                           field<&S::settings, kind::Record<ProgramRoutingSettings>>("settings", Absence::Required),
                           field<&S::freeze_for_apply, kind::Bool>("freezeForApply", Absence::Default),
                       });
    return s;
}

}  // namespace pyrrox::commands::program_routing
