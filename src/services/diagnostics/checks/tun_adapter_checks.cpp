/*
 * Judges the app's own TUN adapter in the after-connect snapshot, first for being up and then for
 * its MTU. Both checks work from the shared takeover inputs, pick a status from an ordered chain
 * of cases, and attach the raw evidence with a reason and a confidence. Missing evidence leads to
 * Limited or Skipped, so that Fail and Warn are kept for observations that contradict the runtime
 * or the configuration.
 */
#include "services/diagnostics/checks/tun_adapter_checks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_evaluation::first_positive_integer_field;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::first_string_field;

namespace {

// An observed MTU equal to this says nothing concrete about the adapter, so a differing configured
// value is then not reported as a mismatch.
constexpr std::uint64_t kGenericVirtualAdapterMtu = 65535;

// The static null gives the function something lasting to refer to when the member is absent;
// otherwise the result borrows from `after`.
const json::Value& tun_adapters_of(const json::Value& after) {
    static const json::Value none;
    const json::Value* member = diagnostic_lookups::find_member(after, "tunAdapters");
    return member == nullptr ? none : *member;
}

// Name and status must both fit on the same adapter: an app adapter that is down beside another
// adapter that is up does not count. The status ignores ASCII case, so "Up" and "UP" both match.
bool app_tun_observed_up(const json::Value& after) {
    for (const json::Value& adapter : diagnostic_model::json_items(tun_adapters_of(after))) {
        auto name = first_string_field(adapter, {"Name", "name"});
        auto status = first_string_field(adapter, {"Status", "status"});
        if (name && diagnostic_evaluation::is_app_tun_name(*name) && status && text::equals_ascii_ci(*status, "up")) {
            return true;
        }
    }
    return false;
}

// Returns a copy of the first inbound tagged "tun-in" in any ASCII case. Entries without a text
// tag are passed over, and a missing `inbounds` list gives no value.
std::optional<json::Value> tun_inbound(const json::Value& summary) {
    const json::Value* inbounds = diagnostic_lookups::find_member(summary, "inbounds");
    if (inbounds == nullptr) return std::nullopt;
    for (const json::Value& inbound : diagnostic_model::json_items(*inbounds)) {
        auto tag = first_string_field(inbound, {"tag", "Tag"});
        if (tag && text::equals_ascii_ci(*tag, "tun-in")) return inbound;
    }
    return std::nullopt;
}

}  // namespace

// The cases are tried in order: proxy mode, adapter up, unreliable snapshot, connected without an
// adapter. What matches none of them is a runtime that is not connected, which keeps the initial
// Skipped status.
DiagnosticCheckResult check_tun_adapter_after_connect(const TakeoverInputs& shared) {
    const json::Value& after = shared.after();
    // Two independent witnesses, either of which is enough: the adapter list, or a takeover wait
    // that ended as "matched". An absent wait status equals no text and so adds nothing.
    const bool observed = app_tun_observed_up(after) || shared.wait_status == "matched";
    const bool tun_up = shared.runtime_connected && observed;
    // A snapshot with errors or without IPv4 default routes is too weak to prove the adapter
    // absent. It matters only while connected, since otherwise the check is skipped.
    const bool unreliable = shared.runtime_connected && (diagnostic_evaluation::snapshot_has_errors(after) ||
                                                         diagnostic_evaluation::lacks_ipv4_default_routes(after));
    const bool proxy_mode = shared.proxy_mode;

    DiagnosticStatus status = DiagnosticStatus::Skipped;
    std::string message = "Runtime is not connected; TUN adapter check skipped";
    // Only the message changes; the status stays Skipped even if an adapter happens to be up.
    if (proxy_mode) {
        message = "Pyrrox TUN adapter is only required in TUN mode";
    } else if (tun_up) {
        status = DiagnosticStatus::Pass;
        message = "Pyrrox TUN adapter is up after connection";
    } else if (unreliable) {
        status = DiagnosticStatus::Limited;
        message = "Native route snapshot did not expose a reliable TUN adapter view after connection";
    } else if (shared.runtime_connected) {
        // Reached only when connected, with neither witness and with a snapshot good enough to
        // trust its silence.
        status = DiagnosticStatus::Fail;
        message = "Runtime says connected, but Pyrrox TUN adapter is not up";
    }

    json::Value details = json::Value::object();
    details["tunAdapters"] = copy_member(after, "tunAdapters");
    details["snapshotWarnings"] = to_array(shared.after_warnings);
    details["commandErrors"] = to_array(shared.after_command_errors);
    details["systemTakeoverWait"] = shared.input.system_takeover_wait;
    // Proxy mode is named first because it explains the skip; a runtime that is not connected
    // falls through to "functional".
    const char* reason = proxy_mode                            ? "environment"
                         : status == DiagnosticStatus::Limited ? "observability"
                                                               : "functional";
    const char* confidence = !proxy_mode && unreliable ? "medium" : "high";
    return DiagnosticCheckResult::make(
        "tun-adapter-after-connect", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), reason, confidence, "nativeWindowsApi"));
}

// Compares one configured MTU with one observed MTU and lists the physical ones beside them. Warn
// needs both values, a difference between them and a concrete observed value; Pass needs equality
// and at least one physical MTU; everything else is Limited, or Skipped when there is nothing to
// compare and no connection.
DiagnosticCheckResult check_tun_mtu_observation(const TakeoverInputs& shared) {
    const json::Value& after = shared.after();
    const auto inbound = tun_inbound(shared.input.sing_box_config_summary_after);
    std::optional<std::uint64_t> explicit_mtu, default_mtu;
    if (inbound) {
        explicit_mtu = first_positive_integer_field(*inbound, {"tunMtu", "mtu", "Mtu"});
        default_mtu = first_positive_integer_field(*inbound, {"defaultTunMtu"});
    }
    // An explicit value beats the default: `mtu` 1400 with `defaultTunMtu` 9000 gives 1400 and the
    // source "explicit", while the default alone gives 9000 and "default".
    const std::optional<std::uint64_t> configured = explicit_mtu ? explicit_mtu : default_mtu;
    const char* configured_source = explicit_mtu ? "explicit" : default_mtu ? "default" : "missing";

    json::Value app_adapters = json::Value::array();
    json::Value app_mtus = json::Value::array();
    std::optional<std::uint64_t> observed;
    for (const json::Value& adapter : diagnostic_model::json_items(tun_adapters_of(after))) {
        if (!diagnostic_evaluation::is_app_tun_adapter(adapter)) continue;
        app_adapters.push_back(adapter);
        if (auto mtu = first_positive_integer_field(adapter, {"mtu", "Mtu"})) {
            app_mtus.push_back(*mtu);
            // The first app adapter with a usable MTU supplies the compared value; later ones only
            // join the list. Adapters reporting 1500 and then 9000 are compared as 1500.
            if (!observed) observed = mtu;
        }
    }
    // False when nothing was observed, because an empty optional does not equal a number.
    const bool generic_report = observed == kGenericVirtualAdapterMtu;

    json::Value physical_entries = json::Value::array();
    json::Value physical_mtus = json::Value::array();
    bool physical_differs = false;
    // Runs after the app adapters because `observed` must be settled before physical values can be
    // compared with it.
    for (const json::Value* adapter : diagnostic_evaluation::active_physical_adapter_entries(after)) {
        const auto mtu = first_positive_integer_field(*adapter, {"mtu", "Mtu"});
        json::Value entry = json::Value::object();
        entry["interfaceIndex"] = json::or_null(
            diagnostic_model::read_unsigned_field(*adapter, {"interfaceIndex", "InterfaceIndex", "ifIndex"}));
        entry["interfaceAlias"] =
            json::or_null(first_string_field(*adapter, {"interfaceAlias", "InterfaceAlias", "name", "Name"}));
        entry["mtu"] = json::or_null(mtu);
        physical_entries.push_back(std::move(entry));
        // An adapter without an MTU still gets its entry, with a null `mtu`, but does not count as
        // physical evidence for a pass.
        if (mtu) {
            physical_mtus.push_back(*mtu);
            // Reported in the details only; a physical MTU of 1500 beside a TUN MTU of 9000 is no
            // reason to warn.
            if (observed && *mtu != *observed) physical_differs = true;
        }
    }
    // Read before the list is moved into the details further down.
    const bool has_physical = !physical_mtus.empty();
    const bool both_present = configured && observed;
    const bool matches = both_present && *configured == *observed;
    // With 9000 configured, an observed 1500 is actionable and gives Warn, while an observed 65535
    // is not and stays Limited.
    const bool actionable = both_present && *configured != *observed && !generic_report;

    // Limited is the fallback, so equal MTUs without any physical MTU, such as 9000 and 9000, do
    // not pass.
    DiagnosticStatus status = DiagnosticStatus::Limited;
    if (!observed && !configured && !shared.runtime_connected) {
        status = DiagnosticStatus::Skipped;
    } else if (actionable) {
        status = DiagnosticStatus::Warn;
    } else if (matches && has_physical) {
        status = DiagnosticStatus::Pass;
    }

    std::string message =
        "MTU evidence is incomplete; configuration, Pyrrox TUN, or active physical adapter MTU could not be fully "
        "observed";
    // This chain has one case more than the status chain, so that a generic report is explained
    // instead of being called incomplete evidence.
    if (status == DiagnosticStatus::Skipped) {
        message = "Runtime is not connected and no configured or observed Pyrrox TUN MTU was available";
    } else if (actionable) {
        message = "Configured Kernel TUN MTU does not match the observed Pyrrox TUN adapter MTU";
    } else if (generic_report) {
        message =
            "Windows reported a generic virtual-adapter MTU; configured Kernel TUN MTU cannot be validated against "
            "that value";
    } else if (matches && has_physical) {
        message =
            "Configured Kernel TUN MTU matches the observed Pyrrox TUN adapter; physical adapter MTU is reported "
            "separately";
    }

    json::Value error_class = nullptr;
    if (actionable) {
        // The mismatch class comes first; a null class remains only when every value was present,
        // concrete and equal.
        error_class = "tun_mtu_mismatch";
    } else if (!observed || !configured || generic_report || !has_physical) {
        error_class = "observability_limited";
    }

    json::Value details = json::Value::object();
    details["configuredTunMtu"] = json::or_null(configured);
    details["defaultTunMtu"] = json::or_null(default_mtu);
    details["configuredTunMtuSource"] = configured_source;
    details["effectiveConfiguredTunMtu"] = json::or_null(configured);
    details["actualPyrroxTunMtu"] = json::or_null(observed);
    details["actualPyrroxTunMtuValues"] = std::move(app_mtus);
    details["actualPyrroxTunMtuIsPlatformReported"] = generic_report;
    details["actualPyrroxTunMtuSemantics"] = generic_report ? "generic_virtual_adapter_report"
                                             : observed     ? "concrete_adapter_report"
                                                            : "not_observed";
    details["pyrroxTunAdapters"] = std::move(app_adapters);
    details["activePhysicalAdapterMtus"] = std::move(physical_entries);
    details["activePhysicalMtuValues"] = std::move(physical_mtus);
    // Null means that one side was missing, which readers must keep apart from false, a real
    // difference.
    details["configTunMtuMatchesActual"] = both_present ? json::Value(matches) : json::Value(nullptr);
    details["configTunMtuMismatchActionable"] = actionable;
    details["physicalMtuDiffersFromTun"] = physical_differs;
    details["pathMtuMeasured"] = false;
    details["pathMtuStatus"] = "not_measured";
    details["expectedDefaultMtu"] = 9000;
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "tun-mtu-observation";
    details["note"] =
        "Kernel configuration MTU, Windows virtual-adapter MTU, physical adapter MTU, and path MTU are separate "
        "observations. A generic 65535 virtual-adapter report is not a direct configuration mismatch; Path MTU was "
        "not actively measured.";
    const char* reason = actionable                            ? "functional"
                         : status == DiagnosticStatus::Limited ? "observability"
                                                               : "environment";
    return DiagnosticCheckResult::make("tun-mtu-observation", status, std::move(message),
                                       diagnostic_model::annotate_check_details(
                                           std::move(details), reason, both_present && has_physical ? "high" : "medium",
                                           "xrayConfig+nativeWindowsApi"));
}

}  // namespace pyrrox::diagnostic_checks
