// The hot application's requests to the running kernel's control API: a read
// of /configs or /connections between two owner checks, the mode PATCH and
// the DELETE of one connection. Each goes to 127.0.0.1 at the journal's API
// port, only when that is the port the kernel configuration is built with,
// and carries the Bearer secret read from that configuration; without a
// readable secret nothing is sent. The owner check proves that the listener
// is still the kernel the journal's receipt names, serving the current TUN
// connection. Every call outwards (runtime state, process identity, the port's
// owner, the state folder, the identity proof and its age, the secret) goes
// through one operations table, which tests script.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/hot/read_purpose.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::Journal;

// A body of exactly 4 MiB is read; one byte more is refused.
inline constexpr std::uint64_t kControlApiBodyLimit = 4194304;
// How old an identity proof may be, in whole seconds, for the owner check to rest on it.
inline constexpr std::uint64_t kIdentityProofMaxAgeSeconds = 3;

// The owner guard's answer kept for one publisher pass: the kernel, port and
// connection whose control API the owner tables confirmed in this pass. Used
// on the publisher thread only; the worker forgets it as each pass begins.
class PassOwnerProof {
public:
    // Whether the kept answer is for `journal`'s kernel receipt, API port,
    // instance and connection revision.
    bool holds(const Journal& journal) const;
    void keep(const Journal& journal);
    void forget();

private:
    struct Subject {
        std::string instance;
        std::uint64_t context_revision = 0;
        std::uint16_t api_port = 0;
        runtime_state::ProgramPolicyReceipt core;
        bool operator==(const Subject&) const = default;
    };
    static std::optional<Subject> subject_of(const Journal& journal);
    std::optional<Subject> kept_;
};

struct ControlApiOps {
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    // Whether the receipt's process still runs as the same process.
    std::function<Result<bool>(const runtime_state::ProgramPolicyReceipt&)> verify_process_identity;
    std::function<program_routing::ApiOwnerVerdict(std::uint32_t pid, std::uint16_t port)> observe_api_port_owner;
    // The same from the listener list alone, without the owner tables.
    std::function<program_routing::ApiOwnerVerdict(std::uint32_t pid, std::uint16_t port)> observe_listed_port_owner;
    // The runtime's state folder, where the kernel configuration lies.
    std::function<Result<platform::Path>()> state_folder;
    std::function<Result<routing_observer::ApiIdentityProof>(const Journal&, const platform::Path& config)>
        collect_api_identity_evidence;
    std::function<bool(const Journal&, std::uint64_t max_age_seconds)> is_api_identity_evidence_fresh;
    // "Bearer <secret>" of the kernel configuration; a failure sends nothing.
    std::function<Result<std::string>()> read_authorization;
    // The control-API port the kernel configuration is built with.
    std::uint16_t controller_port = 22110;
    // The pass's kept owner answer; without one every guard reads the owner tables.
    std::shared_ptr<PassOwnerProof> pass_owner_proof;
};

// The machine's own operations.
ControlApiOps system_control_api_ops();

using OwnerGuard = std::function<Result<void>(const Journal&)>;

// Whether the control API on the journal's port is still its kernel's, for the
// runtime the journal was made for. "program_rules_owner_observation_limited"
// (observed as "api-identity" / "foreign-owner" or "instance-proof-limited"
// where that is the reason), "program_rules_api_instance_config_limited"
// without a state folder, or the error of the state, identity or proof.
//
// With a pass proof, only the pass's first guard for a kernel reads the owner
// tables; an answer they confirmed is kept, and each later guard of the pass
// for the same kernel looks again at what it rests on: the runtime still
// serves the connection, the receipt's process is still the same one (its
// pid, creation time and image), and the listener list (not the owner tables)
// names no other owner of the port. A kernel that ended, a pid reused within
// the pass, or a second listener on the port (one that shares it, as a socket
// bound with address reuse can) fails there, before any request is sent, and
// the answer is forgotten; a list that names no owner at all sends the guard
// back to the tables. An answer that rests on an identity proof is never
// kept: its own freshness decides each time.
Result<void> verify_kernel_api_owner(const Journal& journal, const ControlApiOps& ops);

// The `mode` member of a /configs document, when it is a string.
std::optional<std::string> kernel_mode_of(const json::Value& document);

// One guarded GET of the purpose's path: the parsed document, or the guard's
// code, "program_rules_api_failed" (transport or status),
// "program_rules_api_read_failed" (unreadable or not JSON) or
// "program_rules_connections_limited" (over 4 MiB). Each step is observed.
Result<json::Value> read_kernel_api(http::Client& client, const Journal& journal, ApiReadPurpose purpose,
                                    const OwnerGuard& guard, const ControlApiOps& ops);

// The mode PATCH of /configs with {"mode":<mode>}; "program_rules_mode_unknown"
// when it fails in transport or is answered outside 2xx. Its answer is not read.
Result<void> patch_kernel_mode(http::Client& client, const Journal& journal, std::string_view mode,
                               const ControlApiOps& ops);

// The DELETE of one connection, its id written as the kernel listed it; only
// an id of the forms connection ids take is sent. "program_rules_api_failed"
// for that connection otherwise, and on a transport failure or a status
// outside 2xx. Its answer is not read.
Result<void> delete_kernel_connection(http::Client& client, const Journal& journal, std::string_view id,
                                      const ControlApiOps& ops);
// The same request, its answer's status given back whatever it is;
// "program_rules_api_failed" when nothing was sent or no answer came.
Result<long> send_kernel_connection_delete(http::Client& client, const Journal& journal, std::string_view id,
                                           const ControlApiOps& ops);

}  // namespace pyrrox::program_routing_hot
