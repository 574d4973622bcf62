#include "services/diagnostics/sections/node_section.h"

#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/sections/node_lookup_host.h"
#include "services/recording/redaction/free_text_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr const char* kSelectedNode = "selected-node";
constexpr const char* kHostResolution = "node-host-resolution";

json::Value node_text_or_null(const json::Value& node, const char* key) {
    const std::string* value = string_member(node, key);
    return value != nullptr ? json::Value(*value) : json::Value(nullptr);
}

json::Value node_flag_or_null(const json::Value& node, const char* key) {
    const json::Value* value = find_member(node, key);
    return value != nullptr && value->is_boolean() ? *value : json::Value(nullptr);
}

// The node's name is the service's text: the node-name redaction of the
// run's mode, with the node's own identities, before anything else sees it.
json::Value node_name_or_null(const json::Value& node, bool debug) {
    const std::string* name = string_member(node, "name");
    if (name == nullptr) return nullptr;
    return diagnostic_redaction::redact_node_name(*name, debug, diagnostic_redaction::node_identity_of(node));
}

DiagnosticCheckResult summary_check(const json::Value& node, bool debug) {
    const std::string* url = string_member(node, "url");
    const bool has_url = url != nullptr && !text::trim(*url).empty();
    json::Value details = {
        {"idPresent", string_member(node, "id") != nullptr},
        {"name", node_name_or_null(node, debug)},
        {"hasUrl", has_url},
        {"serverHostPresent", string_member(node, "serverHost") != nullptr},
        {"allowInsecure", node_flag_or_null(node, "allowInsecure")},
        {"ipStrategy", node_text_or_null(node, "ipStrategy")},
        {"hasUserAgent", string_member(node, "userAgent") != nullptr},
        {"valid", node_flag_or_null(node, "valid")},
        {"invalidReason", node_text_or_null(node, "invalidReason")},
    };
    return DiagnosticCheckResult::make(kSelectedNode, has_url ? DiagnosticStatus::Pass : DiagnosticStatus::Fail,
                                       "Selected node summary was collected", std::move(details));
}

DiagnosticCheckResult host_resolution_check(const json::Value& node, const SectionNetwork& network,
                                            const Clock& clock) {
    const std::optional<std::string> host = derive_node_lookup_host(node);
    if (!host) {
        return DiagnosticCheckResult::make(kHostResolution, DiagnosticStatus::Warn,
                                           "The node has no resolvable domain; it may be an IP-only node", nullptr);
    }
    const auto start = clock.steady_now();
    auto answers = resolve_section_host(network, *host);
    const std::uint64_t latency = diagnostic_model::whole_milliseconds_between(start, clock.steady_now());
    if (!answers) {
        // The system's text names no host; the host itself stays out.
        return DiagnosticCheckResult::make(kHostResolution, DiagnosticStatus::Fail,
                                           "Sensitive host DNS resolution failed: " + answers.error(),
                                           json::Value{{"hostPresent", true}, {"latencyMs", latency}});
    }
    std::uint64_t ipv6 = 0;
    for (const ResolvedAddress& address : *answers) ipv6 += address.is_ipv6 ? 1 : 0;
    const std::uint64_t count = answers->size();
    return DiagnosticCheckResult::make(
        kHostResolution, count > 0 ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        count > 0 ? "Sensitive host DNS resolved successfully" : "Sensitive host DNS returned no A/AAAA answers",
        json::Value{{"hostPresent", true},
                    {"answerCount", count},
                    {"ipv4Count", count - ipv6},
                    {"ipv6Count", ipv6},
                    {"latencyMs", latency}});
}

}  // namespace

diagnostic_model::DiagnosticSection build_node_section(const diagnostic_model::RunnerInput& input,
                                                       const SectionNetwork& network, const Clock& clock) {
    const auto start = clock.steady_now();
    std::vector<DiagnosticCheckResult> items;
    const std::optional<json::Value> node = diagnostic_lookups::find_active_node(input.before_runtime);
    if (!node) {
        items.push_back(DiagnosticCheckResult::make(
            kSelectedNode, DiagnosticStatus::Fail, "Selected node was not found in runtime state",
            json::Value{{"activeNodeId", node_text_or_null(input.before_runtime, "activeNodeId")}}));
    } else {
        items.push_back(summary_check(*node, diagnostic_model::is_debug_redaction(input.options)));
        items.push_back(host_resolution_check(*node, network, clock));
    }
    return diagnostic_model::DiagnosticSection::make(kNodeSectionKey, kNodeSectionTitle, start, std::move(items),
                                                     clock);
}

}  // namespace pyrrox::diagnostic_sections
