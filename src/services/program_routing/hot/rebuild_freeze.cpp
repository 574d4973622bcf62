#include "services/program_routing/hot/rebuild_freeze.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using runtime_state::ProgramPolicyTarget;

// One selector as the change detection compares it.
using FoldedSelector = std::tuple<std::string, program_routing::ProgramMatchKind, program_routing::ProgramRuleAction>;
using SelectorGrouping = std::map<std::string, std::vector<FoldedSelector>>;

std::string fold_ascii_letters(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

SelectorGrouping group_selectors(const std::vector<ProgramRule>& rules) {
    SelectorGrouping grouping;
    for (const auto& s : program_routing::collect_rule_selectors(rules)) {
        grouping[s.rule_id].emplace_back(fold_ascii_letters(s.value), s.kind, s.action);
    }
    return grouping;
}

void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// A record belongs to the journal while program routing is wanted and the
// kernel and its mode revision are the ones it was frozen against.
bool rebuild_fits(const Journal& journal, const RuleRebuild& record) {
    return journal.desired_enabled && journal.core && *journal.core == record.core &&
           journal.mode_revision == record.mode_revision;
}

struct Capture {
    std::vector<FlowIdentity> flows;
    std::optional<std::string> error;
};

Capture capture_connections(http::Client& client, const Journal& journal, bool active, const ControlApiOps& ops) {
    if (active) {
        // Content of the new target is already on its way: the connections
        // open now may follow the new rules, so no fence exists.
        return {{}, std::string(code::rebuild_fence_unavailable.reason())};
    }
    const OwnerGuard guard = [&](const Journal& guarded) { return verify_kernel_api_owner(guarded, ops); };
    auto document = read_kernel_api(client, journal, ApiReadPurpose::rule_freeze, guard, ops);
    if (!document) return {{}, document.error()};
    auto snapshot = parse_rebuild_snapshot(std::move(*document));
    if (!snapshot) return {{}, snapshot.error()};
    if (snapshot->limited) return {std::move(snapshot->flows), std::string(code::rebuild_snapshot_limited.reason())};
    return {std::move(snapshot->flows), std::nullopt};
}

Result<void> merge_rebuild(const Path& dir, const Journal& start, const RuleRebuild& running, Clock& clock,
                           Sleeper& sleeper) {
    auto before = program_routing::read_frozen_policy(dir, running.target);
    if (!before) return before.failure();
    auto after = program_routing::read_frozen_policy(dir, start.accepted);
    if (!after) return after.failure();
    const std::vector<std::string> changed = collect_changed_rule_ids(before->rules, after->rules);
    return queue_recorded_observation(update_rebuild_journal(
        dir, start,
        [&](Journal& stored) -> std::optional<RoutingObservation> {
            if (stored.accepted != start.accepted || stored.mode_revision != start.mode_revision || !stored.rebuild ||
                stored.rebuild->batch_id != running.batch_id) {
                return std::nullopt;
            }
            RuleRebuild& r = *stored.rebuild;
            r.target = stored.accepted;
            r.changed_rule_ids.insert(r.changed_rule_ids.end(), changed.begin(), changed.end());
            sort_unique(r.changed_rule_ids);
            r.pending.clear();
            r.round_ids.clear();
            r.selected = false;
            r.attempted = false;
            r.error = r.capture_error;
            return build_rebuild_observation(stored, r, "rebuild-freeze", "target-merged");
        },
        clock, sleeper));
}

Result<void> freeze_new_rebuild(http::Client& client, const Journal& start, const Path& dir,
                                const ControlApiOps& ops, Clock& clock, Sleeper& sleeper,
                                const uuid::RandomSource& random) {
    if (!start.applied || start.applied->target == start.accepted) return {};
    const bool active = start.active.has_value();
    if (!start.desired_enabled || start.confirmed_enabled != true ||
        start.confirmed_mode_revision != start.mode_revision) {
        return {};
    }
    auto baseline = program_routing::read_frozen_policy(dir, start.applied->target);
    if (!baseline) return baseline.failure();
    auto target = program_routing::read_frozen_policy(dir, start.accepted);
    if (!target) return target.failure();
    std::vector<std::string> changed = collect_changed_rule_ids(baseline->rules, target->rules);
    if (changed.empty()) return clear_settled_rebuild(dir, start, start.accepted, clock, sleeper);
    if (!start.core) return {};

    Capture capture = capture_connections(client, start, active, ops);
    if (capture.error) program_routing::observe_hot_error(*capture.error);

    auto batch = uuid::random_v4(random);
    if (!batch) return batch.failure();
    RuleRebuild record;
    record.batch_id = uuid::to_canonical_text(*batch);
    record.baseline = start.applied->target;
    record.target = start.accepted;
    record.mode_revision = start.mode_revision;
    record.core = *start.core;
    record.changed_rule_ids = std::move(changed);
    record.frozen = std::move(capture.flows);
    record.capture_limited = capture.error.has_value();
    record.error = capture.error;
    record.capture_error = capture.error;
    const FreezeContext context{start.accepted, start.core, start.mode_revision, active};
    return queue_recorded_observation(commit_rebuild_freeze(dir, start, record, context, clock, sleeper));
}

}  // namespace

Result<RebuildSnapshot> parse_rebuild_snapshot(json::Value document) {
    const json::Value* connections = nullptr;
    if (document.is_object()) {
        auto found = document.find("connections");
        if (found != document.end() && found->is_array()) connections = &*found;
    }
    if (!connections) return fail_code(code::rebuild_snapshot_limited);

    std::map<std::string, FlowIdentity> taken;
    std::size_t bytes = 0;
    bool limited = false;
    for (const auto& entry : *connections) {
        const auto metadata = entry.is_object() ? entry.find("metadata") : entry.end();
        if (!entry.is_object() || metadata == entry.end() || !metadata->is_object()) {
            limited = true;
            continue;
        }
        const auto type = metadata->find("type");
        if (type == metadata->end() || !type->is_string()) {
            limited = true;
            continue;
        }
        if (!program_routing::is_rebuild_candidate(entry)) continue;
        std::optional<FlowIdentity> identity = program_routing::build_flow_identity(entry);
        if (!identity) {
            limited = true;
            continue;
        }
        if (taken.size() >= kMaxRebuildSnapshotFlows) {
            limited = true;
            break;
        }
        bytes += identity->id.size() + identity->process_path.size() + identity->started_at.size() +
                 identity->network.size();
        if (bytes > kMaxRebuildSnapshotBytes) {
            limited = true;
            break;
        }
        auto [at, inserted] = taken.insert_or_assign(identity->id, std::move(*identity));
        if (!inserted) limited = true;
    }
    RebuildSnapshot snapshot;
    snapshot.limited = limited;
    snapshot.flows.reserve(taken.size());
    for (auto& [id, flow] : taken) snapshot.flows.push_back(std::move(flow));
    return snapshot;
}

std::vector<std::string> collect_changed_rule_ids(const std::vector<ProgramRule>& baseline,
                                                  const std::vector<ProgramRule>& target) {
    const SelectorGrouping before = group_selectors(baseline);
    const SelectorGrouping after = group_selectors(target);
    std::vector<std::string> changed;
    const auto differs = [](const SelectorGrouping& other, const std::string& id, const std::vector<FoldedSelector>& mine) {
        auto found = other.find(id);
        return found == other.end() || found->second != mine;
    };
    for (const auto& [id, selectors] : before) {
        if (differs(after, id, selectors)) changed.push_back(id);
    }
    for (const auto& [id, selectors] : after) {
        if (differs(before, id, selectors)) changed.push_back(id);
    }
    sort_unique(changed);
    return changed;
}

Result<std::optional<RoutingObservation>> commit_rebuild_freeze(const Path& dir, const Journal& start,
                                                                const RuleRebuild& record,
                                                                const FreezeContext& context, Clock& clock,
                                                                Sleeper& sleeper) {
    return update_rebuild_journal(
        dir, start,
        [&](Journal& stored) -> std::optional<RoutingObservation> {
            const bool superseded = stored.accepted != context.accepted || (!context.active && stored.active) ||
                                    stored.mode_revision != context.mode_revision || stored.core != context.core;
            if (superseded) return std::nullopt;
            // A rebuild that started meanwhile wins.
            if (stored.rebuild && !is_rebuild_settled(*stored.rebuild)) return std::nullopt;
            stored.rebuild = record;
            return build_freeze_observation(stored, *stored.rebuild);
        },
        clock, sleeper);
}

Result<void> clear_settled_rebuild(const Path& dir, const Journal& start, const ProgramPolicyTarget& accepted,
                                   Clock& clock, Sleeper& sleeper) {
    auto cleared = update_rebuild_journal(
        dir, start,
        [&](Journal& stored) -> std::optional<RoutingObservation> {
            if (stored.accepted == accepted) stored.rebuild.reset();
            return std::nullopt;
        },
        clock, sleeper);
    if (!cleared) return cleared.failure();
    return {};
}

RoutingObservation build_freeze_observation(const Journal& journal, const RuleRebuild& record) {
    return build_rebuild_observation(journal, record, "rebuild-freeze",
                                     record.error ? rebuild_error_reason(*record.error) : std::string_view("frozen"));
}

Result<void> cancel_rule_rebuild(const Path& dir, const Journal& start, Clock& clock, Sleeper& sleeper) {
    return queue_recorded_observation(update_rebuild_journal(
        dir, start,
        [](Journal& stored) -> std::optional<RoutingObservation> {
            if (!stored.rebuild) return std::nullopt;
            RoutingObservation o = build_rebuild_observation(stored, *stored.rebuild, "rebuild-freeze", "cancelled");
            stored.rebuild.reset();
            return o;
        },
        clock, sleeper));
}

Result<void> freeze_rule_rebuild(http::Client& client, std::string_view instance, const Path& dir,
                                 const ControlApiOps& ops, Clock& clock, Sleeper& sleeper,
                                 const uuid::RandomSource& random) {
    auto loaded = program_routing::load_program_rules_journal(dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded || (*loaded)->instance != instance) return {};
    const Journal& start = **loaded;
    if (start.rebuild) {
        const RuleRebuild& running = *start.rebuild;
        if (!rebuild_fits(start, running)) return cancel_rule_rebuild(dir, start, clock, sleeper);
        if (!is_rebuild_settled(running)) {
            if (running.target == start.accepted) return {};
            return merge_rebuild(dir, start, running, clock, sleeper);
        }
    }
    return freeze_new_rebuild(client, start, dir, ops, clock, sleeper, random);
}

}  // namespace pyrrox::program_routing_hot
