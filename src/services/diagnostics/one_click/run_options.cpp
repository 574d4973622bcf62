/*
 * Ties the run options' members to their JSON keys in one schema, built on the first call and
 * shared by later ones.
 */
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::one_click {

const json::RecordSchema<DiagnosticRunOptions>& DiagnosticRunOptions::schema() {
    using S = DiagnosticRunOptions;
    using json::field;
    namespace kind = json::kind;
    constexpr auto kDefault = json::Absence::Default;
    // The array form goes by position, so moving or inserting a row changes what an existing array
    // means. The schema is allocated once and never freed, so the reference stays valid through
    // static destruction.
    static const auto& s = *new json::RecordSchema<S>(
        "DiagnosticRunOptions",
        {
            field<&S::scope, kind::Enum<DiagnosticScope>>("scope", kDefault),
            field<&S::redaction, kind::Enum<DiagnosticRedaction>>("redaction", kDefault),
            field<&S::allow_temporary_connection, kind::Bool>("allowTemporaryConnection", kDefault),
            field<&S::timeout_seconds, kind::U64>("timeoutSeconds", kDefault),
            field<&S::media_ab_test, kind::Bool>("mediaAbTest", kDefault),
            field<&S::target_node_name, kind::OptText>("targetNodeName", kDefault),
        });
    return s;
}

}  // namespace pyrrox::one_click
