#include "services/recovery/recovery_records/residue_facts.h"

namespace pyrrox::recovery_records {

bool has_own_filter_policy(const kill_switch_cleanup::WfpPolicyPresence& p) {
    return p.enabled || p.provider_present || p.sublayer_present || p.managed_filter_count > 0 ||
           p.referenced_filter_count > 0 || p.unknown_reference_count > 0;
}

namespace {

template <class T>
json::Value observation_value(const Result<T>& read) {
    if (!read) return json::Value{{"collectionError", read.error()}};
    auto value = read->to_value();
    if (!value) return json::Value{{"serializeError", true}};
    return std::move(value).value();
}

}  // namespace

json::Value wfp_status_value(const Result<kill_switch_cleanup::WfpPolicyPresence>& probe) {
    return observation_value(probe);
}

json::Value system_proxy_value(const Result<system_proxy::SystemProxyState>& read) { return observation_value(read); }

}  // namespace pyrrox::recovery_records
