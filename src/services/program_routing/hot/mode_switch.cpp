/*
 * Brings the kernel's mode in line with the journal's wanted mode, then closes connections left
 * from the old mode in bounded rounds. A switch reads the mode, captures the old connections if it
 * differs, checks owner and stored journal again, patches, and reads back before anything is
 * recorded as confirmed. Clean-up then deletes a slice of the captured ids, lists the connections
 * again and folds the result into the stored journal. Progress lives in that journal, so the one
 * passed in is a snapshot that is compared with the stored one before the patch and before each
 * delete.
 */
#include "services/program_routing/hot/mode_switch.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "services/program_routing/rules/acceptance_sync.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/hot/hot_observations.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::Cleanup;

constexpr std::string_view kProgramOn = "program_on";
constexpr std::string_view kProgramOff = "program_off";

bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Whether old flows may still be open by the clean-up record itself.
bool cleanup_open(const Cleanup& cleanup) { return cleanup.limited || !cleanup.ids.empty(); }

// The journal as stored now with the context's acceptance applied in memory;
// "program_rules_context_changed" when there is no journal.
Result<Journal> reload_mode_journal(const Path& dir, Clock& clock, Sleeper& sleeper) {
    auto stored = program_routing::load_program_rules_journal(dir, clock, sleeper);
    if (!stored) return stored.failure();
    if (!*stored) return fail_code(code::context_changed);
    return std::move(**stored);
}

}  // namespace

std::string_view wanted_mode(const Journal& journal) { return journal.desired_enabled ? kProgramOn : kProgramOff; }

// Success does not mean that the mode was switched: the step also succeeds when a newer revision
// has overtaken it or when the content is not ready yet. In both cases no patch is sent and a
// later pass has to look again.
Result<void> switch_kernel_mode(http::Client& client, const Path& dir, const Journal& journal,
                                const std::optional<Control>& held, const ControlApiOps& ops, Clock& clock,
                                Sleeper& sleeper) {
    // The revision is pinned for the whole step. Later writes name it, so a toggle made meanwhile
    // is not confirmed by work done for the older one.
    const std::uint64_t m = journal.mode_revision;
    const std::string_view wanted = wanted_mode(journal);
    const OwnerGuard guard = [&](const Journal& j) { return verify_kernel_api_owner(j, ops); };

    auto observed_document = read_kernel_api(client, journal, ApiReadPurpose::mode_observe, guard, ops);
    if (!observed_document) return observed_document.failure();
    const std::optional<std::string> observed = kernel_mode_of(*observed_document);
    // Without a readable mode there is nothing to compare, so the step fails before any capture or
    // patch.
    if (!observed) {
        record_hot_observation(journal, "mode-readback", "mode-missing", true, std::string_view{});
        return fail_code(code::mode_unknown);
    }
    const bool was_other_mode = *observed != wanted;
    // A settled mode that still matches leaves no observation here, which keeps the periodic check
    // from recording the same fact again and again.
    if (journal.confirmed_mode_revision != m || was_other_mode) {
        record_hot_observation(journal, "mode-readback", "observed", true, *observed);
    }

    if (was_other_mode) {
        // The connections of the old mode, taken before the switch, once per mode revision.
        if (journal.cleanup.mode_revision != m) {
            // The capture is best effort. If listing or collecting fails, the switch still goes
            // on, with `limited` telling that old connections may have been missed. Taken after
            // the switch, the list would also hold connections opened under the new mode.
            program_routing::OldFlowCandidates candidates;
            auto listing = read_kernel_api(client, journal, ApiReadPurpose::toggle_freeze, guard, ops);
            if (listing) {
                auto ids = program_routing::collect_old_flow_candidates(std::move(listing).value());
                if (ids) candidates.ids = std::move(ids).value();
                else candidates.limited = true;
            } else {
                candidates.limited = true;
            }
            if (candidates.limited) program_routing::observe_hot_error(code::old_flow_snapshot_limited.reason());
            if (auto recorded = program_routing::record_old_flow_candidates(dir, journal, m, candidates, clock, sleeper);
                !recorded) {
                // A capture that could not be stored does not stop the switch either; the clean-up
                // is then treated as pending further down.
                program_routing::observe_hot_error(recorded.error());
            }
        }

        // The reads and the journal write above take time, so the owner is checked once more right
        // before the request that changes the kernel.
        if (auto owner = record_mode_patch_guard_block(verify_kernel_api_owner(journal, ops), journal); !owner) {
            return owner.failure();
        }

        // The commands may have changed the wanted mode meanwhile.
        auto reloaded = reload_mode_journal(dir, clock, sleeper);
        if (!reloaded) return reloaded.failure();
        auto control = program_routing::load_context_acceptance(dir, *reloaded, clock, sleeper);
        if (!control) return control.failure();
        // The acceptance control can be ahead of the stored journal, so it is applied before the
        // comparison. If this step began with revision 7 and the result now carries 8, it leaves
        // without patching.
        if (*control) program_routing::apply_control_to_journal(*reloaded, **control);
        if (reloaded->instance != journal.instance || reloaded->mode_revision != m) {
            record_hot_observation(journal, "mode-patch", "context-superseded", false, std::nullopt);
            return {};
        }
        // Routing by program waits until the kernel has fetched the content it routes by.
        if (wanted == kProgramOn &&
            !(reloaded->accepted == journal.accepted && !reloaded->active && !reloaded->queued &&
              reloaded->blocked.acknowledged && reloaded->proxy.acknowledged)) {
            // Only switching on waits; a switch to "program_off" passes this test whatever the
            // content's state.
            record_hot_observation(journal, "mode-wait", "content-pending", false, std::nullopt);
            return {};
        }
        // The patch's own error is replaced, since a failed request leaves open which mode the
        // kernel is in.
        if (auto patched = patch_kernel_mode(client, journal, wanted, ops); !patched) {
            return fail_code(code::mode_unknown);
        }
    }

    // This read also runs when no patch was needed. An accepted patch alone is not taken as proof
    // of the mode.
    auto confirm_document = read_kernel_api(client, journal, ApiReadPurpose::mode_confirm, guard, ops);
    if (!confirm_document) return confirm_document.failure();
    const std::optional<std::string> confirmed = kernel_mode_of(*confirm_document);
    // An empty optional compares unequal to the wanted text, so a missing mode counts as a
    // mismatch too.
    if (confirmed != wanted) {
        record_hot_observation(journal, "mode-readback", "mismatch", true,
                               confirmed ? std::string_view(*confirmed) : std::string_view{});
        return fail_code(code::mode_unknown);
    }
    if (journal.confirmed_mode_revision != m) {
        record_hot_observation(journal, "mode-readback", "confirmed", true, wanted);
    }

    // The caller's journal does not yet hold a capture made in this step:
    // after a switch old flows are then taken as possibly open.
    const bool pending =
        journal.cleanup.mode_revision == m ? cleanup_open(journal.cleanup) : (was_other_mode || cleanup_open(journal.cleanup));
    // The pending flag is written before clean-up runs, so an interruption in between leaves the
    // control saying that old flows may be open. For example, with a passed clean-up of revision
    // 6, a step for revision 7 and a switch just made, the flag is true even if no ids are listed.
    if (held) {
        if (auto written = program_routing::write_mode_confirmation(dir, *held, journal.instance, pending, clock, sleeper);
            !written) {
            // Leaving here keeps the journal's confirmed revision as it was; if that is behind,
            // `mode_pass_due` reports the next pass as due.
            return written.failure();
        }
    }
    // The acceptance control may already say confirmed: a journal that does
    // not agree ends the step with that failure, never as a success.
    if (auto recorded = program_routing::record_mode_confirmed(dir, journal, m, wanted == kProgramOn, clock, sleeper);
        !recorded) {
        return recorded.failure();
    }

    // One call handles one slice of ids at most. If it fails, the control keeps the pending flag
    // written above.
    if (auto cleaned = run_old_flow_cleanup(client, journal, m, dir, ops, clock, sleeper); !cleaned) {
        return cleaned.failure();
    }

    if (held) {
        // The clean-up changed the stored ids, not the caller's copy, so the final flag needs a
        // fresh read.
        auto after = reload_mode_journal(dir, clock, sleeper);
        if (!after) return after.failure();
        bool still_pending = false;
        if (after->cleanup.mode_revision == m) {
            still_pending = cleanup_open(after->cleanup);
        } else if (was_other_mode) {
            // A switch was made but the journal holds no capture for this revision, so nothing
            // shows that the old flows are gone.
            still_pending = true;
        } else {
            // With no switch and no clean-up record for this revision, the earlier answer is
            // carried over. `held` still has the value from before this step's first write, so a
            // pending flag confirmed for the same instance and revision is not lost.
            const bool held_pending = held->confirmed && held->confirmed->instance == journal.instance &&
                                      held->confirmed->revision == m && held->confirmed->cleanup_pending;
            still_pending = held_pending || cleanup_open(after->cleanup);
        }
        if (auto written =
                program_routing::write_mode_confirmation(dir, *held, journal.instance, still_pending, clock, sleeper);
            !written) {
            return written.failure();
        }
    }
    return {};
}

// A round is a copy of the open ids in `round_ids`, worked off over several calls. A call resumes
// the stored round or starts a new one, and returns success without work when the stored clean-up
// is not for this instance and revision or is already finished.
Result<void> run_old_flow_cleanup(http::Client& client, const Journal& journal, std::uint64_t mode_revision,
                                  const Path& dir, const ControlApiOps& ops, Clock& clock, Sleeper& sleeper) {
    const std::uint64_t m = mode_revision;
    const auto ours = [&](const Journal& stored) {
        return stored.instance == journal.instance && stored.mode_revision == m && stored.cleanup.mode_revision == m &&
               !stored.cleanup.attempted;
    };
    auto loaded = program_routing::load_program_rules_journal(dir, clock, sleeper);
    if (!loaded) return loaded.failure();
    if (!*loaded || !ours(**loaded)) return {};
    std::vector<std::string> round_ids = (*loaded)->cleanup.round_ids;

    // A new round starts only when the last one is used up and ids are still open.
    if (round_ids.empty() && !(*loaded)->cleanup.ids.empty()) {
        auto started = program_routing::update_for_mode_revision(
            dir, journal, m,
            [](Journal& stored) {
                Cleanup& cleanup = stored.cleanup;
                // The journal may have changed since it was loaded, so the conditions are tested
                // again on the stored copy. Returning early leaves it unchanged and is not an
                // error.
                if (cleanup.mode_revision != stored.mode_revision || cleanup.attempted || !cleanup.round_ids.empty() ||
                    cleanup.rounds >= kMaxCleanupRounds) {
                    return;
                }
                // Rounds are counted as they start, so an interrupted one uses up an attempt too.
                // With ids a and b and no rounds yet, this stores one round holding a and b.
                ++cleanup.rounds;
                cleanup.round_ids = cleanup.ids;
            },
            clock, sleeper);
        if (!started) return started.failure();
        auto again = reload_mode_journal(dir, clock, sleeper);
        if (!again) return again.failure();
        if (!ours(*again)) return {};
        // The update may have declined to start a round. The list is then empty, no delete is
        // sent, and the verification below still runs.
        round_ids = again->cleanup.round_ids;
    }

    const std::string_view wanted = wanted_mode(journal);
    const OwnerGuard guard = [&](const Journal& j) { return verify_kernel_api_owner(j, ops); };
    std::vector<std::string> attempted(round_ids.begin(),
                                       round_ids.begin() + std::min(round_ids.size(), kCleanupIdsPerCall));
    bool failure_mark = false;
    for (const std::string& id : attempted) {
        // Owner, kernel mode and stored revision are checked anew for each id, because any of them
        // can change between two deletes and the captured ids are only to be closed under the
        // wanted mode.
        if (auto owner = verify_kernel_api_owner(journal, ops); !owner) return owner.failure();
        auto configs = read_kernel_api(client, journal, ApiReadPurpose::toggle_cleanup_mode, guard, ops);
        if (!configs) return configs.failure();
        const std::optional<std::string> mode = kernel_mode_of(*configs);
        if (mode != wanted) {
            record_hot_observation(journal, "mode-cleanup", "mode-changed", true,
                                   mode ? std::string_view(*mode) : std::string_view{});
            // Leaving inside the loop skips the result record, so ids already deleted in this call
            // stay in the stored round until a later call verifies them.
            return fail_code(code::mode_unknown);
        }
        // A newer mode revision, another instance or a changed wanted mode
        // ends the round here; the next pass starts from the stored state.
        auto current = program_routing::load_program_rules_journal(dir, clock, sleeper);
        if (!current) return current.failure();
        if (!*current || (*current)->instance != journal.instance || (*current)->mode_revision != m) return {};
        auto control = program_routing::load_acceptance_control(dir, clock, sleeper);
        if (!control) return control.failure();
        // A toggle can show in the control before it reaches the journal, so a differing revision
        // there ends the round as well.
        if (*control && program_routing::control_belongs_to(**control, **current) && (*control)->mode_revision != m) {
            return {};
        }
        // One failed delete does not stop the others; it only marks the round for the result
        // below.
        if (!delete_kernel_connection(client, journal, id, ops)) failure_mark = true;
    }

    // Only a starting value: both branches below replace it.
    Result<std::vector<std::string>> verified = fail_code(code::api_failed);
    if (auto listing = read_kernel_api(client, journal, ApiReadPurpose::toggle_cleanup_verify, guard, ops)) {
        verified = program_routing::take_connection_ids(*listing);
    } else {
        // The failed listing is passed on as a value, so the attempt is still recorded although
        // nothing could be verified.
        verified = listing.failure();
    }
    if (!verified || failure_mark) program_routing::observe_hot_error(code::old_flow_cleanup_limited.reason());

    auto observation = record_cleanup_round_result(dir, journal, m, verified, failure_mark, attempted, clock, sleeper);
    if (!observation) return observation.failure();
    program_routing::record_routing_observation(std::move(observation).value());
    return {};
}

Result<RoutingObservation> record_cleanup_round_result(const Path& dir, const Journal& journal,
                                                       std::uint64_t mode_revision,
                                                       const Result<std::vector<std::string>>& verified,
                                                       bool failure_mark, const std::vector<std::string>& attempted,
                                                       Clock& clock, Sleeper& sleeper) {
    // This chooses only the observation's code; whether another attempt follows depends on the ids
    // and rounds left in the journal.
    const bool retry = failure_mark || !verified;
    std::size_t closed = 0;
    if (verified) {
        // An id counts as closed when the new listing lacks it, whether the delete or the
        // connection itself ended it. Attempted a, b, c against a listing of b and x gives 2;
        // without a listing the count stays 0.
        for (const auto& id : attempted) closed += contains(*verified, id) ? 0 : 1;
    }
    RoutingObservation observation;
    auto updated = program_routing::update_hot_publication(
        dir,
        [&](Journal& stored) -> Result<void> {
            if (stored.instance != journal.instance || stored.context_revision != journal.context_revision) {
                return fail_code(code::context_changed);
            }
            Cleanup& cleanup = stored.cleanup;
            // If the revision has moved on, the clean-up record is left alone, and the observation
            // reports the stored revision with its own pending count.
            if (stored.mode_revision == mode_revision) {
                if (verified) {
                    // Ids are dropped only on the evidence of a listing. This also removes ids not
                    // attempted in this call whose connections have ended.
                    std::erase_if(cleanup.ids, [&](const std::string& id) { return !contains(*verified, id); });
                }
                // Attempted ids leave the round even if still open, but stay in `ids` for the next
                // one. With a, b, c in both lists, a and b attempted and b, c still listed, `ids`
                // becomes b, c and the round keeps c.
                std::erase_if(cleanup.round_ids, [&](const std::string& id) {
                    return contains(attempted, id) || !contains(cleanup.ids, id);
                });
                // The last permitted round must be worked off before the limit counts as reached.
                const bool rounds_spent = cleanup.round_ids.empty() && cleanup.rounds >= kMaxCleanupRounds;
                // Once set, later calls for this revision do no more clean-up, either because
                // nothing is open or because the rounds are used up.
                cleanup.attempted = cleanup.ids.empty() || rounds_spent;
                // An incomplete capture keeps this set even when all known ids are closed, since
                // unlisted old flows may remain.
                cleanup.limited = (!cleanup.ids.empty() && rounds_spent) || cleanup.capture_limited;
            }
            // Filling the observation inside the update makes it show the record just after this
            // change.
            observation.phase = "mode-cleanup";
            observation.code = retry ? "retry-pending" : "round-confirmed";
            observation.intent_revision = stored.context_revision;
            observation.mode_revision = stored.mode_revision;
            observation.attempted_flows = observation_count(attempted.size());
            observation.closed_flows = observation_count(closed);
            observation.pending_flows = observation_count(cleanup.ids.size());
            observation.desired_enabled = stored.desired_enabled;
            observation.confirmed_enabled = stored.confirmed_enabled;
            observation.limited = cleanup.limited;
            return {};
        },
        clock, sleeper);
    if (!updated) return updated.failure();
    return observation;
}

}  // namespace pyrrox::program_routing_hot
