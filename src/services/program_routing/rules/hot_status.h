// The condensed status of the hot application: whether the saved rules have
// reached the running kernel, as one record read from the hot journal, the
// acceptance control, the applied target's frozen policy, the kernel's
// identity and the runtime state. Nothing here writes: the control is laid
// over an in-memory copy of the journal only. The program-routing commands
// carry this record as it is; the diagnostic runtime snapshot shapes it into
// its own object (runtime_snapshot/hot_status.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/program_policy.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

// How far the connection rebuild after a rule change has come.
struct RuleRebuildProgress {
    std::string phase;  // "limited", "pending", "rebuilding" or "complete"
    std::uint64_t target_revision = 0;
    std::uint64_t matched = 0;
    std::uint64_t remaining = 0;
    std::uint64_t closed = 0;
    std::uint64_t skipped = 0;
    std::optional<std::string> error;

    bool operator==(const RuleRebuildProgress&) const = default;
};

// The status of one hot publication, fields in the order they are written.
struct ProgramRulesStatus {
    bool available = false;  // the journal's kernel is current
    // "limited", "unavailable", "disabling", "updating", "preloading",
    // "enabling", "applied" or "readyOff".
    std::string phase;
    std::string instance;
    std::uint64_t state_revision = 0;
    std::uint64_t control_revision = 0;  // 0 when no control of the journal's context was found
    bool desired_enabled = false;
    std::optional<bool> confirmed_enabled;
    std::uint64_t mode_revision = 0;
    std::uint64_t confirmed_mode_revision = 0;
    bool content_ready = false;
    std::optional<std::string> content_hash;
    std::optional<std::uint64_t> stage;
    bool partial = false;
    std::optional<std::uint64_t> queued_revision;
    std::optional<std::string> error;
    std::optional<std::string> mode_error;
    std::optional<std::string> content_error;
    std::optional<std::uint64_t> last_whole_saved_revision;
    bool cleanup_pending = false;
    // "pending", "notRequired", "limited", "complete" or "working".
    std::string cleanup_state;
    runtime_state::ProgramPolicyTarget accepted;
    std::optional<runtime_state::ProgramPolicyReceipt> receipt;
    std::optional<RuleRebuildProgress> rule_rebuild;

    bool operator==(const ProgramRulesStatus&) const = default;
};

// A slot unacknowledged, or a changed acceptance undelivered, for this long
// (in whole seconds) is reported as pending.
inline constexpr std::int64_t kHotStatusPendingSeconds = 16;

// The status for `state` (loaded by the caller): nothing when there is no
// journal or it was made for another intent revision; the failing reader's
// text unchanged when the folder, the journal, the control or the applied
// target's frozen policy cannot be read (a lock time-out among them). The
// journal and the control are each read under the store locks, none held
// across the whole. `clock` gives the ages of `publishedAt` and `updatedAt`.
Result<std::optional<ProgramRulesStatus>> build_program_rules_status(const runtime_state::PersistedRuntimeState& state,
                                                                      Clock& clock = system_clock(),
                                                                      Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::program_routing
