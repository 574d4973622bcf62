/*
 * Builds the list of up virtual adapters other than the app's own from the after snapshot, asks
 * the shared evaluation helpers what competition they cause, and folds the answer into one check
 * result. The collected list feeds two questions: what competition was seen, and whether the
 * observation was complete. Seen competition outranks an incomplete observation, and only when
 * neither holds does the check pass. No state is kept between calls; the lists end up inside the
 * result's details.
 */
#include "services/diagnostics/checks/virtual_adapter_conflict.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/virtual_competition.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::first_string_field;

namespace {

// Entries must be lower case, since they are searched for in folded text. "tun" matches inside
// longer words too, so an adapter named "Tunnel 1" looks virtual.
constexpr std::array<std::string_view, 4> kVirtualNameWords{"wintun", "tun", "tap", "vpn"};
// Neither "tun" nor a bare "tap" is listed here. "TAP-Windows Adapter V9" folds to "tap-windows
// adapter v9" and matches through "tap-windows".
constexpr std::array<std::string_view, 6> kVirtualDescriptionWords{"wintun",      "wireguard", "openvpn",
                                                                   "tap-windows", "virtual",   "vpn"};

// Plain substring search with no word boundaries. Empty text matches nothing, because none of the
// listed words is empty.
template <std::size_t N>
bool contains_any(const std::string& folded, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (folded.find(word) != std::string::npos) return true;
    }
    return false;
}

// A missing name or description is read as empty text and so matches no word; either field alone
// can still make the entry look virtual.
bool is_other_up_virtual_tun_entry(const json::Value& adapter) {
    const std::string name = first_string_field(adapter, {"Name", "name"}).value_or("");
    const std::string description =
        first_string_field(adapter, {"InterfaceDescription", "interfaceDescription"}).value_or("");
    const bool looks_virtual = contains_any(text::ascii_lower(name), kVirtualNameWords) ||
                               contains_any(text::ascii_lower(description), kVirtualDescriptionWords);
    // An entry without a status counts as not up and is left out, whatever its name says.
    const auto status = first_string_field(adapter, {"Status", "status"});
    const bool up = status && text::equals_ascii_ci(*status, "up");
    return looks_virtual && up && !diagnostic_evaluation::is_app_tun_name(name) &&
           !diagnostic_evaluation::is_loopback_adapter(adapter);
}

}  // namespace

std::vector<json::Value> collect_other_up_virtual_adapters(const json::Value& after) {
    std::vector<json::Value> adapters;
    const auto active = diagnostic_evaluation::items_at(after, "activeVirtualAdapters");
    // The raw list decides, before filtering. Its entries are not tested for status or for virtual
    // words: being listed there is enough.
    if (!active.empty()) {
        for (const json::Value& adapter : active) {
            if (!diagnostic_evaluation::is_app_tun_adapter(adapter) &&
                !diagnostic_evaluation::is_loopback_adapter(adapter)) {
                adapters.push_back(adapter);
            }
        }
        return adapters;
    }
    for (const json::Value& adapter : diagnostic_evaluation::items_at(after, "tunAdapters")) {
        if (is_other_up_virtual_tun_entry(adapter)) adapters.push_back(adapter);
    }
    return adapters;
}

DiagnosticCheckResult check_virtual_adapter_conflict(const TakeoverInputs& shared) {
    const json::Value& after = shared.after();
    std::vector<json::Value> others = collect_other_up_virtual_adapters(after);
    // Both evaluation calls need `others` whole, so they must stay ahead of the move into the
    // details further down.
    std::vector<json::Value> evidence = diagnostic_evaluation::collect_virtual_adapter_competition(after, others);
    const bool limited = diagnostic_evaluation::is_virtual_adapter_observation_incomplete(after, others);

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "No virtual-adapter competition was observed; presence alone is not interference";
    json::Value error_class = nullptr;
    // Evidence is tested first: one observed conflict gives Warn even when other parts could not
    // be observed. On Pass, errorClass stays JSON null instead of being absent.
    if (!evidence.empty()) {
        status = DiagnosticStatus::Warn;
        message = "Other virtual adapters have observed routing or reported DNS configuration competition";
        error_class = "virtual_adapter_conflict";
    } else if (limited) {
        status = DiagnosticStatus::Limited;
        message = "Virtual-adapter competition could not be completely observed";
        error_class = "virtual_competition_observation_limited";
    }

    json::Value details = json::Value::object();
    details["tunAdapters"] = copy_member(after, "tunAdapters");
    details["activeVirtualAdapters"] = copy_member(after, "activeVirtualAdapters");
    details["otherUpVirtualAdapters"] = to_array(std::move(others));
    details["virtualCompetitionEvidence"] = to_array(std::move(evidence));
    details["virtualCompetitionObservationLimited"] = limited;
    // The same for each outcome, as this check does not look at which resolver is selected.
    details["dnsResolverSelectionObserved"] = false;
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "adapter-enumeration";
    // The grade depends on the snapshot's origin alone, not on the status: a Pass can be "medium"
    // and a Warn "high".
    return DiagnosticCheckResult::make("system-virtual-adapter-conflict", status, std::move(message),
                                       diagnostic_model::annotate_check_details(
                                           std::move(details), "environment",
                                           is_native_after_snapshot(after) ? "high" : "medium", "nativeWindowsApi"));
}

}  // namespace pyrrox::diagnostic_checks
