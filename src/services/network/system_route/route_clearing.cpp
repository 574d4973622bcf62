/*
 * Carries out the journal's clearing from load to orphan scan. Unusable files go aside first, a
 * legacy file is moved to the current location, and then one ClearingRun works through either the
 * ownership records or the legacy targets, depending on the schema. Each item ends as cleared,
 * already absent, archived, set aside or failed, and failed ones are put into a second journal,
 * remaining. The archive is committed before that journal is written or the files are deleted, and
 * the orphan scan comes after both, so its findings do not affect what the journal keeps.
 */
#include "services/network/system_route/route_clearing.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "foundation/record_file.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/record_revoke.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/synthetic_ipv6.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "vocabulary/saturating.h"

namespace pyrrox::system_route {
namespace {

using platform::Path;

constexpr std::string_view kPreservationArchiveFile = "legacy-route-preservations.json";
constexpr const char* kAddressNotOnOwnTun =
    "synthetic IPv6 address is not on an own TUN adapter; left in place and set aside from the journal";
constexpr const char* kLegacyRouteOffPhysical =
    "legacy route is not confirmed on a current physical interface; left in place and set aside from the journal";

// Moves a journal found at the legacy location to the current one, provided
// the legacy file still holds exactly the chosen journal.
Result<void> normalize_legacy_location(const RouteStatePaths& paths, const RouteState& chosen) {
    auto text = read_route_journal_text(paths.legacy);
    if (!text) return fail("legacy journal normalization read failed: " + text.error());
    // Nothing at the legacy location means there is nothing to move.
    if (!*text) return {};
    auto journal = read_route_state(**text);
    if (!journal) return journal.failure();
    if (auto valid = validate_route_journal(*journal); !valid) return valid.failure();
    // The file is read again here because it may have changed since the load; deleting it then
    // would lose entries that the chosen journal does not hold.
    if (*journal != chosen) return fail("legacy route journal changed before normalization");
    // Written before the legacy file is removed. A stop between the two steps leaves two equal
    // journals, which the next load accepts, whereas the other order could leave none.
    if (auto written = serialize_route_state(paths.current, chosen); !written) return written.failure();
    if (auto removed = platform::remove_file(paths.legacy); !removed && !platform::is_not_found(removed.failure())) {
        return fail("legacy journal normalization retirement failed: " + removed.error());
    }
    return {};
}

// The journal written back holds only what failed; it starts empty.
RouteState empty_remaining_journal(const RouteState& loaded, const Clock& clock) {
    if (loaded.schema_version == kOwnershipSchema) {
        // The copy keeps the operation, interface names and fingerprint, which a later run needs
        // to judge the records put back. Only the lists and the marks of applied state are
        // emptied.
        RouteState remaining = loaded;
        remaining.records.clear();
        remaining.targets.clear();
        remaining.protected_destinations.clear();
        remaining.dns_server_ips.clear();
        remaining.protected_ipv6_destinations.clear();
        remaining.dns_server_ipv6_ips.clear();
        remaining.tun_interface_index.reset();
        remaining.ipv6_default_route_applied = false;
        remaining.tun_ipv6_address_applied = false;
        return remaining;
    }
    // A legacy journal starts from a blank state with just its phase carried over;
    // clear_legacy_targets adds each failed target through retain_target_in_journal.
    RouteState remaining;
    remaining.schema_version = kLegacySchema;
    remaining.phase = loaded.phase;
    remaining.applied_at = timestamp::format_rfc3339_utc(clock.wall_now());
    return remaining;
}

void count(RouteClearResult& result, std::uint64_t cleared) {
    // The 0 of revoke_route_record lands in already_absent, also when the route vanished although
    // the system call reported an error.
    add_saturating(cleared == 0 ? result.already_absent : result.removed);
}

// One pass over a loaded journal. It holds references to the four objects it is given, so they
// must outlive it. The caller picks one of the two clear methods by schema and asks for
// preservations afterwards.
class ClearingRun {
public:
    ClearingRun(const RouteState& loaded, RouteState& remaining, RouteClearResult& result, const Clock& clock)
        : loaded_(loaded), remaining_(remaining), result_(result), clock_(clock) {}

    void clear_ownership_records() {
        for (const auto& record : loaded_.records) {
            // A record for what is not this system's is reported and dropped:
            // kept, it would be met and refused again at every start.
            auto foreign = foreign_route_reason(record.postimage);
            // When ownership cannot be established the record is kept as a failure, because
            // dropping it would lose the only note of a route that may still be this system's.
            if (!foreign) {
                record_route_clear_failure(result_, record.target, foreign.error());
                remaining_.records.push_back(record);
                continue;
            }
            if (*foreign) {
                record_route_set_aside(result_, record.target, std::move(**foreign));
                continue;
            }
            // This repeats the foreign-route check on its own. The check above exists to tell a
            // record to drop from one to keep, which a plain failure from here would not show.
            auto cleared = revoke_route_record(record);
            if (cleared) {
                count(result_, *cleared);
                continue;
            }
            record_route_clear_failure(result_, record.target, cleared.error());
            remaining_.records.push_back(record);
        }
        // The address is tried only when the journal both marks it as applied and names its
        // interface.
        if (!loaded_.tun_ipv6_address_applied || !loaded_.tun_interface_index) return;
        const auto index = *loaded_.tun_interface_index;
        auto removed = remove_synthetic_tun_ipv6_address(index, loaded_.tun_interface_fingerprint);
        if (removed) {
            count(result_, *removed ? 1 : 0);
            return;
        }
        const auto target = RouteClearTarget::tun_ipv6_address(index);
        // Asked only after the removal failed, to tell an address on another adapter, which leaves
        // the journal, from a real failure, which stays in it.
        if (set_aside_foreign_address(target)) return;
        record_route_clear_failure(result_, target, removed.error());
        // Index and mark go back together, since the next run skips the address when either is
        // missing.
        remaining_.tun_interface_index = index;
        remaining_.tun_ipv6_address_applied = true;
    }

    void clear_legacy_targets(const std::vector<RouteClearTarget>& targets) {
        for (const auto& target : targets) {
            auto outcome = clear_legacy_target(target);
            // An outcome without a count means set aside when a reason is waiting, and archived
            // when none is; an archived target needs no entry here. The exchange empties the
            // reason, so it cannot be reported again for a later target.
            if (outcome && !*outcome && set_aside_reason_) {
                record_route_set_aside(result_, target, *std::exchange(set_aside_reason_, std::nullopt));
            } else if (!outcome) {
                record_route_clear_failure(result_, target, outcome.error());
                retain_target_in_journal(remaining_, loaded_, target);
            } else if (*outcome) {
                count(result_, **outcome);
            }
        }
        sort_unique_targets(remaining_.targets);
    }

    const std::vector<LegacyRoutePreservation>& preservations() const { return preservations_; }

private:
    // A count when cleared, nothing when preserved in the archive, or the failure.
    Result<std::optional<std::uint64_t>> clear_legacy_target(const RouteClearTarget& target) {
        switch (target.kind) {
            case RouteTargetKind::TunIpv4Default:
            case RouteTargetKind::TunIpv6Default: return clear_legacy_tun_default(target);
            case RouteTargetKind::TunIpv6Address: {
                // No fingerprint is passed here, while the ownership path passes the one from its
                // journal.
                auto removed = remove_synthetic_tun_ipv6_address(target.interface_index, std::nullopt);
                if (!removed && set_aside_foreign_address(target)) return std::optional<std::uint64_t>{};
                if (!removed) return removed.failure();
                return std::optional<std::uint64_t>(*removed ? 1 : 0);
            }
            case RouteTargetKind::DirectIpv4:
            case RouteTargetKind::DirectIpv6: return preserve_legacy_direct(target);
        }
        return fail("unknown route clear target");
    }

    Result<std::optional<std::uint64_t>> clear_legacy_tun_default(const RouteClearTarget& target) {
        // The journal names only a target, so the image to search for is derived from it, and the
        // live row found that way is what the later checks examine.
        auto expected = legacy_target_image(target);
        if (!expected) return expected.failure();
        auto row = find_current_route_row(*expected);
        if (!row) return row.failure();
        // The count 0 reports the route as already absent; an empty optional would mean archived
        // or set aside.
        if (!*row) return std::optional<std::uint64_t>(0);
        auto image = route_row_image(**row);
        if (!image) return image.failure();
        auto foreign = foreign_route_reason(*image);
        if (!foreign) return foreign.failure();
        if (*foreign) return set_aside(std::move(**foreign));
        // A default route on an own TUN adapter is still not enough: a row of unfamiliar shape is
        // a failure, so it stays in the table and its target in the journal.
        if (!has_known_managed_tun_shape(**row)) return fail("legacy TUN default row has no known managed shape; preserved");
        auto identity = confirm_tun_identity(target.interface_index, std::nullopt);
        if (!identity) return identity.failure();
        // Legacy targets have no ownership record, so one is built from the row just read and the
        // identity just confirmed. This lets revoke_route_record apply the same two looks and the
        // same readback as for recorded routes.
        RouteOwnershipRecord record;
        record.target = target;
        record.interface_fingerprint = *identity;
        record.postimage = *image;
        record.kind = RouteOwnershipKind::Created;
        record.phase = RouteRecordPhase::Applied;
        auto cleared = revoke_route_record(record);
        if (!cleared) return cleared.failure();
        return std::optional<std::uint64_t>(*cleared);
    }

    // Legacy host routes through the physical gateway are never deleted: on a
    // current physical interface they go to the archive, anywhere else they stay
    // in the journal.
    Result<std::optional<std::uint64_t>> preserve_legacy_direct(const RouteClearTarget& target) {
        auto expected = legacy_target_image(target);
        if (!expected) return expected.failure();
        auto row = find_current_route_row(*expected);
        if (!row) return row.failure();
        if (!*row) return std::optional<std::uint64_t>(0);
        const auto& physical = physical_interfaces();
        if (!physical) return physical.failure();
        auto image = route_row_image(**row);
        if (!image) return image.failure();
        auto decoded = decode_legacy_host_target(target);
        if (!decoded) return decoded.failure();
        // Off a physical interface the route stays in the table, and its target is set aside and
        // so not carried into the remaining journal.
        if (!std::binary_search(physical->begin(), physical->end(), decoded->interface_index)) {
            return set_aside(kLegacyRouteOffPhysical);
        }
        LegacyRoutePreservation entry;
        entry.target = target;
        entry.observed_row = *image;
        entry.observed_at = timestamp::format_rfc3339_utc(clock_.wall_now());
        if (auto valid = validate_legacy_preservation(entry); !valid) return valid.failure();
        // Counted when queued; the archive itself is written by clear_tun_routes after the run.
        add_saturating(result_.preserved_legacy_routes);
        preservations_.push_back(std::move(entry));
        // No count and no reason: the caller's loop takes this as archived and records nothing
        // more.
        return std::optional<std::uint64_t>{};
    }

    // Nothing counted: the target is set aside with `reason` once it returns.
    Result<std::optional<std::uint64_t>> set_aside(std::string reason) {
        set_aside_reason_ = std::move(reason);
        return std::optional<std::uint64_t>{};
    }

    // The synthetic address named on an interface that is not a verified own
    // TUN adapter: whatever is there is not this system's (its removal refused
    // to touch it), so it is reported and leaves the journal.
    bool set_aside_foreign_address(const RouteClearTarget& target) {
        auto own = list_verified_own_tun_interface_indexes();
        // If the adapters cannot be listed, nothing shows that the address is foreign, so the
        // answer is false and the removal's own failure stands.
        if (!own || std::binary_search(own->begin(), own->end(), target.interface_index)) return false;
        // The ownership path has no loop that picks up a waiting reason, so it reports here. The
        // legacy path leaves the reason to clear_legacy_targets, which keeps the report to one
        // entry.
        if (loaded_.schema_version == kOwnershipSchema) record_route_set_aside(result_, target, kAddressNotOnOwnTun);
        else set_aside_reason_ = kAddressNotOnOwnTun;
        return true;
    }

    // Every adapter, up or not, that is not loopback, is dedicated and is not
    // virtual: read once per run, on the first direct route still present.
    const Result<std::vector<std::uint32_t>>& physical_interfaces() {
        if (physical_) return *physical_;
        auto adapters = windows_tun_recovery::query_adapter_addresses(true);
        if (!adapters) {
            // The failure is kept too, so later direct targets in the same run get the same answer
            // without another query.
            physical_ = adapters.failure();
            return *physical_;
        }
        std::vector<std::uint32_t> indexes;
        for (const auto& adapter : *adapters) {
            if (adapter.access_type == kAccessLoopback || adapter.connection_type != kConnectionDedicated ||
                is_virtual_adapter(adapter)) {
                continue;
            }
            // An adapter has separate IPv4 and IPv6 indexes, and 0 means that the protocol is not
            // available on it. Both go in, because a direct route may be of either family.
            if (adapter.interface_index != 0) indexes.push_back(adapter.interface_index);
            if (adapter.ipv6_interface_index != 0) indexes.push_back(adapter.ipv6_interface_index);
        }
        // Sorting comes first because unique only drops neighbours that are equal, and the binary
        // search above needs the order. Indexes 12, 12, 5 become 5, 12.
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        physical_ = std::move(indexes);
        return *physical_;
    }

    const RouteState& loaded_;
    RouteState& remaining_;
    RouteClearResult& result_;
    const Clock& clock_;
    std::vector<LegacyRoutePreservation> preservations_;
    // Three states: empty before the first query, then either the index list or the failure of
    // that query.
    std::optional<Result<std::vector<std::uint32_t>>> physical_;
    // Passes a reason from the clearing of one legacy target to the loop around it, and is empty
    // between targets.
    std::optional<std::string> set_aside_reason_;
};

// Writes back what failed, or deletes both journal files when nothing did.
Result<void> persist(const RouteClearResult& result, const RouteState& remaining) {
    // Archived and set-aside entries do not keep the journal alive; only what remains or failed
    // does.
    if (!result.remaining.empty() || !result.failures.empty()) {
        // Checked before writing, so that a state the next load would refuse never replaces the
        // journal on disk.
        if (auto valid = validate_route_journal(remaining); !valid) return valid.failure();
        auto paths = route_state_path();
        if (!paths) return paths.failure();
        return serialize_route_state(paths->current, remaining);
    }
    auto paths = route_state_path();
    if (!paths) return paths.failure();
    for (const Path* path : {&paths->current, &paths->legacy}) {
        auto removed = platform::remove_file(*path);
        // A file that is already missing counts as deleted, as usually at least the legacy one is.
        if (!removed && !platform::is_not_found(removed.failure())) return removed.failure();
    }
    return {};
}

}  // namespace

Result<RouteClearResult> clear_tun_routes(const RunningKernelTunQuery& running_kernel, const Clock& clock) {
    auto paths = route_state_path();
    if (!paths) return paths.failure();
    // Every file that does not read, parse or validate, and two journals that
    // differ, stop the run before anything changes.
    auto load = load_route_journal_for_recovery();
    if (!load) return load.failure();
    // A file no reader can use would refuse every run to come: it goes aside,
    // named in the result, and the journals are read again without it.
    std::vector<RouteClearFailure> set_aside_files;
    if (!load->unusable.empty()) {
        for (const auto& [path, message] : load->unusable) {
            auto aside = record_file::set_file_aside(path, kDamagedJournalSuffix, "route journal");
            // If a file cannot be moved, the run ends before any route is touched, with the load's
            // messages and the reason of the move.
            if (!aside) return fail(joined_messages(load->messages) + "; " + aside.error());
            set_aside_files.push_back({path.string(), message + "; set aside as " + aside->filename().string()});
        }
        // A file that only could not be read this time was not moved, so it can still leave a
        // message here and stop the run at the next check.
        load = load_route_journal_for_recovery();
        if (!load) return load.failure();
    }
    if (!load->valid) return fail(joined_messages(load->messages));
    if (load->journal) {
        if (auto moved = normalize_legacy_location(*paths, *load->journal); !moved) return moved.failure();
    }
    // Without a journal an empty state stands in, and the orphan scan below still takes place.
    const RouteState loaded = load->journal.value_or(RouteState{});
    const std::vector<RouteOwnershipRecord> records = loaded.records;  // for the orphan scan

    RouteClearResult result;
    result.set_aside = std::move(set_aside_files);
    RouteState remaining = empty_remaining_journal(loaded, clock);
    // The steady clock keeps the duration independent of changes to the wall clock.
    const auto started = clock.steady_now();
    const auto targets = route_clear_targets(loaded);
    if (!targets.empty()) {
        ClearingRun run(loaded, remaining, result, clock);
        if (loaded.schema_version == kOwnershipSchema) run.clear_ownership_records();
        else run.clear_legacy_targets(targets);
        const auto elapsed = clock.steady_now() - started;
        result.duration_ms = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        if (!run.preservations().empty()) {
            // Has to precede persist, which may delete the journal, the only other note of these
            // routes. If the commit fails, the journal on disk is still whole, and the next run
            // finds the routes already cleared to be absent.
            auto committed = commit_legacy_preservations(run.preservations());
            if (!committed) return committed.failure();
            if (*committed) result.set_aside.push_back({std::string(kPreservationArchiveFile), std::move(**committed)});
        }
    }
    if (auto persisted = persist(result, remaining); !persisted) return persisted.failure();

    auto own = list_own_tun_interface_indexes();
    if (!own) return own.failure();
    // The scan receives the records as loaded, including those cleared above, and not just the
    // ones that remain.
    auto orphans = remove_orphaned_tun_routes(*own, records, running_kernel);
    if (!orphans) return orphans.failure();
    add_saturating(result.removed, orphans->removed);
    // Added after the journal was written, so these messages reach the caller without keeping a
    // journal on disk.
    for (auto& message : orphans->messages) result.failures.push_back({kDefensiveScanTarget, std::move(message)});
    return result;
}

}  // namespace pyrrox::system_route
