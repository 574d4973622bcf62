// What the connect flow records around the moment a connection becomes
// connected: the inputs of the connected gate and the checks it does and does
// not make, the written form of the baseline verification, the check of the
// kernel's program-rules launch evidence (which yields the policy receipt),
// the note that no data-plane probe follows, and the digest of the kernel
// configuration. The diagnostic records are made only while manual
// diagnostics record; none of them can fail the flow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/probe.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_records {

// ---- The connected gate ----------------------------------------------------------

inline constexpr std::string_view kPostConnectedSkipReason = "runtime-host does not issue active HTTP probes after Connected";

// The fixed list of what the gate checks and does not check; only the two
// IPv6 members come from the caller.
json::Value connected_gate_checks(bool ipv6_route_applied, const std::optional<std::string>& ipv6_route_failure_reason);

// The details of "runtime.connectedGate": the state's settings and records,
// the timing, the kernel status (`singBoxHealth`: checked with its health, or
// not checked with the read's error) and the gate checks. A record whose value
// form fails is the error.
Result<json::Value> connected_gate_details(const runtime_state::PersistedRuntimeState& state,
                                           const runtime_state::StartupTiming& timing,
                                           const Result<kernel_process::KernelProcessStatus>& kernel_status,
                                           bool ipv6_route_applied,
                                           const std::optional<std::string>& ipv6_route_failure_reason);

// Right before the connected transition: while manual diagnostics record, reads
// the kernel status and records "runtime.connectedGate"; otherwise does nothing
// (not even the status read).
void build_runtime_status_snapshot(kernel_process::KernelProcessState& kernel, const runtime_state::PersistedRuntimeState& state,
                                   const runtime_state::StartupTiming& timing, bool ipv6_route_applied,
                                   const std::optional<std::string>& ipv6_route_failure_reason);

// ---- The baseline verification ------------------------------------------------------

// The proof that the current transaction starts from a clean machine.
struct BaselineVerification {
    std::string path;
    std::uint64_t pre_dns_cleanup_ms = 0;
    std::uint64_t baseline_check_ms = 0;
    std::optional<std::uint64_t> tun_candidate_count;
    std::optional<std::string> fallback_reason;
    std::optional<recovery_records::FinalRecoveryProof> normal_readback;

    bool operator==(const BaselineVerification&) const = default;

    // {"baselineCheckMs", "fallbackReason", "normalReadback", "path",
    // "preDnsCleanupMs", "tunCandidateCount"}, absent values null.
    Result<json::Value> to_value() const;
};

// ---- Program-rules launch evidence ------------------------------------------------

// launch.json lies in the user's roaming folder and the elevated host reads it.
inline constexpr std::uint64_t kLaunchEvidenceReadLimit = 16384;

// The receipt of the kernel this connect launched, when it proves that kernel
// loaded the state's program policy: for the state's intent revision, for its
// target (or the hot journal's launch target, when that journal belongs to the
// same context revision and policy), the same process still running, started
// with the configuration on disk now. Nothing when no evidence is needed (not
// TUN, or no program policy target). Errors: the program-routing folder's,
// "program_rules_launch_evidence_unavailable", "..._invalid" (not a receipt, or
// more than 16384 bytes), the journal load's, the identity check's, the
// configuration digest's, and "program_rules_launch_evidence_mismatch".
Result<std::optional<runtime_state::ProgramPolicyReceipt>> verify_program_rules_launch_evidence(
    const runtime_state::PersistedRuntimeState& state);

// ---- After connected -------------------------------------------------------------------

// The details of "runtime.dataPlaneProbe.skipped".
json::Value post_connected_probe_skip_details(const runtime_state::PersistedRuntimeState& state);

// While manual diagnostics record: the event "runtime.dataPlaneProbe.skipped".
void record_post_connected_probe_skip(const runtime_state::PersistedRuntimeState& state);

// ---- Digests ---------------------------------------------------------------------------

inline constexpr std::uint64_t kKernelConfigDigestLimit = 4194304;

// SHA-256 (lowercase hexadecimal) of sing-box-config.json in the runtime data
// folder, read up to 4 MiB; nothing when the roaming folder is unknown or the
// file is missing, unreadable or larger. Creates no folder.
std::optional<std::string> read_sing_box_config();

// SHA-256 (lowercase hexadecimal) of a file of at most `limit` bytes; nothing
// when it cannot be opened or read, or holds more.
std::optional<std::string> read_file_capped(const platform::Path& path, std::uint64_t limit);

// ---- Connection type and mode ---------------------------------------------------------

json::Value proxy_type_value(runtime_state::ProxyType type);  // "tun" or "proxy"
json::Value proxy_mode_value(runtime_state::ProxyMode mode);  // "global" or "rule"

}  // namespace pyrrox::runtime_host_records
