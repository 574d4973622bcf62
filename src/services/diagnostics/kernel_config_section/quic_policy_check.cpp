// Whether the QUIC policy the summary records and its UDP/443 block rule agree.
#include "services/diagnostics/kernel_config_section/checks.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticStatus;

namespace {

// Grades the recorded QUIC policy against the block rule found in the routing summary. A few
// values are read from the policy with defaults for absent fields, and a chain of cases, where the
// first match wins, turns them into one verdict. The same values go into the details, so a reader
// can retrace the case that was chosen.
constexpr const char* kUnverified = "QUIC policy could not be verified from the current Kernel config summary";
constexpr const char* kInconsistent = "QUIC policy and the effective UDP/443 routing rule are inconsistent";

// The message is a borrowed pointer, so it must refer to text that outlives the verdict, as the
// literals and constants here do.
struct Verdict {
    DiagnosticStatus status;
    const char* message;
};

}  // namespace

DiagnosticCheckResult kernel_quic_policy_check(const KernelConfigView& view) {
    const json::Value& policy = value_at(view.summary, {"remarks", "quicPolicy"});
    // A policy that is not an object reads as one without fields.
    const bool blocked = diagnostic_lookups::member_is_true(policy, "udp443Blocked");
    const bool declared = diagnostic_lookups::member_is_true(policy, "supportDeclared");
    const std::string source = string_at(policy, {"supportSource"}).value_or("unknown");
    // Either sign is enough. A policy holding only a supportSource of "server-udp-unsupported"
    // gives true here, and its data path then defaults to "tcp-only".
    const bool server_udp_unsupported =
        diagnostic_lookups::member_is_true(policy, "serverUdpUnsupported") || source == "server-udp-unsupported";
    const std::string data_path =
        string_at(policy, {"dataPath"}).value_or(server_udp_unsupported ? "tcp-only" : "unknown");
    // A missing rule check counts as no block rule, and the details show false for both.
    const bool block_rule =
        bool_at(view.summary, {"routing", "ruleChecks", "hasQuicUdp443BlockRule"}).value_or(false);

    Verdict verdict{DiagnosticStatus::Limited, kUnverified};
    // An empty policy object ends with the same verdict as a null one, but further down: nothing
    // is blocked or declared and the source is "unknown", so it reaches the plain undeclared case.
    if (policy.is_null()) {
        verdict = {DiagnosticStatus::Limited, kUnverified};
    } else if (blocked && block_rule && server_udp_unsupported) {
        verdict = {DiagnosticStatus::Pass,
                   "Client data path is TCP-only: product servers do not support UDP; UDP/443 is blocked with "
                   "fast-fail for browser TCP fallback"};
    } else if (blocked && block_rule) {
        verdict = {DiagnosticStatus::Pass,
                   "Client UDP/443 is blocked because the selected node does not explicitly declare QUIC support"};
    } else if (blocked) {
        // Blocked in the policy but without the rule. This comes before the next case, so a server
        // without UDP support fails only when the policy itself does not say blocked.
        verdict = {DiagnosticStatus::Warn, kInconsistent};
    } else if (server_udp_unsupported) {
        verdict = {DiagnosticStatus::Fail, "Product requires TCP-only data path but UDP/443 is not blocked"};
    } else if (!declared && source == "missing-explicit-node-capability") {
        // Must precede the general undeclared case, which would turn this warning into a limited
        // result.
        verdict = {DiagnosticStatus::Warn, kInconsistent};
    } else if (!declared) {
        verdict = {DiagnosticStatus::Limited, kUnverified};
    } else if (block_rule) {
        // Support is declared and the policy does not block, yet the rule does, so the two
        // contradict each other.
        verdict = {DiagnosticStatus::Warn, kInconsistent};
    } else {
        verdict = {DiagnosticStatus::Pass,
                   "Client UDP/443 is not blocked because the selected node explicitly declares QUIC support"};
    }

    json::Value details = json::Value::object();
    details["quicPolicy"] = policy;
    details["hasQuicUdp443BlockRule"] = block_rule;
    details["serverUdpUnsupported"] = server_udp_unsupported;
    details["dataPath"] = data_path;
    details["rulesStats"] = copy_at(view.summary, {"routing", "rulesStats"});
    details["rulesPreview"] = copy_at(view.summary, {"routing", "rulesPreview"});
    return DiagnosticCheckResult::make("kernel-quic-policy", verdict.status, verdict.message, std::move(details));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
