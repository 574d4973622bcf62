/*
 * Moves a journal's program-rule content one step toward the kernel per call. The journal is read
 * once before the update to learn which target to compile, and the compiled result goes into an
 * update callback that decides again from the journal it is given. A publication counts its phase
 * from 0 to 3; a slot changes only while both slots are acknowledged, and the content counts as
 * applied only after the last stage is acknowledged too.
 */
#include "services/program_routing/hot/content_step.h"

#include <optional>
#include <string>

#include "foundation/timestamp.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/routing_observation.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::Applied;
using program_routing::Content;
using program_routing::Journal;
using program_routing::ProgramPolicyTarget;
using program_routing::Publication;
using program_routing::RoutingObservation;
using program_routing::SlotName;

struct Compiled {
    ProgramPolicyTarget target;
    Content content;
};

Result<Compiled> compile_target(const program_routing::Path& dir, const ProgramPolicyTarget& target, bool udp) {
    auto settings = program_routing::read_frozen_policy(dir, target);
    if (!settings) return settings.failure();
    return Compiled{target, program_routing::compile_program_predicate(*settings, udp)};
}

// Whether `applied` moved: it appeared, vanished or names another saved revision.
bool applied_changed(const std::optional<Applied>& before, const std::optional<Applied>& after) {
    if (before.has_value() != after.has_value()) return true;
    // Two empty values count as unmoved. With both present only the saved revision decides: 4 to 5
    // is a move, while a new hash or time under revision 4 is not.
    return before && before->target.source_saved_revision != after->target.source_saved_revision;
}

RoutingObservation content_observation(const Journal& j, std::string_view observed_code) {
    RoutingObservation o;
    o.phase = "content-load";
    o.code = std::string(observed_code);
    o.intent_revision = j.context_revision;
    o.saved_revision = j.accepted.source_saved_revision;
    if (j.applied) o.applied_saved_revision = j.applied->target.source_saved_revision;
    o.mode_revision = j.mode_revision;
    // Set only during a publication. A stage is counted before this runs, so the first published
    // stage reports 1 and a publication just started reports 0.
    if (j.active) o.content_stage = static_cast<std::uint32_t>(j.active->phase);
    o.desired_enabled = j.desired_enabled;
    // A confirmed publication is still not ready while another target is queued behind it.
    o.content_ready = observed_code == "whole-confirmed" && !j.queued && j.blocked.acknowledged && j.proxy.acknowledged;
    return o;
}

// One stage: its slot replaced through a fresh publication slot only when its
// predicate differs from what the slot holds now.
Result<void> publish_stage(Journal& j, Clock& clock) {
    Publication& active = *j.active;
    const program_routing::Stage stage = active.stages.at(active.phase);
    // Counted even when the slot stays as it is; otherwise an unchanged stage would be tried again
    // on each call and the publication would never reach 3.
    ++active.phase;
    program_routing::Slot& slot = stage.slot == SlotName::Blocked ? j.blocked : j.proxy;
    // The slot keeps its acknowledgement, so the next call can go on to the next stage without
    // waiting for the kernel.
    if (stage.predicate == slot.predicate) return {};
    auto fresh = program_routing::build_publication_slot(j.instance, stage.slot, stage.predicate, clock);
    if (!fresh) return fresh.failure();
    slot = std::move(fresh).value();
    active.offered_any = true;
    return {};
}

}  // namespace

Result<void> publish_content_step(const program_routing::Path& dir, const Journal& pass, Clock& clock,
                                  Sleeper& sleeper, const std::function<void()>& before_lock) {
    auto loaded = program_routing::load_program_rules_journal(dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded || (*loaded)->instance != pass.instance) return {};
    const Journal& content = **loaded;

    // Compiled before any lock: reading and compiling a policy may take a while.
    std::optional<Compiled> queued_compiled;
    std::optional<Compiled> accepted_compiled;
    if (content.queued) {
        auto compiled = compile_target(dir, *content.queued, content.udp_supported);
        if (!compiled) return compiled.failure();
        queued_compiled = std::move(compiled).value();
    } else if (!content.applied && !content.active) {
        // Without it there is only no launch content to confirm.
        if (auto compiled = compile_target(dir, content.accepted, content.udp_supported)) {
            // A failed compile is dropped here and turns into initial_content_unavailable below,
            // if the launch content is still unconfirmed by then.
            accepted_compiled = std::move(compiled).value();
        }
    }

    if (before_lock) before_lock();

    // Filled inside the update but handed on after it, so a failed update reports nothing.
    std::optional<RoutingObservation> observation;
    auto updated = program_routing::update_hot_publication(
        dir,
        [&](Journal& j) -> Result<void> {
            if (j.instance != pass.instance || j.context_revision != pass.context_revision) {
                return fail_code(code::context_changed);
            }
            const bool was_active = j.active.has_value();
            const std::uint64_t phase_before = was_active ? j.active->phase : 0;
            const std::optional<Applied> applied_before = j.applied;

            if (j.blocked.acknowledged && j.proxy.acknowledged) {
                const auto now = [&] { return timestamp::format_rfc3339_utc(clock.wall_now()); };
                // Three stages take the phase from 0 to 3, and the gate above then holds until the
                // last one is acknowledged. Changed content thus needs at least five calls: one to
                // start, three to publish, one to confirm.
                if (j.active && j.active->phase >= 3) {
                    // Built from the active publication before it is reset, and not from `queued`:
                    // a target queued meanwhile waits for a later call.
                    j.applied = Applied{{}, j.active->target, j.active->content.hash, now()};
                    j.active.reset();
                    j.content_error.reset();
                } else if (j.active) {
                    if (auto published = publish_stage(j, clock); !published) return published.failure();
                } else if (!j.queued) {
                    if (!j.applied) {
                        if (!accepted_compiled) return fail_code(code::initial_content_unavailable);
                        j.applied = Applied{{}, j.accepted, accepted_compiled->content.hash, now()};
                    }
                } else {
                    if (!queued_compiled || *j.queued != queued_compiled->target) {
                        return fail_code(code::saved_version_unavailable);
                    }
                    // Equal hashes mean that the slots need no change, so a new revision of the
                    // same rules is recorded without any stage.
                    if (j.applied && j.applied->content_hash == queued_compiled->content.hash) {
                        j.applied = Applied{{}, *j.queued, queued_compiled->content.hash, now()};
                    } else {
                        const auto stages = program_routing::combine_content_predicates(
                            j.blocked.predicate, j.proxy.predicate, queued_compiled->content);
                        j.active = Publication{{}, *j.queued, queued_compiled->content,
                                               {stages.begin(), stages.end()}, 0, false};
                    }
                    // Cleared last, since both branches above read it.
                    j.queued.reset();
                }
            }

            const bool moved = applied_changed(applied_before, j.applied);
            // While a slot is unacknowledged nothing has changed, so neither branch matches and no
            // observation is made.
            if (j.active && (!was_active || j.active->phase != phase_before || moved)) {
                observation = content_observation(j, "stage-published");
            } else if (!j.active && (was_active || moved)) {
                observation = content_observation(j, "whole-confirmed");
            }
            return {};
        },
        clock, sleeper);
    if (!updated) return updated.failure();
    if (observation) program_routing::record_routing_observation(std::move(*observation));
    return {};
}

}  // namespace pyrrox::program_routing_hot
