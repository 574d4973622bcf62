// The proof that a connect starts from a clean machine for the very intent it
// applies. What an earlier runtime left (kernel, ports, routes, stale TUN,
// managed system proxy) is cleaned, then proven gone: by a short clean-up and a
// read-back when this process's startup recovery proof still stands, or else by
// a full startup recovery whose report must pass the startup baseline gate for
// the intent's revision. Either way the persisted intent is read again at the
// end, so a connect never goes on for an intent the GUI has replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/residue_verification.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/runtime/runtime_host_records/connect_evidence.h"
#include "services/runtime/runtime_host_records/runtime_operation.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

using recovery_records::StartupRecoveryReport;
using runtime_host_records::BaselineVerification;

inline constexpr std::string_view kNormalReadbackPath = "normal-readback";
inline constexpr std::string_view kFullRecoveryPath = "full-recovery";
inline constexpr std::string_view kIncompleteCurrentReadback = "incomplete-current-readback";

// Every outward call of the stage, the real ones by default, so that a test
// can hand it findings, reports and proofs.
struct BaselineOps {
    std::function<json::Value(kernel_process::KernelProcessState&, const std::optional<platform::Path>&)>
        check_kernel_health;
    std::function<std::vector<kernel_launch::StartupCleanupError>(kernel_process::KernelProcessState&,
                                                                  const std::optional<platform::Path>&)>
        startup_cleanup;
    // The process's in-memory report (under its reader lock).
    std::function<Result<StartupRecoveryReport>()> current_report;
    // The process's report, or the one its file holds.
    std::function<Result<StartupRecoveryReport>()> load_report;
    // A full startup recovery run; its report.
    std::function<Result<StartupRecoveryReport>(kernel_process::KernelProcessState&,
                                                const std::optional<platform::Path>&)>
        enter_startup_recovery;
    std::function<recovery_records::FinalReadback(kernel_process::KernelProcessState&,
                                                  const std::optional<platform::Path>&, std::uint64_t,
                                                  const recovery_records::ResidueCheckOptions&)>
        verify_residue;
    // The persisted intent's revision (the state folder made when missing).
    std::function<Result<std::uint64_t>()> read_intent_revision;
    const Clock* clock = &system_clock();
};

const BaselineOps& real_baseline_ops();

struct BaselineRequest {
    const std::optional<platform::Path>& resource_dir;
    const runtime_state::PersistedRuntimeState& state;  // its intent revision is the target R
    const runtime_state::ProxyNode& node;
    bool transient_cleanup_allowed = false;
    runtime_state_store::RuntimeAttemptStart attempt = runtime_state_store::RuntimeAttemptStart::Connect;
    std::uint64_t resource_wait_ms = 0;
    const runtime_host_records::RuntimeOperation* operation = nullptr;
};

struct PreparedBaseline {
    BaselineVerification verification;
    std::uint64_t intent_revision = 0;
    std::string cleanup_finished_at;  // RFC 3339 UTC, kept for the DNS plan
};

// The report proves a clean start: status clean, automatic recovery and
// network requests allowed, baseline verified, no recovery required, the
// intent unchanged during recovery and no errors.
bool is_clean_startup_proof(const StartupRecoveryReport& report);

// "startup baseline gate denied intent_revision=R observed=None|Some(n)
// status=Clean|... errors=["..", ..]"
std::string startup_baseline_gate_denied(std::uint64_t intent_revision, const StartupRecoveryReport& report);

// Cleans up and verifies the baseline, recording the stage's trace and
// diagnostic events. Errors: the fatal clean-up findings joined with "; ", the
// gate's denial, the intent read's failure, or "__runtime_intent_changed__"
// when the persisted intent moved past R, which wins over any other failure.
Result<PreparedBaseline> prepare_current_baseline(kernel_process::KernelProcessState& kernel,
                                                  const BaselineRequest& request,
                                                  const BaselineOps& ops = real_baseline_ops());

}  // namespace pyrrox::runtime_connect
