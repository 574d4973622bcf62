// Feeds snapshot documents to the snapshot evaluators from the command line,
// for a reviewer, and prints the answers as compact JSON:
//   diagnostic_evaluation_probe snapshot <document>
//       every answer about one native system snapshot, keyed by function (the
//       competition over its active virtual adapters without the app's TUN
//       and loopback ones, as the takeover section asks it)
//   diagnostic_evaluation_probe call <function> <document> [text]
//       one function; a snapshot function takes the snapshot, an adapter,
//       route or probe function that value; `find_local_network_routes`,
//       `select_local_network_route` take the CIDR as the text,
//       `has_up_app_tun_adapter` the index; the runner input functions take an
//       object with the runner input's members (`afterRuntime`,
//       `systemSnapshotAfter`, ...; a whole runner input document does)
//   The routing rule matchers, node-connect plan, rule extractors and TUN-loop
//   functions take a rule, a list of rules, inbounds or target texts, or the
//   runner input; a key path or key list is the text, joined by "." or ",";
//   `is_node_connect_plan_consistent` takes the snapshot's member name
//   (default `afterRuntime`); the node entry and unexpected direct rule
//   collectors take {"rules", "ipTargets", "domainTargets",
//   "controlPlaneDirectDomains", "afterRuntime"}. `audit_tun_loop_guard` gives
//   the whole check.
// <document> is JSON text, @<file> or - for standard input.
// Exit status 0 with a result, 1 for a document that does not parse or a
// file that cannot be read, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/local_network_routes.h"
#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/evaluation/probe_readers.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/evaluation/rule_extractors.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/tun_loop_audit.h"
#include "services/diagnostics/evaluation/tun_loop_rules.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/evaluation/virtual_competition.h"
#include "vocabulary/text.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_evaluation;
using json::Value;

namespace {

using Call = std::function<Value(const Value&, const std::string&)>;

Value list(std::vector<Value> items) { return Value(std::move(items)); }
Value optional(std::optional<Value> value) { return value ? std::move(*value) : Value(nullptr); }
Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }
Value text(std::string_view t) { return Value(std::string(t)); }

// The runner input members the evaluators read, taken from an object.
diagnostic_model::RunnerInput runner_input(const Value& document) {
    diagnostic_model::RunnerInput input;
    input.before_runtime = json::member_or_null(document, "beforeRuntime");
    input.after_runtime = json::member_or_null(document, "afterRuntime");
    input.system_snapshot_before = json::member_or_null(document, "systemSnapshotBefore");
    input.system_snapshot_after = json::member_or_null(document, "systemSnapshotAfter");
    input.public_ipv6_before = json::member_or_null(document, "publicIpv6Before");
    input.sing_box_config_summary_after = json::member_or_null(document, "singBoxConfigSummaryAfter");
    input.final_runtime = json::member_or_null(document, "finalRuntime");
    input.settings = json::member_or_null(document, "settings");
    input.runtime_attempt_trace = json::member_or_null(document, "runtimeAttemptTrace");
    return input;
}

// The text split at each `separator`; the pieces view `text`.
std::vector<std::string_view> split(const std::string& text, char separator) {
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (true) {
        const auto at = rest.find(separator);
        pieces.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        rest.remove_prefix(at + 1);
    }
}

std::vector<std::string> texts_of(const Value& value) {
    std::vector<std::string> texts;
    for (const Value& item : diagnostic_model::collect_json_items(value)) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    if (value.is_string()) texts.push_back(value.get<std::string>());
    return texts;
}

Value check_value(const diagnostic_model::DiagnosticCheckResult& check) {
    auto value = check.to_value();
    return value ? std::move(*value) : Value(nullptr);
}

std::vector<Value> competing_adapters(const Value& snapshot) {
    return exclude_app_tun_and_loopback_adapters(collect_active_virtual_adapters(snapshot));
}

std::optional<Value> optional_bool(std::optional<bool> flag) {
    return flag ? std::optional<Value>(*flag) : std::nullopt;
}

const std::map<std::string, Call>& calls() {
    static const std::map<std::string, Call> table{
        // One snapshot.
        {"collect_app_tun_interface_indexes", [](const Value& v, const std::string&) { return Value(collect_app_tun_interface_indexes(v)); }},
        {"has_non_tun_ipv6_default_route", [](const Value& v, const std::string&) { return Value(has_non_tun_ipv6_default_route(v)); }},
        {"snapshot_source_or_unknown", [](const Value& v, const std::string&) { return Value(snapshot_source_or_unknown(v)); }},
        {"any_probe_target_reachable", [](const Value& v, const std::string&) {
             const std::optional<bool> reached = any_probe_target_reachable(v);
             return reached ? Value(*reached) : Value(nullptr);
         }},
        {"is_dns_resolution_error", [](const Value& v, const std::string&) { return Value(is_dns_resolution_error(v)); }},
        {"snapshot_has_errors", [](const Value& v, const std::string&) { return Value(snapshot_has_errors(v)); }},
        {"lacks_ipv4_default_routes", [](const Value& v, const std::string&) { return Value(lacks_ipv4_default_routes(v)); }},
        {"lacks_ipv6_default_routes", [](const Value& v, const std::string&) { return Value(lacks_ipv6_default_routes(v)); }},
        {"collect_active_physical_adapters", [](const Value& v, const std::string&) { return list(collect_active_physical_adapters(v)); }},
        {"collect_active_virtual_adapters", [](const Value& v, const std::string&) { return list(collect_active_virtual_adapters(v)); }},
        {"collect_system_dns_servers", [](const Value& v, const std::string&) { return Value(collect_system_dns_servers(v)); }},
        {"default_route_candidates_v4", [](const Value& v, const std::string&) { return list(default_route_candidates_v4(v)); }},
        {"sorted_default_route_candidates_v4",
         [](const Value& v, const std::string&) {
             auto routes = default_route_candidates_v4(v);
             sort_routes_by_metric(routes);
             return list(std::move(routes));
         }},
        {"is_native_tun_network_verified_ipv4", [](const Value& v, const std::string&) { return Value(is_native_tun_network_verified(v, ip::Family::V4)); }},
        {"is_native_tun_network_verified_ipv6", [](const Value& v, const std::string&) { return Value(is_native_tun_network_verified(v, ip::Family::V6)); }},
        {"collect_virtual_adapter_competition", [](const Value& v, const std::string&) { return list(collect_virtual_adapter_competition(v, competing_adapters(v))); }},
        {"is_virtual_adapter_observation_incomplete", [](const Value& v, const std::string&) { return Value(is_virtual_adapter_observation_incomplete(v, competing_adapters(v))); }},
        {"summarize_native_snapshot", [](const Value& v, const std::string&) { return summarize_native_snapshot(v); }},
        {"has_proxy_environment_settings", [](const Value& v, const std::string&) { return Value(has_proxy_environment_settings(v)); }},
        // A snapshot and a text.
        {"find_local_network_routes", [](const Value& v, const std::string& t) { return list(find_local_network_routes(v, t)); }},
        {"select_local_network_route", [](const Value& v, const std::string& t) { return optional(select_local_network_route(v, t)); }},
        {"classify_local_network_route", [](const Value& v, const std::string& t) { return text(classify_route_interface(select_local_network_route(v, t))); }},
        {"has_up_app_tun_adapter",
         [](const Value& v, const std::string& t) {
             auto index = text::parse_decimal_u64(t);
             return index ? Value(has_up_app_tun_adapter(v, *index)) : Value("the index must be decimal digits");
         }},
        // One entry, route, probe or runtime.
        {"is_app_tun_adapter", [](const Value& v, const std::string&) { return Value(is_app_tun_adapter(v)); }},
        {"is_loopback_adapter", [](const Value& v, const std::string&) { return Value(is_loopback_adapter(v)); }},
        {"classify_route_interface", [](const Value& v, const std::string&) { return text(classify_route_interface(v)); }},
        {"public_ip_from_probe", [](const Value& v, const std::string&) { return optional_text(public_ip_from_probe(v)); }},
        {"public_ip_probe_completed", [](const Value& v, const std::string&) { return Value(public_ip_probe_completed(v)); }},
        {"is_tun_global_mode", [](const Value& v, const std::string&) { return Value(is_tun_global_mode(v)); }},
        {"baseline_has_ipv6_route", [](const Value& v, const std::string&) { return Value(baseline_has_ipv6_route(v)); }},
        {"first_positive_integer_field", [](const Value& v, const std::string& t) {
             auto n = first_positive_integer_field(v, {t});
             return n ? Value(*n) : Value(nullptr);
         }},
        {"select_lowest_metric_route", [](const Value& v, const std::string&) { return optional(select_lowest_metric_route(diagnostic_model::collect_json_items(v))); }},
        {"sort_routes_by_metric", [](const Value& v, const std::string&) {
             auto routes = diagnostic_model::collect_json_items(v);
             sort_routes_by_metric(routes);
             return list(std::move(routes));
         }},
        // Runner input members.
        {"routing_rule_flag", [](const Value& v, const std::string& t) { return optional(optional_bool(routing_rule_flag(runner_input(v), t))); }},
        {"collect_ipv6_availability_evidence", [](const Value& v, const std::string&) { return Value(collect_ipv6_availability_evidence(runner_input(v))); }},
        {"resolve_requested_ip_strategy", [](const Value& v, const std::string&) { return text(resolve_requested_ip_strategy(runner_input(v))); }},
        {"resolve_effective_ip_strategy", [](const Value& v, const std::string&) { return text(resolve_effective_ip_strategy(runner_input(v))); }},
        {"selected_proxy_target_strategy", [](const Value& v, const std::string&) { return optional_text(selected_proxy_target_strategy(runner_input(v))); }},
        // Routing rule matchers and the node-connect plan.
        {"rule_covers_domain", [](const Value& v, const std::string& t) { return Value(rule_covers_domain(v, t)); }},
        {"rule_has_domain", [](const Value& v, const std::string& t) { return Value(rule_has_domain(v, t)); }},
        {"has_direct_domestic_rule", [](const Value& v, const std::string&) { return Value(has_direct_domestic_rule(diagnostic_model::collect_json_items(v))); }},
        {"find_covering_rule_outbound", [](const Value& v, const std::string& t) { return optional_text(find_covering_rule_outbound(runner_input(v), t)); }},
        {"routing_rule_check", [](const Value& v, const std::string& t) { return optional(optional_bool(routing_rule_check(runner_input(v), t))); }},
        {"string_at_path", [](const Value& v, const std::string& t) { return optional_text(string_at_path(v, split(t, '.'))); }},
        {"text_items_at_path", [](const Value& v, const std::string& t) { return Value(text_items_at_path(v, split(t, '.'))); }},
        {"collect_json_items_at_key", [](const Value& v, const std::string& t) { return list(collect_json_items_at_key(v, t)); }},
        {"all_keys_equal_across_runtime_snapshots", [](const Value& v, const std::string& t) { return Value(all_keys_equal_across_runtime_snapshots(runner_input(v), split(t, ','))); }},
        {"attempt_trace_has_stage", [](const Value& v, const std::string& t) { return Value(attempt_trace_has_stage(runner_input(v), t)); }},
        {"is_node_connect_plan_consistent", [](const Value& v, const std::string& t) {
             return Value(is_node_connect_plan_consistent(runner_input(v), json::member_or_null(v, t.empty() ? "afterRuntime" : t)));
         }},
        // Rule extractors: a list of rules, inbounds or target texts.
        {"collect_direct_lan_rule_ips", [](const Value& v, const std::string&) { return Value(collect_direct_lan_rule_ips(diagnostic_model::collect_json_items(v))); }},
        {"next_direct_lan_local_range", [](const Value& v, const std::string&) { return Value(next_direct_lan_local_range(diagnostic_model::collect_json_items(v))); }},
        {"collect_fallback_dns_rule_ips", [](const Value& v, const std::string&) { return Value(collect_fallback_dns_rule_ips(diagnostic_model::collect_json_items(v))); }},
        {"next_dns_in_local_range", [](const Value& v, const std::string&) { return Value(next_dns_in_local_range(diagnostic_model::collect_json_items(v))); }},
        {"collect_tun_route_exclude_cidrs", [](const Value& v, const std::string&) { return Value(collect_tun_route_exclude_cidrs(diagnostic_model::collect_json_items(v))); }},
        {"extract_target_ip", [](const Value& v, const std::string&) { return Value(extract_target_ip(texts_of(v))); }},
        {"collect_rule_target_set", [](const Value& v, const std::string&) { return Value(collect_rule_target_set(texts_of(v))); }},
        // TUN-loop rule predicates and the audit.
        {"rule_applies_to_tun_in", [](const Value& v, const std::string&) { return Value(rule_applies_to_tun_in(v)); }},
        {"is_smart_direct_rule", [](const Value& v, const std::string&) { return Value(is_smart_direct_rule(v)); }},
        {"normalize_rule_domain", [](const Value&, const std::string& t) { return text(normalize_rule_domain(t)); }},
        {"collect_tun_in_fallback_rule_indices", [](const Value& v, const std::string&) { return Value(collect_tun_in_fallback_rule_indices(diagnostic_model::collect_json_items(v))); }},
        {"collect_node_entry_direct_rule_indices", [](const Value& v, const std::string&) {
             return Value(collect_node_entry_direct_rule_indices(diagnostic_model::collect_json_items(json::member_or_null(v, "rules")),
                                                                 texts_of(json::member_or_null(v, "ipTargets")),
                                                                 texts_of(json::member_or_null(v, "domainTargets"))));
         }},
        {"collect_unexpected_direct_rules", [](const Value& v, const std::string&) {
             return list(collect_unexpected_direct_rules(diagnostic_model::collect_json_items(json::member_or_null(v, "rules")),
                                                         texts_of(json::member_or_null(v, "ipTargets")),
                                                         texts_of(json::member_or_null(v, "domainTargets")),
                                                         texts_of(json::member_or_null(v, "controlPlaneDirectDomains")),
                                                         json::member_or_null(v, "afterRuntime")));
         }},
        {"collect_tun_in_inbounds", [](const Value& v, const std::string&) { return list(collect_tun_in_inbounds(diagnostic_model::collect_json_items(v))); }},
        {"audit_tun_loop_guard", [](const Value& v, const std::string&) { return check_value(audit_tun_loop_guard(runner_input(v))); }},
    };
    return table;
}

// The functions `snapshot` answers: those of one snapshot alone.
constexpr const char* kSnapshotCalls[] = {
    "snapshot_source_or_unknown", "snapshot_has_errors", "lacks_ipv4_default_routes", "lacks_ipv6_default_routes",
    "collect_app_tun_interface_indexes", "has_non_tun_ipv6_default_route", "is_native_tun_network_verified_ipv4",
    "is_native_tun_network_verified_ipv6", "collect_active_physical_adapters", "collect_active_virtual_adapters",
    "collect_system_dns_servers", "sorted_default_route_candidates_v4", "collect_virtual_adapter_competition",
    "is_virtual_adapter_observation_incomplete", "has_proxy_environment_settings", "summarize_native_snapshot",
};

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s snapshot <document> | call <function> <document> [text]\n", program);
    std::fprintf(stderr, "<document>: JSON text, @<file> or -\nfunctions:");
    for (const auto& [name, call] : calls()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

std::optional<Value> document(const std::string& argument) {
    std::string source = argument;
    if (argument == "-") {
        source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (argument.starts_with("@")) {
        std::ifstream file(argument.substr(1), std::ios::binary);
        if (!file) {
            std::printf("cannot read %s\n", argument.substr(1).c_str());
            return std::nullopt;
        }
        source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    auto parsed = json::parse(source);
    if (!parsed) {
        std::printf("refused: %s\n", parsed.failure().text().c_str());
        return std::nullopt;
    }
    return std::move(*parsed);
}

int print(const Value& value) {
    std::printf("%s\n", json::to_compact(value).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "snapshot") {
        auto snapshot = document(args[1]);
        if (!snapshot) return 1;
        Value answers = Value::object();
        for (const char* name : kSnapshotCalls) answers[name] = calls().at(name)(*snapshot, "");
        return print(answers);
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "call") {
        auto found = calls().find(args[1]);
        if (found == calls().end()) return usage(argv[0]);
        auto value = document(args[2]);
        if (!value) return 1;
        return print(found->second(*value, args.size() == 4 ? args[3] : ""));
    }
    return usage(argv[0]);
}
