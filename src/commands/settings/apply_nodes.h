// `apply_nodes`: the page hands over the node catalogue it fetched from the
// service. Every node's share link is checked here again (what the page says
// about validity is not trusted), the list replaces the one in the shared
// view, the active node is sealed again from its fresh copy, and the page
// gets the new view both as "runtime-state-updated" and as the answer. When
// the fresh copy moved what a kernel's configuration takes from the node
// (another server under the same id, as a subscription refresh gives) while
// a connection on it is wanted, the intent gets a new revision, so that the
// runtime host rebuilds the connection onto the node as it now is.
//
// A list fetched under a session operation that is over (the epoch moved on,
// or a cache clear is draining the session) changes nothing: the page learns
// it from "committed" false. The session's mutex is held from that check to
// the end of the commit, so a sign-out cannot slip in between (lock order:
// session state, then shared state).
//
// No startup gate: the page commits its list while start-up still runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/account/session_store/session_state.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings_commands {

// The catalogue is untrusted input: a longer list is refused unread.
inline constexpr std::size_t kMaxNodeListLength = 10'000;
inline constexpr std::string_view kApplyNodesLabel = "settings.apply_nodes";
// Recorded when the intent revision that makes the runtime host follow a
// moved active node could not be written; the next commit tries again.
inline constexpr std::string_view kApplyNodesFollowPendingEvent = "settings.apply_nodes.follow_pending";

// The argument `nodes`: an array of at most 10,000 nodes, each read by the
// node record's own reader (object or array form); the first failure is the
// answer.
Result<std::vector<runtime_state::ProxyNode>> read_node_list(const json::Value& value);

// `valid` and `invalidReason` as the share-link parser finds them, whatever
// the node said; every other member as it came.
void revalidate_nodes(std::vector<runtime_state::ProxyNode>& nodes);

struct ApplyNodesOutcome {
    bool committed = false;
    // Reduced by `redact_runtime_view`.
    runtime_state::RuntimeView runtime_state;
};

// The command's body after its arguments were read. `authEpoch` is read by
// the dispatcher but decides nothing, so it is not taken here.
Result<ApplyNodesOutcome> apply_nodes(startup_recovery_run::ApplicationEventSink& events,
                                      runtime_state::SharedState& shared, session_store::SessionState& session,
                                      std::vector<runtime_state::ProxyNode> nodes,
                                      std::uint64_t session_operation_epoch);

// {"committed", "runtimeState"} with the payload writer of the view.
Result<std::string> serialize_apply_nodes_result(const ApplyNodesOutcome& outcome);

}  // namespace pyrrox::commands::settings_commands
