#include "services/program_routing/hot/rebuild_rounds.h"

#include <algorithm>
#include <utility>

#include "foundation/sha256.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/hot/hot_observations.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::FlowIdentity;

constexpr std::string_view kRebuildMode = "program_on";

bool lists(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The mode read before the round and before each DELETE; anything but
// "program_on" is observed as "rebuild-mode" / "mismatch" and fails the round.
Result<void> confirm_program_on(const RebuildRoundContext& c, const Journal& j) {
    auto configs = read_kernel_api(c.client, j, ApiReadPurpose::rule_rebuild_mode, c.guard, c.ops);
    if (!configs) return configs.failure();
    const std::optional<std::string> mode = kernel_mode_of(*configs);
    if (mode == kRebuildMode) return {};
    record_hot_observation(j, "rebuild-mode", "mismatch", true,
                           mode ? std::optional<std::string_view>(*mode) : std::nullopt);
    return fail_code(code::rebuild_mode_unconfirmed);
}

const json::Value* snapshot_entry(const json::Value& connections, const std::string& id) {
    for (const auto& entry : connections) {
        if (!entry.is_object()) continue;
        auto found = entry.find("id");
        if (found != entry.end() && found->is_string() && found->get<std::string>() == id) return &entry;
    }
    return nullptr;
}

bool same_flow(const FlowIdentity& a, const FlowIdentity& b) {
    return a.id == b.id && a.process_path == b.process_path && a.started_at == b.started_at && a.network == b.network;
}

}  // namespace

bool is_rebuild_settled(const RuleRebuild& r) {
    return r.selected && r.pending.empty() && !r.capture_limited && !r.error;
}

Result<std::optional<Journal>> confirm_rebuild_current(const Path& dir, const Journal& expected,
                                                       const RuleRebuild& rebuild, Clock& clock, Sleeper& sleeper) {
    auto loaded = program_routing::load_program_rules_journal(dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded) return std::optional<Journal>{};
    Journal j = std::move(**loaded);
    const RuleRebuild& r = rebuild;
    const bool current =
        j.instance == expected.instance && j.context_revision == expected.context_revision && j.core &&
        *j.core == r.core && j.mode_revision == r.mode_revision && j.desired_enabled &&
        j.confirmed_enabled == true && j.confirmed_mode_revision == j.mode_revision && j.accepted == r.target &&
        !j.active && !j.queued && j.blocked.acknowledged && j.proxy.acknowledged && j.applied &&
        j.applied->target == r.target && j.rebuild && j.rebuild->batch_id == r.batch_id && j.rebuild->target == r.target;
    if (!current) return std::optional<Journal>{};
    auto control = program_routing::load_acceptance_control(dir, clock, sleeper);
    if (!control) return control.failure();
    if (!*control) return std::optional<Journal>{};
    const program_routing::Control& held = **control;
    if (held.anchor_ref != j.anchor_ref || held.context_revision != j.context_revision || held.target != r.target ||
        !held.desired_enabled || held.mode_revision != j.mode_revision) {
        return std::optional<Journal>{};
    }
    return std::optional<Journal>(std::move(j));
}

RoutingObservation build_rebuild_observation(const Journal& journal, const RuleRebuild& rebuild,
                                             std::string_view phase, std::string_view code_word) {
    const auto low32 = [](std::uint64_t n) { return static_cast<std::uint32_t>(n & 0xffffffffu); };
    RoutingObservation o;
    o.phase = std::string(phase);
    o.code = std::string(code_word);
    o.intent_revision = journal.context_revision;
    o.saved_revision = rebuild.target.source_saved_revision;
    if (journal.applied) o.applied_saved_revision = journal.applied->target.source_saved_revision;
    o.mode_revision = rebuild.mode_revision;
    o.confirmed_mode_revision = journal.confirmed_mode_revision;
    o.baseline_saved_revision = rebuild.baseline.source_saved_revision;
    o.batch_key = "sha256:" + sha256_hex(rebuild.batch_id);
    o.round_remaining = observation_count(rebuild.round_ids.size());
    if (journal.core) o.core_pid = journal.core->core_pid;
    o.frozen_flows = observation_count(rebuild.frozen.size());
    o.selected_flows = low32(rebuild.matched);
    o.closed_flows = low32(rebuild.closed);
    o.skipped_flows = low32(rebuild.skipped);
    o.pending_flows = observation_count(rebuild.pending.size());
    o.api_port = journal.api_port;
    o.desired_enabled = journal.desired_enabled;
    o.confirmed_enabled = journal.confirmed_enabled;
    o.limited = rebuild.error.has_value() || rebuild.capture_limited;
    return o;
}

std::string_view rebuild_error_reason(std::string_view failure) {
    struct Reason {
        std::string_view code;
        std::string_view reason;
    };
    static constexpr Reason kReasons[] = {
        {code::api_failed.reason(), "api-unavailable"},
        {code::api_read_failed.reason(), "response-limited"},
        {code::connections_limited.reason(), "snapshot-limited"},
        {code::rebuild_snapshot_limited.reason(), "snapshot-limited"},
        {code::rebuild_fence_unavailable.reason(), "fence-unavailable"},
        {code::owner_observation_limited.reason(), "owner-limited"},
        {code::context_changed.reason(), "context-superseded"},
        {code::rebuild_scope_limited.reason(), "scope-limited"},
        {code::rebuild_close_limited.reason(), "close-limited"},
        {code::rebuild_mode_unconfirmed.reason(), "mode-unconfirmed"},
        {code::rebuild_identity_limited.reason(), "identity-limited"},
        {code::core_observation_limited.reason(), "core-observation-limited"},
    };
    for (const auto& r : kReasons) {
        if (r.code == failure) return r.reason;
    }
    return "operation-limited";
}

Result<std::optional<RebuildRoundResult>> run_rebuild_round(const RebuildRoundContext& c) {
    const RuleRebuild& r = c.rebuild;
    if (auto mode = confirm_program_on(c, c.journal); !mode) return mode.failure();
    auto snapshot = read_kernel_api(c.client, c.journal, ApiReadPurpose::rule_rebuild_snapshot, c.guard, c.ops);
    if (!snapshot) return snapshot.failure();
    const json::Value* connections = nullptr;
    if (snapshot->is_object()) {
        auto found = snapshot->find("connections");
        if (found != snapshot->end() && found->is_array()) connections = &*found;
    }
    if (!connections) return fail_code(code::rebuild_snapshot_limited);

    RebuildRoundResult result;
    result.round_ids.assign(r.round_ids.begin(),
                            r.round_ids.begin() + std::min(r.round_ids.size(), kRebuildIdsPerRound));
    for (const std::string& id : result.round_ids) {
        auto flow = std::find_if(r.pending.begin(), r.pending.end(), [&](const FlowIdentity& f) { return f.id == id; });
        if (flow == r.pending.end()) continue;

        auto current = confirm_rebuild_current(c.dir, c.worker_journal, r, c.clock, c.sleeper);
        if (!current) return current.failure();
        if (!*current) return std::optional<RebuildRoundResult>{};
        const Journal& j2 = **current;
        if (auto owner = c.guard(j2); !owner) return owner.failure();

        const json::Value* entry = snapshot_entry(*connections, id);
        if (!entry) {
            result.absent_ids.push_back(id);
            continue;
        }
        const std::optional<FlowIdentity> listed = program_routing::build_flow_identity(*entry);
        if (!listed || !same_flow(*listed, *flow)) {
            // Another connection under that id, or one we cannot tell: left alone.
            result.identity_limited = true;
            continue;
        }

        if (auto mode = confirm_program_on(c, j2); !mode) return mode.failure();
        if (auto owner = c.guard(j2); !owner) return owner.failure();
        auto again = confirm_rebuild_current(c.dir, c.worker_journal, r, c.clock, c.sleeper);
        if (!again) return again.failure();
        if (!*again) return std::optional<RebuildRoundResult>{};

        ++c.deletes;
        auto status = send_kernel_connection_delete(c.client, j2, id, c.ops);
        if (!status || *status < 200 || *status > 299) {
            RoutingObservation o = build_rebuild_observation(j2, r, "rebuild-delete",
                                                             status ? "response-limited" : "transport-failed");
            if (status) o.http_status = static_cast<std::uint16_t>(std::clamp<long>(*status, 0, 65535));
            o.http_method = "DELETE";
            o.api_endpoint = "connection-id";
            o.attempted_flows = 1;
            o.limited = true;
            program_routing::record_routing_observation(std::move(o));
        }
        if (auto owner = c.guard(j2); !owner) return owner.failure();
        result.closed_ids.push_back(id);
    }

    if (auto listing = read_kernel_api(c.client, c.journal, ApiReadPurpose::rule_rebuild_verify, c.guard, c.ops)) {
        result.verification = program_routing::take_connection_ids(*listing);
    } else {
        result.verification = listing.failure();
    }
    return std::optional<RebuildRoundResult>(std::move(result));
}

Result<std::optional<RoutingObservation>> update_rebuild_journal(const Path& dir, const Journal& journal,
                                                                 const RebuildJournalChange& change, Clock& clock,
                                                                 Sleeper& sleeper) {
    std::optional<RoutingObservation> observation;
    auto updated = program_routing::update_hot_publication(
        dir,
        [&](Journal& stored) -> Result<void> {
            if (stored.instance != journal.instance || stored.context_revision != journal.context_revision) {
                return fail_code(code::context_changed);
            }
            observation = change(stored);
            return {};
        },
        clock, sleeper);
    if (!updated) return updated.failure();
    return observation;
}

Result<std::optional<RoutingObservation>> update_rebuild_record(const Path& dir, const Journal& journal,
                                                                const RuleRebuild& rebuild, const RebuildChange& change,
                                                                Clock& clock, Sleeper& sleeper) {
    return update_rebuild_journal(
        dir, journal,
        [&](Journal& stored) -> std::optional<RoutingObservation> {
            if (!stored.rebuild || stored.rebuild->batch_id != rebuild.batch_id ||
                stored.rebuild->target != rebuild.target) {
                return std::nullopt;
            }
            return change(stored, *stored.rebuild);
        },
        clock, sleeper);
}

Result<std::optional<RoutingObservation>> record_rebuild_round_failure(const Path& dir, const Journal& journal,
                                                                       const RuleRebuild& rebuild,
                                                                       std::string_view failure_code,
                                                                       std::uint32_t deletes, Clock& clock,
                                                                       Sleeper& sleeper) {
    return update_rebuild_record(
        dir, journal, rebuild,
        [&](Journal& stored, RuleRebuild& record) {
            record.error = std::string(failure_code);
            record.attempted = true;
            RoutingObservation o =
                build_rebuild_observation(stored, record, "rebuild-round", rebuild_error_reason(failure_code));
            o.attempted_flows = deletes;
            return o;
        },
        clock, sleeper);
}

Result<std::optional<RoutingObservation>> record_rebuild_round_result(const Path& dir, const Journal& journal,
                                                                      const RuleRebuild& rebuild,
                                                                      const RebuildRoundResult& result,
                                                                      std::uint32_t deletes, Clock& clock,
                                                                      Sleeper& sleeper) {
    const bool verified = static_cast<bool>(result.verification);
    std::vector<std::string> gone;
    bool still_listed = false;
    if (verified) {
        for (const auto& id : result.closed_ids) {
            if (lists(*result.verification, id)) still_listed = true;
            else gone.push_back(id);
        }
    }
    return update_rebuild_record(
        dir, journal, rebuild,
        [&](Journal& stored, RuleRebuild& record) {
            const auto left = [&](const FlowIdentity& f) { return lists(result.absent_ids, f.id) || lists(gone, f.id); };
            std::erase_if(record.pending, left);
            std::erase_if(record.frozen, left);
            std::erase_if(record.round_ids, [&](const std::string& id) { return lists(result.round_ids, id); });
            record.closed += gone.size();
            record.skipped += result.absent_ids.size();
            if (result.identity_limited) {
                record.error = std::string(code::rebuild_identity_limited.reason());
            } else if (!verified || (!result.closed_ids.empty() && still_listed)) {
                record.error = std::string(code::rebuild_close_limited.reason());
            } else if (!record.error) {
                record.error = record.capture_error;
            }
            record.attempted = record.round_ids.empty();
            const bool done = is_rebuild_settled(record);
            if (done) {
                record.frozen.clear();
                record.pending.clear();
            }
            const std::string_view word = record.error ? rebuild_error_reason(*record.error)
                                          : (record.selected && record.pending.empty() && !record.capture_limited)
                                              ? std::string_view("complete")
                                              : std::string_view("round-confirmed");
            RoutingObservation o = build_rebuild_observation(stored, record, "rebuild-round", word);
            o.attempted_flows = deletes;
            return o;
        },
        clock, sleeper);
}

Result<void> run_rebuild_round_step(http::Client& client, const Path& dir, const Journal& worker,
                                    const ControlApiOps& ops, Clock& clock, Sleeper& sleeper) {
    if (!worker.rebuild) return {};
    const RuleRebuild rebuild = *worker.rebuild;
    if (!rebuild.selected || rebuild.attempted || is_rebuild_settled(rebuild)) return {};

    auto current = confirm_rebuild_current(dir, worker, rebuild, clock, sleeper);
    if (!current) return current.failure();
    if (!*current) return {};
    const Journal& j = **current;
    program_routing::record_routing_observation(build_rebuild_observation(j, *j.rebuild, "rebuild-round", "attempt"));

    std::uint32_t deletes = 0;
    const OwnerGuard guard = [&](const Journal& guarded) { return verify_kernel_api_owner(guarded, ops); };
    const RebuildRoundContext context{client, j, guard, *j.rebuild, dir, worker, deletes, ops, clock, sleeper};
    auto round = run_rebuild_round(context);

    const auto superseded = [&] {
        RoutingObservation o = build_rebuild_observation(j, *j.rebuild, "rebuild-round", "context-superseded");
        o.attempted_flows = deletes;
        program_routing::record_routing_observation(std::move(o));
    };
    Result<std::optional<RoutingObservation>> recorded = std::optional<RoutingObservation>{};
    if (!round) {
        if (round.code() == code::lock_timeout) {
            // A passing contention on the store: the round runs again next
            // pass (connections it closed then count as skipped) instead of
            // ending the rebuild with its connections on their old route.
            RoutingObservation o = build_rebuild_observation(j, *j.rebuild, "rebuild-round", "operation-limited");
            o.attempted_flows = deletes;
            o.limited = true;
            program_routing::record_routing_observation(std::move(o));
            return {};
        }
        recorded = record_rebuild_round_failure(dir, j, *j.rebuild, round.error(), deletes, clock, sleeper);
    } else if (!*round) {
        superseded();
        return {};
    } else {
        auto again = confirm_rebuild_current(dir, worker, rebuild, clock, sleeper);
        if (!again) return again.failure();
        if (!*again) {
            superseded();
            return {};
        }
        recorded = record_rebuild_round_result(dir, j, *j.rebuild, **round, deletes, clock, sleeper);
    }
    return queue_recorded_observation(std::move(recorded));
}

Result<void> queue_recorded_observation(Result<std::optional<RoutingObservation>> recorded) {
    if (!recorded) return recorded.failure();
    if (*recorded) program_routing::record_routing_observation(std::move(**recorded));
    return {};
}

}  // namespace pyrrox::program_routing_hot
