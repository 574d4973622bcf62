// `refresh_runtime`: the periodic refresh of a running connection's metadata
// (the node's DNS plan and protection plan, the routing rules, the enforcement
// bookkeeping), committed so that diagnostics and the user interface see
// current values. Metadata only: the kernel owns the connection's network, so
// nothing here restarts or reconfigures it or touches routes, DNS, the system
// proxy or filters.
//
// The user may be switching node or disconnecting meanwhile: after every stage
// the persisted intent is read again, and a newer one ends the refresh with
// "__runtime_intent_changed__" before anything is written. The slow stages run
// without the recovery coordinator lock; only the commit holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/base_network.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

// Every outward call of the refresh, the real ones by default.
struct RefreshOps {
    std::function<Result<runtime_state::ProxyNode>(const runtime_state::PersistedRuntimeState&)> verify_active_node;
    // The persisted intent's revision, read under the runtime state lock.
    std::function<Result<std::uint64_t>()> read_intent_revision;
    // The node's DNS plan for a refresh (context "metadata-refresh", no
    // clean-up time, not captured after a clean-up).
    std::function<Result<void>(runtime_state::PersistedRuntimeState&, const runtime_state::ProxyNode&,
                               const std::optional<runtime_state::BaseNetworkSnapshot>&, runtime_state::IpStrategy)>
        plan_node_connect_dns;
    std::function<Result<void>(runtime_state::PersistedRuntimeState&, const std::optional<platform::Path>&)>
        apply_routing_rules;
    std::function<Result<std::unique_ptr<startup_recovery::CoordinatorGuard>>()> acquire_coordinator;
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    std::function<Result<void>(const runtime_state::PersistedRuntimeState&)> write_state;
};

const RefreshOps& real_refresh_ops();

// "prot=[..]|dns=[..]|protect_dns=true|pinned=None|base=Some((7, \"192.168.1.1\",
// \"192.168.1.20\", None, None))|ks=false|mode=Tun/Global": what the running
// connection's protection depends on.
std::string refresh_fingerprint(const runtime_state::PersistedRuntimeState& state,
                                const std::optional<runtime_state::BaseNetworkSnapshot>& base_network);

// Routes applied, no controlled reconnect asked for, and the stored
// fingerprint equal to `fingerprint` byte for byte.
bool enforcement_unchanged(const runtime_state::PersistedRuntimeState& state, const std::string& fingerprint);

// Refreshes and commits `state` (its intent revision is the expected revision
// throughout). See the top of this file.
Result<void> refresh_runtime(runtime_state::PersistedRuntimeState& state,
                             const std::optional<runtime_state::BaseNetworkSnapshot>& base_network,
                             const std::optional<platform::Path>& resource_dir,
                             const RefreshOps& ops = real_refresh_ops());

}  // namespace pyrrox::runtime_connect
