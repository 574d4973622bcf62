// Whose socket answers on the kernel's control-API port. Before the runtime
// host or the GUI acts on what that port says (switching the mode, closing
// connections, capturing evidence), it makes sure the listener belongs to the
// kernel process it launched, not to a leftover kernel or another program that
// took the port. The IPv4 listener list decides when it finds an owner; only
// when it finds none are the IPv4 and IPv6 owner tables read, each with a
// bounded number of reads into a bounded buffer. Every check keeps its full
// picture in one process-wide slot and records owner observations when that
// picture changed; neither ever waits for a lock.
//
// When the tables cannot tell (nobody found, or a table unreadable), a limited
// verdict is still accepted for one kernel instance whose identity was proven
// through its control API less than a few seconds ago (see api_identity.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "foundation/json/value.h"

namespace pyrrox::program_routing {

enum class ApiOwnerVerdict : std::uint8_t {
    confirmed = 0,  // owners were found and every one is the expected process
    conflict = 1,   // an owner is another process, or the expected pid is 0
    limited = 2,    // no owner found, or an owner table could not be read whole
};

enum class OwnerClass : std::uint8_t { no_owner, confirmed, conflict };

// Conflict when `expected` is 0 or any pid differs from it; confirmed when
// there is at least one and all are `expected`; else no owner.
OwnerClass classify_owner_pids(std::uint32_t expected, const std::vector<std::uint32_t>& pids);

// Owner tables are read with at most four reads into at most 4 MiB.
inline constexpr std::uint64_t kMaxOwnerTableBytes = 4194304;
inline constexpr int kMaxOwnerTableReads = 4;

// How one owner table read ended: read whole ("ok"), or limited with its
// reason: "size-query", "size-limit", "retry-limit", "read-query-or-size",
// "row-layout".
struct OwnerTableOutcome {
    std::optional<std::uint32_t> status;  // the Win32 result behind a limit, when there is one
    std::uint64_t rows = 0;
    std::string_view reason = "ok";
    bool limited() const { return reason != "ok"; }
};

// An owner table's evidence object: `status` (0 when read whole), `rows` and
// `reason`; a limited table has 0 rows. `matches` is added once its rows were
// examined.
json::Value build_table_source_evidence(const OwnerTableOutcome& outcome);

// The owner check of `port` against `expected_pid`. Never fails; stores the
// full observation in the last-owner slot and records "owner-primary",
// "owner-v4" and "owner-v6" (phase "api-owner") when it differs from the one
// before, leaving both out when the slot is busy.
//
// The observation (keys in byte order): `source` ("ipv4-owner-pid-all" when
// the listener list decided, "table2-ipv4-ipv6" when the tables did),
// `confirmed`, `conflict`, `limited`, `expectedPid`, `port`, `primary` (the
// listener list: `status`, `rows`, `matches`, `limited`), and `ipv4` and
// `ipv6` (`status`, `rows`, `reason`, `matches`), both null when the listener
// list decided.
ApiOwnerVerdict observe_api_port_owner(std::uint32_t expected_pid, std::uint16_t port);

// The same check from the listener list alone, never reading the owner
// tables: confirmed or conflict when the list names owners of `port` (stored
// and recorded as above), limited without storing anything when it names none
// or cannot be read.
ApiOwnerVerdict observe_listed_api_port_owner(std::uint32_t expected_pid, std::uint16_t port);

// The latest owner observation of this process (empty until the first check).
// Writers only try its lock; a busy or broken lock means skip.
using LastOwnerObservationSlot = GuardedValue<std::optional<json::Value>>;
LastOwnerObservationSlot& last_owner_observation_slot();

// Whether `next` differs from `previous` in what the owner observations
// report: everything but the row counts. A missing member equals a missing one.
bool owner_observation_changed(const std::optional<json::Value>& previous, const json::Value& next);

// Whether the control API on `port` is `expected_pid`'s: a confirmed owner
// check, or a limited one backed by the journal's kernel instance, whose port
// is the configured one and whose core is `expected_pid`, serving the current
// "tun" connection, proven less than three seconds ago (`clock`'s monotonic
// time), still the same process, launched with the configuration on disk, and
// with no other owner on a second look. Every failure means no.
bool confirm_control_api_owner(std::uint32_t expected_pid, std::uint16_t port, const Clock& clock = system_clock());

}  // namespace pyrrox::program_routing
