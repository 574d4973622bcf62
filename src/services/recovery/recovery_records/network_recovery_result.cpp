#include "services/recovery/recovery_records/network_recovery_result.h"

#include "services/network/system_route/route_journal_rules.h"

namespace pyrrox::recovery_records {
namespace {

using runtime_state::RuntimeStatus;
using Warnings = json::kind::List<json::kind::Record<recovery_records::RecoveryWarning>>;

// The runtime status under its debug name, and back from the same names.
struct StatusDebugName {
    using type = RuntimeStatus;
    static json::Read<type> from_name(const std::string& name) {
        for (std::size_t i = 0; i <= static_cast<std::size_t>(RuntimeStatus::Error); ++i) {
            if (runtime_state::message_text(static_cast<RuntimeStatus>(i)) == name) return static_cast<RuntimeStatus>(i);
        }
        return json::read_failure("unknown runtime status `" + name + "`");
    }
    static json::Read<type> from_value(const json::Value& v) {
        auto name = json::kind::Text::from_value(v);
        if (!name) return std::move(name).failure();
        return from_name(*name);
    }
    static json::Read<type> read(json::TextReader& r) {
        auto name = json::kind::Text::read(r);
        if (!name) return std::move(name).failure();
        auto status = from_name(*name);
        if (!status) return r.fix_position(std::move(status).failure());
        return status;
    }
    static void write(json::Writer& w, type v) { w.string(runtime_state::message_text(v)); }
    static json::Read<json::Value> to_value(type v) { return json::Value(std::string(runtime_state::message_text(v))); }
};

template <class T>
Result<T> settled(json::Read<T> read) {
    if (!read) return read.failure().to_error();
    return std::move(read).value();
}

}  // namespace

const json::RecordSchema<RecoveryRuntimeSummary>& RecoveryRuntimeSummary::schema() {
    using S = RecoveryRuntimeSummary;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("RecoveryRuntimeSummary", {
        field<&S::desired_running, kind::Bool>("desiredRunning", R),
        field<&S::intent_revision, kind::U64>("intentRevision", R),
        field<&S::applied_intent_revision, kind::U64>("appliedIntentRevision", R),
        field<&S::runtime_status, StatusDebugName>("runtimeStatus", R),
        field<&S::session_active, kind::Bool>("sessionActive", R),
        field<&S::routes_applied, kind::Bool>("routesApplied", R),
        field<&S::wfp_enabled, kind::Bool>("wfpEnabled", R),
    });
    return s;
}

RecoveryRuntimeSummary RecoveryRuntimeSummary::of(const runtime_state::PersistedRuntimeState& state) {
    RecoveryRuntimeSummary s;
    s.desired_running = state.desired_running;
    s.intent_revision = state.intent_revision;
    s.applied_intent_revision = state.applied_intent_revision;
    s.runtime_status = state.runtime_status;
    s.session_active = state.session_active;
    s.routes_applied = state.enforcement_state.routes_applied;
    s.wfp_enabled = state.enforcement_state.wfp_enabled;
    return s;
}

const json::RecordSchema<RecoveryRoutes>& RecoveryRoutes::schema() {
    using S = RecoveryRoutes;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("RecoveryRoutes", {
        field<&S::journal_present, kind::Bool>("journalPresent", R),
        field<&S::clear_attempted, kind::Bool>("clearAttempted", R),
        field<&S::result, kind::Optional<kind::Record<system_route::RouteClearResult>>>("result", R),
    });
    return s;
}

Result<std::string> NetworkRecoveryResult::serialize() const {
    auto wfp_value = wfp.to_value();
    if (!wfp_value) return wfp_value.failure();
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("action");
    json::kind::Enum<NetworkRecoveryAction>::write(w, action);
    w.key("success");
    w.boolean(success);
    w.key("routes");
    json::write_record(w, routes);
    w.key("wfp");
    w.value(*wfp_value);
    w.key("runtime");
    json::write_record(w, runtime);
    w.key("message");
    w.string(message);
    w.key("warnings");
    Warnings::write(w, warnings);
    if (verification) {
        w.key("verification");
        w.value(*verification);
    }
    w.end_object();
    return w.take();
}

Result<json::Value> NetworkRecoveryResult::to_value() const {
    auto routes_value = settled(json::record_to_value(routes));
    if (!routes_value) return routes_value.failure();
    auto wfp_value = wfp.to_value();
    if (!wfp_value) return wfp_value.failure();
    auto runtime_value = settled(json::record_to_value(runtime));
    if (!runtime_value) return runtime_value.failure();
    auto warnings_value = settled(Warnings::to_value(warnings));
    if (!warnings_value) return warnings_value.failure();
    json::Value out = json::Value::object();
    out["action"] = std::string(json::enum_name(action));
    out["success"] = success;
    out["routes"] = std::move(routes_value).value();
    out["wfp"] = std::move(wfp_value).value();
    out["runtime"] = std::move(runtime_value).value();
    out["message"] = message;
    out["warnings"] = std::move(warnings_value).value();
    if (verification) out["verification"] = *verification;
    return out;
}

NetworkRecoveryResult build_network_recovery_result(NetworkRecoveryAction action, bool success,
                                                    std::optional<system_route::RouteClearResult> routes,
                                                    WfpPolicyObservation wfp,
                                                    const runtime_state::PersistedRuntimeState& state,
                                                    std::string message) {
    NetworkRecoveryResult r;
    r.action = action;
    r.success = success;
    r.routes.journal_present = system_route::route_state_file_exists();
    r.routes.clear_attempted = routes.has_value();
    r.routes.result = std::move(routes);
    r.wfp = std::move(wfp);
    r.runtime = RecoveryRuntimeSummary::of(state);
    r.message = std::move(message);
    return r;
}

NetworkRecoveryResult build_failed_network_recovery_result(NetworkRecoveryAction action,
                                                           std::optional<system_route::RouteClearResult> routes,
                                                           WfpPolicyObservation wfp,
                                                           const runtime_state::PersistedRuntimeState& state,
                                                           std::string message) {
    return build_network_recovery_result(action, false, std::move(routes), std::move(wfp), state, std::move(message));
}

}  // namespace pyrrox::recovery_records
