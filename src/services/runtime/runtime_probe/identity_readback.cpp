/*
 * Builds a JSON snapshot of the persisted runtime session and of the process listening on the
 * kernel's HTTP port. The two halves are gathered independently: each adds either its fields or a
 * text to the error list, so a failure in one does not hide the other. A port with no owner or
 * several owners counts as a reading and not as an error.
 */
#include "services/runtime/runtime_probe/identity_readback.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/process_calls.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_probe {
namespace {


// Only the loopback and wildcard bindings are the kernel's listener.
bool is_local_listener_address(const std::string& address) {
    return address == "0.0.0.0" || address.starts_with("127.");
}

void add_session(json::Value& out, const runtime_state::PersistedRuntimeState& state) {
    // All three must hold: a Connected status with desired_running off gives false.
    out["runtimeConnected"] = state.runtime_status == runtime_state::RuntimeStatus::Connected &&
                              state.session_active && state.desired_running;
    out["intentRevision"] = state.intent_revision;
    out["appliedIntentRevision"] = state.applied_intent_revision;
    out["connectionStartedAt"] =
        state.connection_started_at ? json::Value(*state.connection_started_at) : json::Value(nullptr);
    // An absent and an empty id both give null, so the hash of an empty text never appears. The
    // hash lets two snapshots be compared without showing the id.
    out["nodeFingerprint"] = state.active_node_id && !state.active_node_id->empty()
                                 ? json::Value("sha256:" + sha256_hex(*state.active_node_id))
                                 : json::Value(nullptr);
}

// The owner object, or nothing when ownership could not be read.
std::optional<json::Value> read_http_port_owner(const platform::Path& kernel_executable) {
    auto listeners = kernel_process::list_tcp_listeners();
    if (!listeners) return std::nullopt;
    std::vector<std::uint32_t> owners;
    for (const auto& row : listeners->rows) {
        if (row.port != kHttpListenerPort || !is_local_listener_address(row.address)) continue;
        if (std::find(owners.begin(), owners.end(), row.pid) == owners.end()) owners.push_back(row.pid);
    }
    if (owners.size() != 1) return json::Value{{"observed", false}, {"ownerCount", owners.size()}};

    const std::uint32_t pid = owners.front();
    auto identity = kernel_process::read_running_process_identity(pid);
    if (!identity || !*identity) return std::nullopt;  // unreadable, or gone since the listing
    // Both paths take the same canonical form first, so that a mere difference in spelling is not
    // reported as another executable.
    auto owner_image = kernel_process::canonical_windows_path(std::string_view((*identity)->image_path));
    auto kernel_image = kernel_process::canonical_windows_path(kernel_executable);
    if (!owner_image || !kernel_image) return std::nullopt;
    return json::Value{{"creationTime", (*identity)->creation_time},
                       {"executableMatchesBundledKernel", *owner_image == *kernel_image},
                       {"observed", true},
                       {"pid", pid}};
}

}  // namespace

json::Value collect_runtime_probe(const platform::Path& kernel_executable, Clock& clock, Sleeper& sleeper) {
    json::Value out = json::Value::object();
    json::Value errors = json::Value::array();
    out["capturedAt"] = timestamp::format_record_time(clock.wall_now());
    // Takes the runtime state's locks only while loading.
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    // After a failed load the session keys are missing altogether, not null.
    if (state) add_session(out, *state);
    else errors.push_back(kStateUnavailable);

    if (auto owner = read_http_port_owner(kernel_executable)) out["httpPortOwner"] = std::move(*owner);
    else errors.push_back(kOwnershipUnavailable);
    // Present in each result; an empty array means both halves were read.
    out["collectionErrors"] = std::move(errors);
    return out;
}

json::Value collect_runtime_probe() {
    return collect_runtime_probe(kernel_process::resolve_kernel_binary(std::nullopt), system_clock(), real_sleeper());
}

}  // namespace pyrrox::runtime_probe
