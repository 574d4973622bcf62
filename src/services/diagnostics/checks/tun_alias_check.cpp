/*
 * Decides whether the requested TUN alias left effective configuration behind, using the
 * `tunAliasObservation` of the final residue snapshot. The observation is first read into
 * optionals that keep unknown apart from false, then screened for gaps and contradictions, and
 * only then judged by its association status. Whatever does not fit a known row ends as Limited,
 * so a pass always rests on stated evidence. The before and after observations are copied into the
 * details without affecting the verdict.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/diagnostics/checks/recovery_checks.h"
#include "services/diagnostics/checks/recovery_predicates.h"
#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/runtime_connection.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr const char* kIncomplete =
    "Requested TUN alias association or configuration observation is incomplete; candidate adapters are not "
    "substituted";
constexpr const char* kPreserved =
    "The requested inactive TUN has no effective DNS, gateway or hazardous route; existing configuration was safely "
    "preserved without claiming it is inert";
constexpr const char* kInert = "The requested TUN was associated by native identity and its configuration is inert";

// True, false, or unknown for a member absent or of another kind.
std::optional<bool> optional_bool(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// A blank error text counts as no error, as does a member that is absent.
bool has_nonempty_text(const json::Value& object, std::string_view key) {
    const std::string* text = string_member(object, key);
    return text != nullptr && !text->empty();
}

// The two references borrow from the snapshot, so this value must not outlive it. The optional
// flags are compared with `== true` or `== false` below, and an unknown flag satisfies neither.
struct AliasObservation {
    const json::Value& value;
    std::optional<std::string> status;
    std::optional<bool> recovery_inert, alias_exists, alias_active;
    bool configuration_present = false;  // even when null or no object
    const json::Value& configuration;

    bool configuration_object() const { return configuration.is_object(); }
};

// An absent `configuration` and a null one both read as null through `member_ref`; the separate
// presence flag is what tells them apart.
AliasObservation read_observation(const json::Value& observation) {
    const json::Value* status = find_member(observation, "associationStatus");
    return AliasObservation{
        .value = observation,
        .status = status != nullptr && status->is_string() ? std::optional(status->get<std::string>()) : std::nullopt,
        .recovery_inert = optional_bool(observation, "recoveryInert"),
        .alias_exists = optional_bool(observation, "aliasExists"),
        .alias_active = optional_bool(observation, "aliasActive"),
        .configuration_present = find_member(observation, "configuration") != nullptr,
        .configuration = member_ref(observation, "configuration"),
    };
}

// Screens out observations that cannot support a verdict: one that is no object, is limited,
// reports an error, or disagrees with its own configuration.
bool is_incomplete(const AliasObservation& seen) {
    if (!seen.value.is_object()) return true;
    const std::optional<bool> limited = optional_bool(seen.value, "observationLimited");
    // True and unknown both count as limited; the observation has to state false outright.
    if (limited != false) return true;
    if (has_nonempty_text(seen.value, "observationError")) return true;
    // Without a configuration object there is nothing to cross-check, and the verdict functions
    // decide what its absence means.
    if (!seen.configuration_object()) return false;
    const json::Value& configuration = seen.configuration;
    // Both places must agree on inertness, unknown included: true against a missing flag is a
    // contradiction, while two missing flags are equal. The next condition refuses a configuration
    // that claims to be preserved when the predicate does not confirm it.
    return seen.recovery_inert != optional_bool(configuration, "recoveryInert") ||
           (diagnostic_lookups::member_is_true(configuration, "recoveryInactivePreserved") &&
            !is_inactive_tun_safely_preserved(configuration)) ||
           has_nonempty_text(configuration, "recoveryObservationError") ||
           has_nonempty_text(configuration, "identityObservationError");
}

struct AliasVerdict {
    DiagnosticStatus status;
    const char* message;
};

constexpr AliasVerdict kIncompleteOutcome{DiagnosticStatus::Limited, kIncomplete};

// The pass rows shared by "inactive" and "matched": a known inertness and a
// configuration object, preserved or inert; else an unknown inertness that was
// preserved.
std::optional<AliasVerdict> pass_verdict(const AliasObservation& seen, bool preserved) {
    // A known false inertness still passes when the configuration is preserved, and the message
    // then says preserved rather than inert.
    if (seen.recovery_inert && seen.configuration_object() && (preserved || *seen.recovery_inert)) {
        return AliasVerdict{DiagnosticStatus::Pass, preserved ? kPreserved : kInert};
    }
    return std::nullopt;
}

// Requires an alias known to exist and known not to be active, with a configuration member
// present; an unknown flag on any of these gives Limited.
AliasVerdict inactive_verdict(const AliasObservation& seen) {
    if (!(seen.configuration_present && seen.alias_active == false && seen.alias_exists == true)) {
        return kIncompleteOutcome;
    }
    const bool preserved = seen.configuration_object() && is_inactive_tun_safely_preserved(seen.configuration);
    if (auto pass = pass_verdict(seen, preserved)) return *pass;
    // Since `preserved` already implies a configuration object, this row serves the case where
    // inertness is unknown.
    if ((!seen.recovery_inert || !seen.configuration_object()) && preserved) {
        return {DiagnosticStatus::Pass, kPreserved};
    }
    // A known false inertness without preservation lands here as Limited; unlike the matched case,
    // it does not lead to a warning.
    return kIncompleteOutcome;
}

// Passes on the shared rows first, then separates remaining configuration by whether a session is
// still running.
AliasVerdict matched_verdict(const AliasObservation& seen, const json::Value& final_runtime) {
    const std::optional<std::uint64_t> matched = diagnostic_model::read_unsigned_field(seen.value, {"matchedAdapterCount"});
    // Exactly one adapter must match: a count of 0, 2 or an unreadable one cannot tie the
    // configuration to the requested TUN.
    if (!(matched == std::uint64_t{1} && seen.alias_exists == true && seen.configuration_present)) {
        return kIncompleteOutcome;
    }
    // Activity is tested here because a matched alias may be active, whereas the inactive case has
    // already ruled that out.
    const bool preserved = seen.alias_active == false && seen.configuration_object() &&
                           is_inactive_tun_safely_preserved(seen.configuration);
    if (auto pass = pass_verdict(seen, preserved)) return *pass;
    if (!seen.recovery_inert && preserved) return {DiagnosticStatus::Pass, kPreserved};
    // Configuration known not to be inert and not preserved. It is expected while a client session
    // runs, so the final runtime is asked before warning.
    if (seen.recovery_inert == false && seen.configuration_object()) {
        if (diagnostic_lookups::is_runtime_connected(final_runtime)) {
            return {DiagnosticStatus::Skipped,
                    "The associated TUN has effective configuration while a client session is active; no cleanup is "
                    "inferred"};
        }
        return {DiagnosticStatus::Warn,
                "The requested TUN was associated by native identity but effective configuration remains"};
    }
    return kIncompleteOutcome;
}

AliasVerdict alias_verdict(const AliasObservation& seen, const json::Value& final_runtime) {
    // The screening precedes the status, so even "confirmed-absent" is not believed from a limited
    // or failed observation.
    if (is_incomplete(seen) || !seen.status) return kIncompleteOutcome;
    const std::string& status = *seen.status;
    if (status == "confirmed-absent") {
        // Both flags must be known false; a status of absence with either flag unknown or true
        // stays Limited.
        if (seen.alias_exists == false && seen.alias_active == false) {
            return {DiagnosticStatus::Pass, "Native alias lookup confirmed that the requested TUN is absent"};
        }
        return kIncompleteOutcome;
    }
    if (status == "inactive") return inactive_verdict(seen);
    if (status == "matched") return matched_verdict(seen, final_runtime);
    // An unrecognised status word is treated as incomplete evidence, not as an error.
    return kIncompleteOutcome;
}

// Wraps the observation under its own key, with null when the snapshot has none, so all three
// stages have the same shape in the details.
json::Value observation_copy(const json::Value& residue) {
    return json::Value{{"tunAliasObservation", copy_member(residue, "tunAliasObservation")}};
}

}  // namespace

DiagnosticCheckResult check_tun_alias_association(const RecoveryFacts& facts) {
    const json::Value& residue = facts.input.residue_snapshot_final;
    // `seen` borrows from the final snapshot inside `facts.input`, which stays alive throughout
    // this call.
    const AliasObservation seen = read_observation(member_ref(residue, "tunAliasObservation"));
    const AliasVerdict verdict = alias_verdict(seen, facts.input.final_runtime);
    json::Value details = json::Value::object();
    details["before"] = observation_copy(facts.input.residue_snapshot_before);
    details["after"] = observation_copy(facts.input.residue_snapshot_after);
    details["final"] = observation_copy(residue);
    return DiagnosticCheckResult::make("tun-alias-association", verdict.status, verdict.message, std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
