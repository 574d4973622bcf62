// The residue tests the final read-back and the startup recovery verdict share:
// what of the program's own filter policy counts as left behind, and the
// system proxy and filter-policy observations as the report carries them.
#pragma once

#include "foundation/json/value.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/network/system_proxy/lease_file.h"
#include "vocabulary/result.h"

namespace pyrrox::recovery_records {

// The policy is on, its provider or sublayer exists, or a filter is the
// program's own or names its sublayer. Other software's filters (the plain
// filter count), the block flags and the address lists do not count.
bool has_own_filter_policy(const kill_switch_cleanup::WfpPolicyPresence& presence);

// The observation as the report keeps it: the record's value (keys in byte
// order), {"collectionError": <text>} when the read failed, or
// {"serializeError": true} when the record has no value form.
json::Value wfp_status_value(const Result<kill_switch_cleanup::WfpPolicyPresence>& probe);
json::Value system_proxy_value(const Result<system_proxy::SystemProxyState>& read);

}  // namespace pyrrox::recovery_records
