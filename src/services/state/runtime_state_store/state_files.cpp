/*
 * Turns runtime state into the intent and snapshot files and back, and decides what each write
 * needs: a proof copy in an elevated process, the person's consent in another one where the thread
 * asks for it, or just the file. Successful intent writes also feed two process-wide memories,
 * each with its own mutex: the highest revision known per file and the last intent written here.
 * Recovery builds on both the writers and the known revisions to replace a corrupt pair with a
 * stopped one at a higher revision. The helpers at the end keep the revision errors and their
 * texts in one place.
 */
#include "services/state/runtime_state_store/state_files.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "foundation/record_file.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/proven_state.h"

namespace pyrrox::runtime_state_store {

using runtime_state::RuntimeStatus;

namespace {

// The intent this process wrote last, to tell its own requests from a file
// another program put in their place.
std::mutex own_intent_mutex;
std::optional<RuntimeIntentV2> own_intent;

// The file, then (elevated) its proof. A file the disk refuses leaves both as
// they were; a proof the disk refuses is this write's failure, and the
// elevated side's next load puts the file back as its proof still has it.
// `proves`: whether this process is elevated, asked once by the caller.
Result<void> write_with_proof(ProvenFile which, const Path& path, const std::string& text, bool proves) {
    if (auto written = write_file_atomically(path, text); !written) return written;
    if (!proves) return success();
    return write_proven_copy(which, text);
}

Result<void> write_with_proof(ProvenFile which, const Path& path, const std::string& text) {
    return write_with_proof(which, path, text, process_proves_runtime_state());
}

// The highest intent revision known of each intent file this process used,
// apart for the revisions it believed elevated.
std::mutex known_revision_mutex;
// Allocated once and never freed, so a thread that still runs while the process ends finds the map
// intact. The caller must hold known_revision_mutex for as long as it uses the returned reference.
std::map<std::string, std::uint64_t>& known_revisions() {
    static auto* known = new std::map<std::string, std::uint64_t>;
    return *known;
}

// A missing file and bytes that do not parse both count as not asking.
bool asks_for_a_connection(const std::optional<std::string>& bytes) {
    if (!bytes) return false;
    auto intent = RuntimeIntentV2::deserialize(*bytes);
    return intent && intent->desired_running;
}

// A change written by a process that is not elevated is proven by the
// person's consent when this thread asks for it and a host would act on it
// (it asks for a connection or ends one: one that stays off waits for the
// next connect, which is asked for). A consent not given puts the file back
// as it was (removed when there was none), so nothing the elevated side
// would refuse stays in its place.
Result<void> write_consented(const Path& path, const RuntimeIntentV2& intent, const std::string& text,
                             const IntentConsent& consent) {
    // Read before the write, since the old bytes decide whether consent is needed and are what a
    // refusal puts back. A failed read ends here with the file untouched; a missing file is no
    // failure and leaves `before` holding none.
    auto before = record_file::read_file_capped(path, kRuntimeIntentCap);
    if (!before) return before.failure();
    if (auto written = write_file_atomically(path, text); !written) return written;
    // Off to off returns here without asking. Off to on, on to on and on to off all go on to the
    // consent.
    if (!intent.desired_running && !asks_for_a_connection(*before)) return success();
    auto consented = consent(text);
    if (consented) return consented;
    (void)(*before ? write_file_atomically(path, **before) : platform::remove_file(path));
    // The caller gets the refusal itself, not the outcome of putting the file back, so
    // write_intent records neither the revision nor the intent as written.
    return consented;
}

Result<void> write_intent(const Path& path, const RuntimeIntentV2& intent, bool repair) {
    const std::string text = intent.to_file_text();
    const bool proves = process_proves_runtime_state();
    // An empty consent selects the plain path below. A repair never asks the person, and an
    // elevated process proves the write with its copy instead.
    IntentConsent consent = repair || proves ? IntentConsent() : intent_consent();
    auto written = consent ? write_consented(path, intent, text, consent)
                           : write_with_proof(ProvenFile::Intent, path, text, proves);
    // Only a write that fully succeeded is remembered. The revision call releases its own mutex
    // before own_intent_mutex is taken, so the two are never held together and need no lock order.
    if (written) {
        (void)raise_known_intent_revision(path, intent.revision);
        std::lock_guard lock(own_intent_mutex);
        own_intent = intent;
    }
    return written;
}

}  // namespace

// Returns the highest revision known after taking `seen` into account: with 5 known, seeing 3
// returns 5 and seeing 9 returns 9. A file not used before starts at 0, so passing 0 simply asks
// for the current value.
std::uint64_t raise_known_intent_revision(const Path& intent_path, std::uint64_t seen) {
    // An elevated process knows only what it believed: kept apart from what
    // it read before it could prove anything.
    std::string key = intent_path.string();
    // The suffix gives the elevated revisions an entry of their own in the same map.
    if (process_proves_runtime_state()) key += "\n(proven)";
    std::lock_guard lock(known_revision_mutex);
    std::uint64_t& known = known_revisions()[key];
    known = std::max(known, seen);
    return known;
}

void forget_known_intent_revisions_for_tests() {
    std::lock_guard lock(known_revision_mutex);
    known_revisions().clear();
}

Result<void> write_runtime_intent(const Path& path, const RuntimeIntentV2& intent) {
    return write_intent(path, intent, false);
}

Result<void> write_repaired_runtime_intent(const Path& path, const RuntimeIntentV2& intent) {
    return write_intent(path, intent, true);
}

// Writes the intent just read again under another revision, with its other fields and its time
// stamp unchanged. No consent is asked for, as what the person wants stays the same.
Result<void> write_runtime_intent_forward(const Path& path, const RuntimeIntentV2& read, std::uint64_t revision) {
    RuntimeIntentV2 forward = read;
    forward.revision = revision;
    auto written = write_with_proof(ProvenFile::Intent, path, forward.to_file_text());
    if (written) {
        (void)raise_known_intent_revision(path, revision);
        std::lock_guard lock(own_intent_mutex);
        // The remembered intent moves along only if it is the one that was read. Otherwise another
        // program's intent, carried forward here, would later pass for this process's own request.
        if (own_intent && *own_intent == read) own_intent = forward;
    }
    return written;
}

// The revision alone is not enough: another program could write the same number with a different
// node, so the fields must agree as well. False until this process has written an intent.
bool intent_written_by_this_process(const PersistedRuntimeState& state) {
    std::lock_guard lock(own_intent_mutex);
    return own_intent && own_intent->revision == state.intent_revision &&
           runtime_intent_fields_match(*own_intent, state);
}

Result<void> write_runtime_snapshot(const Path& path, const RuntimeSnapshotV2& snapshot) {
    return write_with_proof(ProvenFile::Snapshot, path, snapshot.to_file_text());
}

// Compares the same fields that copy_runtime_intent_fields copies, so a copy always matches its
// source afterwards. Keep the two lists equal when a field is added. The revision, schema version
// and time stamp are left out, since they do not say what is wanted.
bool runtime_intent_fields_match(const RuntimeIntentV2& intent, const PersistedRuntimeState& state) {
    return intent.desired_running == state.desired_running && intent.active_node_id == state.active_node_id &&
           intent.proxy_type == state.proxy_type && intent.proxy_mode == state.proxy_mode &&
           intent.kill_switch_enabled == state.kill_switch_enabled &&
           intent.settings_revision == state.settings_revision &&
           intent.program_policy_target == state.program_policy_target &&
           intent.requested_ip_strategy == state.requested_ip_strategy;
}

// Leaves the intent's revision, schema version and time stamp alone; the caller sets those.
void copy_runtime_intent_fields(RuntimeIntentV2& intent, const PersistedRuntimeState& state) {
    intent.desired_running = state.desired_running;
    intent.active_node_id = state.active_node_id;
    intent.proxy_type = state.proxy_type;
    intent.proxy_mode = state.proxy_mode;
    intent.kill_switch_enabled = state.kill_switch_enabled;
    intent.settings_revision = state.settings_revision;
    intent.program_policy_target = state.program_policy_target;
    intent.requested_ip_strategy = state.requested_ip_strategy;
}

// Each field has one source: what is wanted comes from the intent, what is running from the
// snapshot. The two revisions are kept apart, so intent 8 over a snapshot that applied 7 shows a
// change not yet applied.
PersistedRuntimeState compose_runtime_state(const RuntimeIntentV2& intent, const RuntimeSnapshotV2& snapshot) {
    PersistedRuntimeState s;
    s.desired_running = intent.desired_running;
    s.active_node_id = intent.active_node_id;
    s.proxy_type = intent.proxy_type;
    s.proxy_mode = intent.proxy_mode;
    s.kill_switch_enabled = intent.kill_switch_enabled;
    s.requested_ip_strategy = intent.requested_ip_strategy;
    s.program_policy_target = intent.program_policy_target;
    s.intent_revision = intent.revision;
    s.settings_revision = intent.settings_revision;

    s.session_active = snapshot.session_active;
    s.started_at = snapshot.started_at;
    s.connection_started_at = snapshot.connection_started_at;
    s.startup_timing = snapshot.startup_timing;
    s.runtime_attempt_trace = snapshot.runtime_attempt_trace;
    s.updated_at = snapshot.updated_at;
    s.runtime_status = snapshot.runtime_status;
    // A state error outranks whatever failure the snapshot also names.
    s.failure_reason = snapshot.state_error ? snapshot.state_error : snapshot.failure_reason;
    s.probe_result = snapshot.probe_result;
    s.base_network = snapshot.base_network;
    s.session_baseline = snapshot.session_baseline;
    s.ipv6_egress_state = snapshot.ipv6_egress_state;
    s.effective_ip_strategy = snapshot.effective_ip_strategy;
    s.ip_strategy_fallback_reason = snapshot.ip_strategy_fallback_reason;
    s.dns_state = snapshot.dns_state;
    s.node_connect_state = snapshot.node_connect_state;
    s.runtime_dns_policy = snapshot.runtime_dns_policy;
    s.protection_plan = snapshot.protection_plan;
    s.enforcement_state = snapshot.enforcement_state;
    s.core_dial_state = snapshot.core_dial_state;
    s.last_transition_at = snapshot.last_transition_at;
    s.last_transition_reason = snapshot.last_transition_reason;
    s.network_change_reason = snapshot.network_change_reason;
    s.routing_rule_bundle = snapshot.routing_rule_bundle;
    s.routing_rule_state = snapshot.routing_rule_state;
    s.program_policy_receipt = snapshot.program_policy_receipt;
    s.program_policy_observation_error = snapshot.program_policy_observation_error;
    s.actual_proxy_type = snapshot.actual_proxy_type;
    s.applied_intent_revision = snapshot.applied_intent_revision;
    return s;
}

// Takes only the snapshot's share of the state; the wanted node, proxy type and mode stay in the
// intent file. The state's own applied_intent_revision is not read.
RuntimeSnapshotV2 build_runtime_snapshot_record(const PersistedRuntimeState& s) {
    RuntimeSnapshotV2 out;
    out.schema_version = runtime_state::kRuntimeSchemaVersion;
    // Publishing marks the intent the state was built for as applied.
    out.applied_intent_revision = s.intent_revision;
    out.updated_at = timestamp::utc_now_text();
    out.failure_reason = s.failure_reason;
    // The composed state has no separate state error, as compose_runtime_state folds it into the
    // failure reason. The corrupt mark is recovered from that text here, so it survives a load
    // followed by a publish.
    if (s.failure_reason && *s.failure_reason == kStateCorrupt) out.state_error = kStateCorrupt;
    out.program_policy_receipt = s.program_policy_receipt;
    out.program_policy_observation_error = s.program_policy_observation_error;
    out.actual_proxy_type = s.actual_proxy_type;
    out.session_active = s.session_active;
    out.started_at = s.started_at;
    out.connection_started_at = s.connection_started_at;
    out.startup_timing = s.startup_timing;
    out.runtime_attempt_trace = s.runtime_attempt_trace;
    out.runtime_status = s.runtime_status;
    out.probe_result = s.probe_result;
    out.base_network = s.base_network;
    out.session_baseline = s.session_baseline;
    out.ipv6_egress_state = s.ipv6_egress_state;
    out.effective_ip_strategy = s.effective_ip_strategy;
    out.ip_strategy_fallback_reason = s.ip_strategy_fallback_reason;
    out.dns_state = s.dns_state;
    out.node_connect_state = s.node_connect_state;
    out.runtime_dns_policy = s.runtime_dns_policy;
    out.protection_plan = s.protection_plan;
    out.enforcement_state = s.enforcement_state;
    out.core_dial_state = s.core_dial_state;
    out.last_transition_at = s.last_transition_at;
    out.last_transition_reason = s.last_transition_reason;
    out.network_change_reason = s.network_change_reason;
    out.routing_rule_bundle = s.routing_rule_bundle;
    out.routing_rule_state = s.routing_rule_state;
    return out;
}

Result<RuntimeStatePair> recover_corrupt_runtime_state(const RuntimeStatePaths& paths, std::string reason,
                                                       std::optional<std::uint64_t> intent_revision,
                                                       std::optional<std::uint64_t> applied_revision) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Missing revisions count as 0. With intent 4, applied 7 and 6 known from earlier, the highest
    // is 7 and the repaired pair gets 8. With nothing known at all it gets 1, never the 0 that
    // proven_file_usable rejects for an intent.
    std::uint64_t highest = raise_known_intent_revision(
        paths.intent, std::max(intent_revision.value_or(0), applied_revision.value_or(0)));
    // At the largest value the revision stays there, because adding one would wrap to 0 and look
    // older than everything before it.
    std::uint64_t revision = highest == kMax ? kMax : highest + 1;
    std::string now = timestamp::utc_now_text();

    RuntimeStatePair pair;
    pair.intent.revision = revision;
    // A repaired intent never asks for a connection, as what the person wanted can no longer be
    // read.
    pair.intent.desired_running = false;
    pair.intent.updated_at = now;

    // The same revision as the intent, so the repaired pair does not look like a change waiting to
    // be applied.
    pair.snapshot.applied_intent_revision = revision;
    pair.snapshot.updated_at = now;
    pair.snapshot.runtime_status = RuntimeStatus::Error;
    pair.snapshot.failure_reason = kStateCorrupt;
    pair.snapshot.state_error = kStateCorrupt;
    pair.snapshot.last_transition_at = now;
    pair.snapshot.last_transition_reason = kStateCorrupt;

    // The intent goes first, and if it fails the snapshot is not touched. If only the snapshot
    // fails, the new revision is already remembered, so another recovery in this process picks a
    // higher one, short of the maximum.
    if (auto written = write_repaired_runtime_intent(paths.intent, pair.intent); !written) return written.failure();
    if (auto written = write_runtime_snapshot(paths.snapshot, pair.snapshot); !written) return written.failure();
    pair.recovery_reason = std::move(reason);
    return pair;
}

Error make_intent_revision_overflow_error() { return fail("runtime intent revision overflow"); }

// Expecting 4 and finding 5 ends the text with "expected=4 actual=5". The text must keep
// kIntentRevisionStale at its start, because is_intent_revision_stale looks for it there.
Error make_intent_revision_stale_error(std::uint64_t expected, std::uint64_t actual) {
    return fail(ErrorCode("runtime_intent_revision_stale", Errc::changed),
                fmt::format("{}: expected={} actual={}", kIntentRevisionStale, expected, actual));
}

// Tests the message, not the error code, so an error wrapped with words in front is no longer
// recognised as stale.
bool is_intent_revision_stale(const Error& error) { return error.message.starts_with(kIntentRevisionStale); }

// 41 gives 42; the largest value gives the overflow error instead of wrapping to 0, so a successor
// is always greater than the revision it follows.
Result<std::uint64_t> next_intent_revision(std::uint64_t revision) {
    if (revision == std::numeric_limits<std::uint64_t>::max()) return make_intent_revision_overflow_error();
    return revision + 1;
}

}  // namespace pyrrox::runtime_state_store
