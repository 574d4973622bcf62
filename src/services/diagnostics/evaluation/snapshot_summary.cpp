#include "services/diagnostics/evaluation/snapshot_summary.h"

#include <string_view>
#include <utility>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

constexpr std::string_view kCountedLists[] = {"activePhysicalAdapters", "activeVirtualAdapters", "defaultRoutes",
                                              "defaultRoutesV6",        "localNetworkRoutes",    "localNetworks",
                                              "networkAdapters",        "tunAdapters"};

json::Value item_array(const json::Value& snapshot, std::string_view key) {
    const auto items = items_at(snapshot, key);
    json::Value out = json::Value::array();
    for (const json::Value& item : items) out.push_back(item);
    return out;
}

// The nine proxy flags, group by group in the order they are tested.
constexpr std::pair<std::string_view, std::string_view> kProxyFlags[] = {
    {"winInet", "enabled"},       {"winInet", "serverPresent"},     {"winInet", "autoDetect"},
    {"winInet", "autoConfigUrlPresent"}, {"winHttp", "enabled"},    {"winHttp", "serverPresent"},
    {"env", "httpProxyPresent"},  {"env", "httpsProxyPresent"},     {"env", "allProxyPresent"},
};

}  // namespace

json::Value summarize_native_snapshot(const json::Value& snapshot) {
    json::Value summary = json::Value::object();
    for (std::string_view key : kCountedLists) {
        summary[std::string(key)] = diagnostic_model::count_json_items_at(snapshot, key);
    }
    summary["commandErrors"] = item_array(snapshot, "commandErrors");
    summary["snapshotWarnings"] = item_array(snapshot, "snapshotWarnings");
    summary["proxyPresent"] = has_proxy_environment_settings(snapshot);
    summary["source"] = snapshot_source_or_unknown(snapshot);
    return summary;
}

bool has_proxy_environment_settings(const json::Value& snapshot) {
    const json::Value& environment = member_of(snapshot, "proxyEnvironment");
    for (const auto& [group, flag] : kProxyFlags) {
        if (diagnostic_lookups::member_is_true(member_of(environment, group), flag)) return true;
    }
    return false;
}

}  // namespace pyrrox::diagnostic_evaluation
