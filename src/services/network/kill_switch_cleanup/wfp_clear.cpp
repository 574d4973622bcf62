/*
 * Removes the kill switch's policy objects from the filtering platform and then reads the platform
 * again to check that they are gone. clear_wfp_policy does the work: it opens an engine, begins a
 * transaction, has delete_inside remove filters, sublayer and provider in that order, commits, and
 * goes on to the older clean-up only when the later query finds nothing left. A refused deletion
 * or commit goes through abort_path, which settles the transaction guard before it closes the
 * engine. The entry points that change the policy take the coordinator lock before the lease.
 */
#include "services/network/kill_switch_cleanup/wfp_clear.h"

#include "foundation/perf/counters.h"
#include "services/network/kill_switch_cleanup/legacy_firewall.h"
#include "services/network/kill_switch_cleanup/wfp_lease.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace wfp = platform::wfp;
using perf::CounterSlot;

// Caps how many unknown references the failure text describes; their full number is still reported
// beside them.
constexpr std::size_t kReadbackDescriptions = 8;

void end_timer(const perf::PerformanceTimer& timer, bool ok) {
    if (ok) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
}

// The enabled flag is not part of this test, so clear_wfp_policy checks it separately after a
// clear.
bool anything_remains(const WfpPolicyPresence& p) {
    return p.provider_present || p.sublayer_present || p.managed_filter_count > 0 || p.referenced_filter_count > 0;
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// A description in double quotes, with backslash escapes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up out of the control-character branch, so UTF-8
    // sequences pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u{%x}", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An object that is already gone counts as deleted, so a clear can be repeated after a partial
// removal. The filter flag picks which specific not-found codes apply besides the general one.
bool is_tolerated_delete(std::uint32_t status, bool filter) {
    if (status == 0 || status == wfp::kFwpENotFound) return true;
    if (filter) return status == wfp::kFwpEFilterNotFound;
    return status == wfp::kFwpEProviderNotFound || status == wfp::kFwpESublayerNotFound;
}

// Inventory and deletions inside the open transaction.
Result<void> delete_inside(wfp::EngineHandle engine) {
    // This timing covers the inventory as well as the filter deletions; the sublayer and provider
    // share a second timing in the same slot.
    auto filters_timer = perf::start_perf_timer(CounterSlot::WfpFilterDelete);
    auto filters = inventory_wfp_filters(engine);
    if (!filters) {
        perf::record_perf_counter_failure(filters_timer);
        return filters.failure();
    }
    // Filters go first, because the platform refuses to delete a sublayer or provider that is
    // still referenced. The inventory is complete before the first deletion, so no enumeration is
    // running while filters disappear.
    for (const auto& filter : *filters) {
        std::uint32_t status = wfp::fwpm_filter_delete_by_key0(engine, filter.filter_key);
        if (!is_tolerated_delete(status, true)) {
            perf::record_perf_counter_failure(filters_timer);
            return fail(wfp_status_text("FwpmFilterDeleteByKey0", status));
        }
    }
    perf::record_perf_counter_success(filters_timer);
    auto objects_timer = perf::start_perf_timer(CounterSlot::WfpFilterDelete);
    std::uint32_t status = wfp::fwpm_sub_layer_delete_by_key0(engine, kKillSwitchSublayerKey);
    if (!is_tolerated_delete(status, false)) {
        perf::record_perf_counter_failure(objects_timer);
        return fail(wfp_status_text("FwpmSubLayerDeleteByKey0", status));
    }
    status = wfp::fwpm_provider_delete_by_key0(engine, kKillSwitchProviderKey);
    if (!is_tolerated_delete(status, false)) {
        perf::record_perf_counter_failure(objects_timer);
        return fail(wfp_status_text("FwpmProviderDeleteByKey0", status));
    }
    perf::record_perf_counter_success(objects_timer);
    return success();
}

// What still holds the sublayer after an aborted clear, for the failure text.
std::string in_use_readback(const std::string& failure) {
    // A new engine is needed here, since abort_path has already closed the one that held the
    // transaction.
    auto engine = open_wfp_engine();
    if (!engine) return failure + "; WFP reference readback unavailable after transaction abort: " + engine.error();
    auto references = inventory_wfp_sublayer_references(engine->handle());
    if (!references) {
        return failure + "; WFP reference readback unavailable after transaction abort: " + references.error();
    }
    const WfpReferenceSummary summary = summarize_wfp_references(*references);
    std::string unknown = "[";
    std::size_t described = 0;
    describe_unrecognised_wfp_references(*references, [&](const std::string& description) {
        unknown += (described ? ", " : "") + quoted(description);
        // Returning false ends the visit: the eighth description raises the count to 8, 8 < 8 is
        // false, and no ninth is asked for.
        return ++described < kReadbackDescriptions;
    });
    unknown += "]";
    engine->close();
    return failure + "; WFP reference readback after transaction abort: managedFilterCount=" +
           std::to_string(summary.managed) + " referencedFilterCount=" + std::to_string(summary.referenced) +
           " unknownReferenceCount=" + std::to_string(summary.unrecognised) + " unknown=" + unknown;
}

// The abort path: abort, release, close, and the in-use readback when the
// sublayer's deletion was refused because something else still uses it.
std::string abort_path(std::string failure, WfpTransactionGuard& guard, WfpEngine& engine) {
    // A failed abort is added to the original failure instead of replacing it, so the first cause
    // stays at the front of the text.
    if (auto aborted = abort_wfp_transaction(guard); !aborted) {
        failure += "; WFP transaction abort failed: " + aborted.error();
    }
    // The guard is still open only when the abort above failed. One more attempt is made, then the
    // guard is closed whatever the outcome, because its destructor would otherwise use an engine
    // handle that the next step closes.
    if (guard.open()) {
        (void)wfp::fwpm_transaction_abort0(guard.engine());
        guard.close();
    }
    engine.close();
    // The refusal is recognised by its text, so this must be built from the same function name and
    // status as in delete_inside. An in-use refusal of the provider names another function and
    // gets no readback.
    const std::string in_use = wfp_status_text("FwpmSubLayerDeleteByKey0", wfp::kFwpEInUse);
    if (failure.find(in_use) != std::string::npos) return in_use_readback(failure);
    return failure;
}

std::string remains_text(const WfpPolicyPresence& p) {
    return "WFP policy remains after clear: enabled=" + bool_text(p.enabled) +
           " provider=" + bool_text(p.provider_present) + " sublayer=" + bool_text(p.sublayer_present) +
           " managedFilters=" + std::to_string(p.managed_filter_count) +
           " referencedFilters=" + std::to_string(p.referenced_filter_count) +
           " unknownReferences=" + std::to_string(p.unknown_reference_count);
}

// The older builds' clean-up that ends every successful clear.
Result<void> legacy_cleanup(const Clock& clock) {
    // A failed rule migration ends the clean-up before the journal is touched, while a failed
    // journal deletion does not fail the clear.
    if (auto migrated = migrate_legacy_firewall_rules(clock); !migrated) return migrated;
    (void)remove_kill_switch_journal();
    return success();
}

}  // namespace

WfpTransactionGuard::~WfpTransactionGuard() {
    // The engine handle must still be open here, so a guard has to end or be closed before its
    // engine.
    if (open_) (void)wfp::fwpm_transaction_abort0(engine_);
}

Result<void> abort_wfp_transaction(WfpTransactionGuard& guard) {
    // A closed guard succeeds without an engine call or a timing. When the engine refuses the
    // abort, the guard stays open, which is how abort_path knows to try again.
    if (!guard.open()) return success();
    auto timer = perf::start_perf_timer(CounterSlot::WfpTransactionAbort);
    std::uint32_t status = wfp::fwpm_transaction_abort0(guard.engine());
    end_timer(timer, status == 0);
    if (status != 0) return fail(wfp_status_text("FwpmTransactionAbort0", status));
    guard.close();
    return success();
}

Result<void> clear_wfp_policy(const Clock& clock) {
    auto whole = perf::start_perf_timer(CounterSlot::WfpPolicyClear);
    auto engine = open_wfp_engine();
    if (!engine) {
        perf::record_perf_counter_failure(whole);
        return engine.failure();
    }
    auto begin_timer = perf::start_perf_timer(CounterSlot::WfpTransactionBegin);
    std::uint32_t status = wfp::fwpm_transaction_begin0(engine->handle(), 0);
    end_timer(begin_timer, status == 0);
    if (status != 0) {
        perf::record_perf_counter_failure(whole);
        return fail(wfp_status_text("FwpmTransactionBegin0", status));
    }
    // The guard starts after the begin has succeeded, so a refused begin leaves nothing to abort.
    WfpTransactionGuard guard(engine->handle());
    if (auto deleted = delete_inside(engine->handle()); !deleted) {
        perf::record_perf_counter_failure(whole);
        return fail(abort_path(deleted.error(), guard, *engine));
    }
    auto commit_timer = perf::start_perf_timer(CounterSlot::WfpTransactionCommit);
    status = wfp::fwpm_transaction_commit0(engine->handle());
    end_timer(commit_timer, status == 0);
    // The guard is still open after a refused commit, so abort_path rolls the transaction back.
    if (status != 0) {
        perf::record_perf_counter_failure(whole);
        return fail(abort_path(wfp_status_text("FwpmTransactionCommit0", status), guard, *engine));
    }
    // Without this, the guard's destructor would try to abort a transaction that is already
    // committed, on an engine closed below.
    guard.close();
    perf::record_perf_counter_success(whole);
    engine->close();

    // The timing above ends with the commit; what this check finds affects the result but not that
    // counter.
    auto after = query_wfp_policy_presence();
    if (!after) return after.failure();
    if (after->enabled || anything_remains(*after)) return fail(remains_text(*after));
    return legacy_cleanup(clock);
}

Result<void> clear_wfp_policy_with_leases(const Clock& clock) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock();
    if (!coordinator) return coordinator.failure();
    auto timer = perf::start_perf_timer(CounterSlot::WfpPolicyClear);
    // The lease is requested after the coordinator lock, in the same order as in
    // clear_kill_switch; keep the two alike so that they cannot block each other.
    auto lease = acquire_wfp_mutation_lease(clock);
    if (!lease) {
        perf::record_perf_counter_failure(timer);
        return lease.failure();
    }
    auto cleared = clear_wfp_policy(clock);
    lease->release();
    end_timer(timer, cleared.ok());
    return cleared;
}

Result<void> clear_kill_switch(const Clock& clock) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock();
    if (!coordinator) return coordinator.failure();
    auto lease = acquire_wfp_mutation_lease(clock);
    if (!lease) return lease.failure();
    // The query runs under the lease, so another holder of the lease cannot change the policy
    // between this answer and the clear that depends on it.
    auto presence = query_wfp_policy_presence();
    if (!presence) return presence.failure();
    if (anything_remains(*presence)) return clear_wfp_policy(clock);
    return legacy_cleanup(clock);
}

Result<WfpPolicyPresence> probe_wfp_policy_residue() {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock();
    if (!coordinator) return coordinator.failure();
    auto timer = perf::start_perf_timer(CounterSlot::WfpPolicyQuery);
    auto presence = query_wfp_policy_presence();
    end_timer(timer, presence.ok());
    return presence;
}

}  // namespace pyrrox::kill_switch_cleanup
