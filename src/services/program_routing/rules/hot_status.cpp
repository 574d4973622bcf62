#include "services/program_routing/rules/hot_status.h"

#include <algorithm>
#include <utility>

#include "foundation/timestamp.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {

namespace {

namespace code = program_rules_code;

// Whole seconds from `text` to `now`, truncated toward zero; nothing when the
// text is not an RFC 3339 time, so that a damaged time never reads as old.
std::optional<std::int64_t> status_age_seconds(std::string_view text, std::chrono::system_clock::time_point now) {
    auto at = timestamp::parse_rfc3339(text);
    if (!at) return std::nullopt;
    return timestamp::milliseconds_between(*at, timestamp::Instant::from(now)) / 1000;
}

bool status_time_is_old(std::string_view text, std::chrono::system_clock::time_point now) {
    auto age = status_age_seconds(text, now);
    return age && *age >= kHotStatusPendingSeconds;
}

// A newer revision waits for the host (a setting committed while connected):
// until the host takes it, the kernel that runs serves the revision it was
// taken for, and the journal, whose context the host carries to the new
// revision just before it takes it, still tells that kernel's rules. A change
// that leaves the rules as they are is no moment in which they cannot be
// told; one that changes them rebuilds the connection, which its phase says.
bool awaiting_host(const runtime_state::PersistedRuntimeState& state, const Journal& journal) {
    return state.applied_intent_revision < state.intent_revision &&
           journal.context_revision >= state.applied_intent_revision &&
           journal.context_revision <= state.intent_revision && state.desired_running &&
           state.proxy_type == runtime_state::ProxyType::Tun && state.session_active;
}

// The kernel that loaded the journal's rules still runs and serves the
// journal's context. An identity that cannot be read counts as not current.
bool status_core_is_current(const Journal& journal, const runtime_state::PersistedRuntimeState& state) {
    if (!journal.core) return false;
    auto same = kernel_process::verify_process_identity(*journal.core);
    return same && *same && (runtime_serves_journal(state, journal) || awaiting_host(state, journal));
}

bool status_content_is_ready(const Journal& j) {
    return !j.active && !j.queued && j.applied && j.applied->target == j.accepted && j.blocked.acknowledged &&
           j.proxy.acknowledged;
}

std::string status_cleanup_word(const Cleanup& cleanup, const Journal& j, bool mode_confirmed) {
    if (!mode_confirmed) return "pending";
    if (cleanup.mode_revision != j.mode_revision) return "notRequired";
    if (cleanup.capture_limited) return "limited";
    if (cleanup.attempted && !cleanup.ids.empty()) return "limited";
    if (cleanup.ids.empty()) return "complete";
    return "working";
}

RuleRebuildProgress status_rebuild_progress(const RuleRebuild& r) {
    RuleRebuildProgress p;
    if (r.error && r.attempted) {
        p.phase = "limited";
    } else if (!r.selected) {
        p.phase = "pending";
    } else if (!r.pending.empty() && !r.attempted) {
        p.phase = "rebuilding";
    } else if (!r.pending.empty() || r.capture_limited) {
        p.phase = "limited";
    } else {
        p.phase = "complete";
    }
    p.target_revision = r.target.source_saved_revision;
    p.matched = r.matched;
    p.remaining = r.pending.size();
    p.closed = r.closed;
    p.skipped = r.skipped;
    p.error = r.error ? r.error : r.capture_error;
    return p;
}

}  // namespace

Result<std::optional<ProgramRulesStatus>> build_program_rules_status(const runtime_state::PersistedRuntimeState& state,
                                                                      Clock& clock, Sleeper& sleeper) {
    using Outcome = std::optional<ProgramRulesStatus>;
    auto dir = resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto loaded = load_program_rules_journal(*dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded) return Outcome{};
    Journal j = std::move(**loaded);
    if (j.context_revision != state.intent_revision && !awaiting_host(state, j)) return Outcome{};

    // A control of another anchor or context is someone else's and is ignored.
    auto control = load_context_acceptance(*dir, j, clock, sleeper);
    if (!control) return control.failure();
    bool target_changed = false;
    if (*control) {
        target_changed = (*control)->target != j.accepted;
        apply_control_to_journal(j, **control);
    }

    const auto now = clock.wall_now();
    const bool core_current = status_core_is_current(j, state);
    const bool mode_confirmed =
        j.confirmed_mode_revision == j.mode_revision && j.confirmed_enabled && *j.confirmed_enabled == j.desired_enabled;
    const bool content_ready = status_content_is_ready(j);
    const bool load_confirmation_pending = (!j.blocked.acknowledged && status_time_is_old(j.blocked.published_at, now)) ||
                                           (!j.proxy.acknowledged && status_time_is_old(j.proxy.published_at, now));
    const bool delivery_pending = *control && target_changed && status_time_is_old((*control)->updated_at, now);

    ProgramRulesStatus s;
    const std::optional<std::string> error_text = j.source_error   ? j.source_error
                                                  : j.content_error ? j.content_error
                                                                    : j.mode_error;
    const char* error_phase = core_current ? "limited" : "unavailable";
    if (error_text) {
        s.error = error_text;
        s.phase = error_phase;
    } else if (load_confirmation_pending) {
        s.error = std::string(code::load_confirmation_pending.name());
        s.phase = error_phase;
    } else if (delivery_pending) {
        s.error = std::string(code::acceptance_delivery_pending.name());
        s.phase = error_phase;
    } else if (!core_current) {
        s.phase = "unavailable";
    } else if (!mode_confirmed && !j.desired_enabled) {
        s.phase = "disabling";
    } else if (!content_ready) {
        s.phase = j.desired_enabled ? "updating" : "preloading";
    } else if (!mode_confirmed) {
        s.phase = "enabling";
    } else {
        s.phase = j.desired_enabled ? "applied" : "readyOff";
    }

    // The load receipt: the kernel's own receipt, told what it loaded. The
    // frozen policy is read (and its failure reported) even when the mode is
    // not confirmed and the receipt is then left out.
    if (j.applied && j.core) {
        auto settings = read_frozen_policy(*dir, j.applied->target);
        if (!settings) return settings.failure();
        runtime_state::ProgramPolicyReceipt receipt = *j.core;
        receipt.target = j.applied->target;
        receipt.loaded_at = j.applied->confirmed_at;
        receipt.enabled = j.confirmed_enabled.value_or(false);
        receipt.enabled_rule_count = static_cast<std::uint64_t>(
            std::count_if(settings->rules.begin(), settings->rules.end(), [](const ProgramRule& r) { return r.enabled; }));
        receipt.unmatched_action = settings->unmatched_action;
        receipt.evidence_kind = "official-conditional-etag+mode-readback";
        if (mode_confirmed) s.receipt = std::move(receipt);
    }

    s.available = core_current;
    s.instance = j.instance;
    s.state_revision = j.revision;
    s.control_revision = *control ? (*control)->revision : 0;
    s.desired_enabled = j.desired_enabled;
    s.confirmed_enabled = j.confirmed_enabled;
    s.mode_revision = j.mode_revision;
    s.confirmed_mode_revision = j.confirmed_mode_revision;
    s.content_ready = content_ready;
    if (j.applied) {
        s.content_hash = j.applied->content_hash;
        s.last_whole_saved_revision = j.applied->target.source_saved_revision;
    }
    if (j.active) {
        s.stage = j.active->phase;
        s.partial = j.active->offered_any;
    }
    if (j.queued) s.queued_revision = j.queued->source_saved_revision;
    s.mode_error = j.mode_error;
    s.content_error = j.source_error ? j.source_error : j.content_error;
    s.cleanup_state = status_cleanup_word(j.cleanup, j, mode_confirmed);
    s.cleanup_pending = s.cleanup_state == "pending" || s.cleanup_state == "working" || s.cleanup_state == "limited";
    s.accepted = j.accepted;
    if (j.rebuild) s.rule_rebuild = status_rebuild_progress(*j.rebuild);
    return Outcome{std::move(s)};
}

}  // namespace pyrrox::program_routing
