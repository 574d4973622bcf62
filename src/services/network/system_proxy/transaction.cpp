#include "services/network/system_proxy/transaction.h"

#include <optional>
#include <string>
#include <utility>

#include "foundation/poisonable_mutex.h"
#include "foundation/timestamp.h"
#include "foundation/uuid_v4.h"
#include "platform/clock.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_proxy/internet_settings.h"

namespace pyrrox::system_proxy {
namespace {

// Process-wide, no timeout; broken for good when a holder unwound while holding it.
PoisonableMutex& transaction_mutex() {
    static PoisonableMutex mutex;
    return mutex;
}

// Runs `body` under the coordinator lock, then the transaction lock; both are
// released in reverse order on every path (the guards' ends).
template <class T, class Body>
Result<T> in_transaction(Body&& body) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock();
    if (!coordinator) return coordinator.failure();
    auto held = transaction_mutex().lock();
    if (!held) return fail("failed to lock system proxy transaction");
    return body();
}

// The lease's managed values, or the client's own managed form whatever port
// the lease names: either is the client's proxy, never a change by the user.
bool leased_proxy_in_place(const SystemProxyState& state, const SystemProxyLease& lease) {
    return matches_managed_proxy(state, lease.managed_server, lease.managed_override) || is_managed_proxy_active(state);
}

// The values the lease's record puts back, decoded from its raw values as they
// are written: the decoded view stored beside them is another program's to
// rewrite, and a restore that wrote the raw values is judged by what it wrote.
SystemProxyState recorded_state(const SystemProxyLease& lease) {
    StoredSystemProxySnapshot written = lease.original;
    for (auto* value : {&written.proxy_enable, &written.proxy_server, &written.proxy_override, &written.auto_config_url,
                        &written.default_connection_settings, &written.saved_legacy_settings}) {
        if (*value) (*value)->value_type = write_back_value_type((*value)->value_type);
    }
    return decode_system_proxy_state(written);
}

// A raw value the lease's record writes back, as it is then stored.
std::optional<StoredRegistryValue> as_written(const std::optional<StoredRegistryValue>& recorded) {
    if (!recorded) return std::nullopt;
    StoredRegistryValue written = *recorded;
    written.value_type = write_back_value_type(recorded->value_type);
    return written;
}

bool same_raw(const std::optional<StoredRegistryValue>& a, const std::optional<StoredRegistryValue>& b) {
    if (!a || !b) return !a && !b;
    return a->value_type == b->value_type && a->bytes == b->bytes;
}

// The client's write-back of the lease cut after any single value (or its
// apply cut in the registry fallback): every value is either the lease's
// record of the user's or what the client's apply puts there (the lease's
// managed values or the client's own managed form). Any other value is the
// user's change.
bool only_lease_values(const StoredSystemProxySnapshot& current, const SystemProxyLease& lease) {
    const std::pair<std::string, std::string> pairs[] = {{lease.managed_server, lease.managed_override},
                                                         {kManagedProxyServer, kManagedProxyBypass}};
    auto any_pair = [&](auto&& applied) {
        for (const auto& [server, bypass] : pairs) {
            if (applied(server, bypass)) return true;
        }
        return false;
    };
    const StoredSystemProxySnapshot& original = lease.original;
    auto text_is = [](const std::optional<StoredRegistryValue>& value, const std::string& text) {
        return decode_registry_text(value) == std::optional<std::string>(text);
    };
    auto blob_applied = [&](const std::optional<StoredRegistryValue>& blob) {
        return blob && any_pair([&](const std::string& server, const std::string& bypass) {
                   return connection_blob_names_proxy(blob->bytes, server, bypass);
               });
    };
    const bool enable = same_raw(current.proxy_enable, as_written(original.proxy_enable)) || current.state.enabled;
    const bool server =
        same_raw(current.proxy_server, as_written(original.proxy_server)) ||
        any_pair([&](const std::string& s, const std::string&) { return text_is(current.proxy_server, s); });
    const bool bypass =
        same_raw(current.proxy_override, as_written(original.proxy_override)) ||
        any_pair([&](const std::string&, const std::string& b) { return text_is(current.proxy_override, b); });
    const bool pac =
        same_raw(current.auto_config_url, as_written(original.auto_config_url)) || !current.auto_config_url;
    const bool default_blob =
        same_raw(current.default_connection_settings, as_written(original.default_connection_settings)) ||
        blob_applied(current.default_connection_settings);
    const bool legacy_blob = same_raw(current.saved_legacy_settings, as_written(original.saved_legacy_settings)) ||
                             blob_applied(current.saved_legacy_settings);
    return enable && server && bypass && pac && default_blob && legacy_blob;
}

// The lease's record written back and read back: the state read, or the
// mismatch. The lease stays for the caller to retire.
Result<SystemProxyState> write_back_record(const SystemProxyLease& lease) {
    if (auto written = write_internet_settings(lease.original); !written) return written.failure();
    auto read = read_system_proxy_settings();
    if (!read) return read.failure();
    if (const SystemProxyState expected = recorded_state(lease); *read != expected) {
        return fail("system proxy restore readback mismatch expected=" + format_system_proxy_state(expected) +
                    " actual=" + format_system_proxy_state(*read));
    }
    return *read;
}

Error unsupported_schema(const SystemProxyLease& lease) {
    return fail("unsupported system proxy lease schema version " + std::to_string(lease.schema_version));
}

// The previous values written back after a failed apply: the lease goes only
// when that worked, so a later restore can still put them back otherwise.
Error after_failed_apply(const StoredSystemProxySnapshot& previous, const std::string& failure) {
    auto restored = write_internet_settings(previous);
    if (restored) {
        (void)remove_system_proxy_lease();  // its own failure is not reported
        return fail(failure);
    }
    return fail(failure + "; original restore failed: " + restored.error());
}

Result<SystemProxyApplyOutcome> apply_locked(std::uint64_t intent_revision) {
    const std::string server = kManagedProxyServer;
    auto existing = read_system_proxy_lease();
    if (!existing) return existing.failure();
    if (*existing) {
        const SystemProxyLease& lease = **existing;
        if (lease.schema_version != kLeaseSchemaVersion) return unsupported_schema(lease);
        auto current = read_internet_settings();
        if (!current) return current.failure();
        if (leased_proxy_in_place(current->state, lease)) {
            return SystemProxyApplyOutcome{lease.owner_id, current->state, current->state, intent_revision};
        }
        if (current->state != recorded_state(lease)) {
            if (!only_lease_values(*current, lease)) {
                return fail("system proxy lease conflict: external change detected; refusing to overwrite it");
            }
            // An earlier write-back of this lease was cut short: it is
            // finished first, and the lease is then as stale as below.
            if (auto back = write_back_record(lease); !back) return back.failure();
        }
        // Stale: the user's values are back.
        if (auto removed = remove_system_proxy_lease(); !removed) return removed.failure();
    }
    auto previous = read_internet_settings();
    if (!previous) return previous.failure();
    if (matches_managed_proxy(previous->state, server, kManagedProxyBypass)) {
        return fail("managed system proxy is already active without a recoverable lease");
    }
    auto owner = uuid::random_v4();
    if (!owner) return owner.failure();
    SystemProxyLease lease;
    lease.schema_version = kLeaseSchemaVersion;
    lease.owner_id = uuid::to_canonical_text(*owner);
    lease.intent_revision = intent_revision;
    lease.managed_server = server;
    lease.managed_override = kManagedProxyBypass;
    lease.original = *previous;
    lease.created_at = timestamp::format_rfc3339_utc(platform::now());
    if (auto written = write_system_proxy_lease(lease); !written) return written.failure();

    if (auto applied = apply_managed_proxy_values(kManagedProxyPort); !applied) {
        return after_failed_apply(*previous, "apply managed system proxy failed: " + applied.error());
    }
    auto after = read_system_proxy_settings();
    if (!after) return after.failure();  // lease and managed values stay for a later restore
    if (matches_managed_proxy(*after, server, kManagedProxyBypass)) {
        return SystemProxyApplyOutcome{lease.owner_id, previous->state, *after, intent_revision};
    }
    return after_failed_apply(*previous, "system proxy apply readback mismatch: " + format_system_proxy_state(*after));
}

// No usable lease: whatever still names the client's listener points at a
// port nothing serves once the kernel is gone, and only the client writes it,
// so it is withdrawn; every other value is the user's and stays. A damaged
// lease is set aside only after that, so a failed withdrawal leaves
// everything as found.
Result<SystemProxyRestoreOutcome> restore_without_lease(const StoredSystemProxySnapshot& current,
                                                        const std::optional<std::string>& damaged,
                                                        SystemProxyRestoreOutcome outcome) {
    const StoredSystemProxySnapshot off = managed_proxy_withdrawn(current);
    if (off != current) {
        if (auto written = write_internet_settings(off); !written) return written.failure();
        auto read = read_system_proxy_settings();
        if (!read) return read.failure();
        if (*read != off.state) {
            return fail("system proxy turn-off readback mismatch expected=" + format_system_proxy_state(off.state) +
                        " actual=" + format_system_proxy_state(*read));
        }
        outcome.after = *read;
        outcome.action = SystemProxyRestoreAction::TurnedOffWithoutLease;
        outcome.reason = kTurnedOffWithoutLease;
    }
    if (damaged) {
        auto aside = set_damaged_lease_aside();
        if (!aside) return aside.failure();
        if (outcome.action == SystemProxyRestoreAction::NoLease) {
            outcome.action = SystemProxyRestoreAction::SkippedExternalChange;
            outcome.reason =
                "unusable system proxy lease set aside as " + aside->string() + " (" + *damaged + "); values preserved";
        }
    }
    return outcome;
}

// The lease's end once it has served: a lease read whole is removed; a damaged
// file that a lease was recovered from is set aside, never deleted.
Result<void> retire_lease(bool recovered) {
    if (!recovered) return remove_system_proxy_lease();
    auto aside = set_damaged_lease_aside();
    if (!aside) return aside.failure();
    return success();
}

Result<SystemProxyRestoreOutcome> restore_with_lease(const StoredSystemProxySnapshot& current,
                                                     const SystemProxyLease& lease, bool recovered,
                                                     SystemProxyRestoreOutcome outcome) {
    outcome.lease_intent_revision = lease.intent_revision;
    outcome.owner_id = lease.owner_id;
    // The client's values, all of them, or a write-back of the lease cut
    // short (some values the user's again, the others still the client's):
    // either way the lease's record goes back whole. Values all the user's
    // need nothing written.
    const bool users_values_back = current.state == recorded_state(lease);
    if (leased_proxy_in_place(current.state, lease) || (!users_values_back && only_lease_values(current, lease))) {
        auto read = write_back_record(lease);
        if (!read) return read.failure();
        if (auto retired = retire_lease(recovered); !retired) return retired.failure();
        outcome.after = *read;
        outcome.action = SystemProxyRestoreAction::Restored;
        return outcome;
    }
    outcome.reason = users_values_back ? "lease was persisted before managed values were applied"
                                       : "system proxy values changed outside the active Pyrrox lease";
    if (auto retired = retire_lease(recovered); !retired) return retired.failure();
    outcome.action = SystemProxyRestoreAction::SkippedExternalChange;
    return outcome;
}

// An apply never leases over the managed values, so a record of them would
// only put the dead proxy back.
std::optional<std::string> unusable_record(const SystemProxyLease& lease) {
    if (is_managed_proxy_active(recorded_state(lease))) return "its recorded values are the managed proxy itself";
    return std::nullopt;
}

Result<SystemProxyRestoreOutcome> restore_locked() {
    auto current = read_internet_settings();
    if (!current) return current.failure();
    auto existing = read_system_proxy_lease();
    SystemProxyRestoreOutcome outcome;
    outcome.before = current->state;
    outcome.after = current->state;
    if (!existing) {
        // A read error may pass (another program holding the file): the lease stays.
        if (!is_damaged_lease_failure(existing.failure())) return existing.failure();
        // A lease padded or appended to still holds the user's values at its start.
        auto recovered = recover_damaged_lease();
        if (recovered && recovered->schema_version == kLeaseSchemaVersion && !unusable_record(*recovered)) {
            return restore_with_lease(*current, *recovered, true, outcome);
        }
        return restore_without_lease(*current, existing.error(), outcome);
    }
    if (!*existing) return restore_without_lease(*current, std::nullopt, outcome);
    const SystemProxyLease& lease = **existing;
    if (lease.schema_version != kLeaseSchemaVersion) return unsupported_schema(lease);
    if (auto unusable = unusable_record(lease)) return restore_without_lease(*current, unusable, outcome);
    return restore_with_lease(*current, lease, false, outcome);
}

}  // namespace

Result<SystemProxyApplyOutcome> apply_system_proxy(std::uint64_t intent_revision) {
    return in_transaction<SystemProxyApplyOutcome>([&] { return apply_locked(intent_revision); });
}

Result<SystemProxyRestoreOutcome> restore_system_proxy() {
    return in_transaction<SystemProxyRestoreOutcome>([] { return restore_locked(); });
}

Result<bool> intent_revision_changed(std::uint64_t expected) {
    auto state = runtime_state_store::load_runtime_state();
    if (!state) return state.failure();
    return state->intent_revision != expected;
}

std::string fallback_empty_json(const Error&) { return "{}"; }

}  // namespace pyrrox::system_proxy
