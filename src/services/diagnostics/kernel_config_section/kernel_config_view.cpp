#include "services/diagnostics/kernel_config_section/kernel_config_view.h"

#include <algorithm>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

namespace {

const json::Value& null_value() {
    static const json::Value null;
    return null;
}

bool has_tag(std::span<const json::Value> items, std::string_view tag) {
    return std::any_of(items.begin(), items.end(), [&](const json::Value& item) {
        const std::string* value = string_member(item, "tag");
        return value != nullptr && *value == tag;
    });
}

bool is_tun_inbound(const json::Value& inbound) {
    const std::string* tag = string_member(inbound, "tag");
    if (tag != nullptr && *tag == "tun-in") return true;
    const std::string* protocol = string_member(inbound, "protocol");
    return protocol != nullptr && *protocol == "tun";
}

}  // namespace

const json::Value& value_at(const json::Value& root, std::initializer_list<std::string_view> path) {
    const json::Value* at = &root;
    for (std::string_view key : path) {
        at = find_member(*at, key);
        if (at == nullptr) return null_value();
    }
    return *at;
}

json::Value copy_at(const json::Value& root, std::initializer_list<std::string_view> path) {
    return value_at(root, path);
}

std::optional<std::string> string_at(const json::Value& root, std::initializer_list<std::string_view> path) {
    const json::Value& value = value_at(root, path);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> bool_at(const json::Value& root, std::initializer_list<std::string_view> path) {
    const json::Value& value = value_at(root, path);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

json::Value text_array(std::span<const std::string> texts) {
    json::Value array = json::Value::array();
    for (const std::string& t : texts) array.push_back(t);
    return array;
}

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

KernelConfigView read_kernel_config_view(const diagnostic_model::RunnerInput& input) {
    KernelConfigView view{.input = input, .summary = input.sing_box_config_summary_after, .runtime = input.after_runtime};
    const json::Value& summary = view.summary;
    view.status = string_at(summary, {"status"}).value_or("missing");
    view.kernel = string_at(summary, {"kernel"});
    view.rule_count = diagnostic_model::unsigned_integer_value(value_at(summary, {"routing", "ruleCount"})).value_or(0);
    view.outbounds = diagnostic_model::collect_json_items(value_at(summary, {"outbounds"}));
    view.inbounds = diagnostic_model::collect_json_items(value_at(summary, {"inbounds"}));
    view.rules_preview = diagnostic_model::collect_json_items(value_at(summary, {"routing", "rulesPreview"}));
    view.proxy_mode = string_at(view.runtime, {"proxyMode"}).value_or("unknown");

    view.has_selected_proxy = has_tag(view.outbounds, "selected-proxy");
    view.has_direct_lan = has_tag(view.outbounds, "direct-lan");
    view.has_dns_out = has_tag(view.outbounds, "dns-out");
    auto first_selected = std::find_if(view.outbounds.begin(), view.outbounds.end(), [](const json::Value& item) {
        const std::string* tag = string_member(item, "tag");
        return tag != nullptr && *tag == "selected-proxy";
    });
    if (first_selected != view.outbounds.end()) view.selected_proxy_send_through = string_at(*first_selected, {"sendThrough"});
    view.is_sing_box_kernel = view.kernel == "sing-box";
    view.has_tun_inbound = std::any_of(view.inbounds.begin(), view.inbounds.end(), is_tun_inbound);
    view.is_global_tun = view.proxy_mode == "global" && view.has_tun_inbound;
    view.has_dns_hijack_rule =
        bool_at(summary, {"routing", "ruleChecks", "hasDnsHijackRule"}).value_or(!view.is_global_tun);
    view.dns_rule_order_valid =
        bool_at(summary, {"routing", "ruleChecks", "dnsRuleOrderValid"}).value_or(!view.is_global_tun);
    return view;
}

}  // namespace pyrrox::diagnostic_kernel_config_section
