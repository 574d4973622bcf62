/*
 * Decides which process owns the listener on a TCP port and turns that into confirmed, conflict or
 * limited. The listener list is asked first; when it names nobody, both owner tables are read and
 * their owners are pooled into one classification. Each full observation goes into a shared slot,
 * and a change against the one before is recorded per source. The control-API confirmation builds
 * on this: a limited verdict sends it through the journal, the recent identity proof, the process
 * and the configuration file, and ends with a second look at the port.
 */
#include "services/program_routing/rules/api_owner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "platform/tcp_table.h"
#include "platform/win32_error.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/live_capture/live_context.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/program_routing/rules/api_identity.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/store.h"

namespace pyrrox::program_routing {
namespace {

namespace net = platform::net;

constexpr std::string_view kSourceListeners = "ipv4-owner-pid-all";
constexpr std::string_view kSourceTables = "table2-ipv4-ipv6";

// A row's port member: the port in network byte order in its low 16 bits.
std::uint16_t row_port(std::uint32_t port_field) {
    // For port 8080 (0x1F90) the low half reads 0x901F on a little-endian machine, and swapping
    // its bytes gives 0x1F90 back. The mask keeps whatever the upper 16 bits hold out of the
    // result.
    const auto low = static_cast<std::uint16_t>(port_field & 0xFFFF);
    return static_cast<std::uint16_t>((low >> 8) | (low << 8));
}

json::Value optional_number(const std::optional<std::uint32_t>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// The listener list's side of the check.
struct PrimaryEvidence {
    // Stays empty when the list failed and its error text carried no usable number; 0 after a good
    // read.
    std::optional<std::uint32_t> status;
    std::uint64_t rows = 0;
    std::uint64_t matches = 0;
    bool limited = false;
    // The owner of each matching row, repeats included. It is not part of the stored evidence,
    // which holds just the number of matches.
    std::vector<std::uint32_t> pids;

    json::Value to_value() const {
        json::Value v = json::Value::object();
        v["status"] = optional_number(status);
        v["rows"] = rows;
        v["matches"] = matches;
        v["limited"] = limited;
        return v;
    }
};

// The decimal number right after the first "status=" of a failure text;
// nothing when no digit follows or the number does not fit in 32 bits.
std::optional<std::uint32_t> status_in(std::string_view text) {
    const auto at = text.find("status=");
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // Starts 7 characters past the match, the length of "status=", and stops at the first
    // character that is no digit: "status=5, retry" gives 5.
    for (std::size_t i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so the value stays below 2^32 before the next multiplication
        // and the 64-bit sum cannot overflow, however long the digit run is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

PrimaryEvidence read_listener_list(std::uint16_t port) {
    PrimaryEvidence primary;
    auto listeners = kernel_process::list_tcp_listeners();
    if (!listeners) {
        // A failed read is not an error for the caller: the pid list stays empty, which for a
        // nonzero expected pid classifies as no owner and leaves the answer to the owner tables.
        primary.status = status_in(listeners.error());
        primary.limited = true;
        return primary;
    }
    primary.status = 0;
    primary.rows = listeners->table_row_count;
    for (const auto& row : listeners->rows) {
        // Listeners on the same port but bound to another address, such as a LAN address, are
        // neither owners nor conflicts here.
        if (row.port == port && (row.address == "0.0.0.0" || row.address == "127.0.0.1")) {
            primary.pids.push_back(row.pid);
            ++primary.matches;
        }
    }
    return primary;
}

template <class Row>
struct TableRead {
    OwnerTableOutcome outcome;
    std::vector<Row> rows;
};

// The result of a read that was given up: a reason other than "ok" and no rows, so a partly read
// table never reaches the matching.
template <class Row>
TableRead<Row> limited_read(std::string_view reason, std::optional<std::uint32_t> status) {
    TableRead<Row> read;
    // The reason is kept as a view, not a copy, so callers must pass text that outlives the
    // result; the callers here pass string literals.
    read.outcome.reason = reason;
    read.outcome.status = status;
    return read;
}

// One owner table: a size query, then at most four reads, each into a buffer
// of the size last reported rounded up to whole 8-byte words. A table too
// small again grows to the larger of what the system reported and twice the
// last attempt (16-byte steps); a count that needs more bytes than came back
// is refused, never read past.
template <class Row>
TableRead<Row> read_owner_table(std::uint32_t (*call)(void*, std::uint32_t*, bool)) {
    std::uint32_t reported = 0;
    // With no buffer the call is expected to report the size it needs, so "insufficient buffer" is
    // a normal answer here and not a failure.
    std::uint32_t status = call(nullptr, &reported, false);
    if (status != platform::kErrorSuccess && status != platform::kErrorInsufficientBuffer) {
        return limited_read<Row>("size-query", status);
    }
    std::uint64_t start = reported;
    std::vector<std::uint64_t> buffer;
    std::uint64_t capacity = 0;
    std::uint32_t returned = 0;
    for (int attempt = 1;; ++attempt) {
        // A reported size of 0 counts as an empty table read whole, not as a limit. This can
        // happen on the first pass only, because a later size is at least 16.
        if (start == 0) {
            TableRead<Row> empty;
            empty.outcome.status = 0;
            return empty;
        }
        // Tested on each pass, so a table that grows between reads can still end here after a
        // first size that fitted. There is no status, since the limit is this code's own and not a
        // system error.
        if (start > kMaxOwnerTableBytes) return limited_read<Row>("size-limit", std::nullopt);
        // A start of 100 bytes becomes 104, that is 13 words. Whole 64-bit words also give the
        // buffer 8-byte alignment.
        capacity = (start + 7) / 8 * 8;
        buffer.assign(capacity / 8, 0);
        // Goes in as the room available and comes back as the size the call used or needs, so it
        // must be set again before each read.
        returned = static_cast<std::uint32_t>(capacity);
        status = call(buffer.data(), &returned, false);
        if (status == platform::kErrorSuccess) break;
        if (status != platform::kErrorInsufficientBuffer) return limited_read<Row>("read-query-or-size", status);
        if (attempt == kMaxOwnerTableReads) return limited_read<Row>("retry-limit", status);
        // The table may have grown since its size was reported. From a start of 100 the doubled
        // size is (107 * 2) rounded down to 16, which is 208; if the system now asks for 300, then
        // 300 is used.
        start = std::max<std::uint64_t>(returned, ((start + 7) * 2) & ~std::uint64_t{15});
    }
    // Even a successful call is checked: a size beyond the buffer would allow reading past its
    // end, and fewer than 4 bytes cannot hold the row count.
    if (returned > capacity || returned < sizeof(std::uint32_t)) return limited_read<Row>("read-query-or-size", 0);
    std::uint32_t count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // Computed in 64 bits so that a huge count cannot wrap round and pass. With rows of 28 bytes,
    // a count of 10 needs 4 + 280 = 284 bytes, and a returned size of 280 is refused.
    if (sizeof count + std::uint64_t{count} * sizeof(Row) > returned) return limited_read<Row>("row-layout", 0);
    TableRead<Row> read;
    read.outcome.status = 0;
    read.outcome.rows = count;
    read.rows.resize(count);
    // An empty vector may have a null data pointer, which must not be handed to memcpy even for
    // zero bytes. The rows start right behind the 4-byte count.
    if (count != 0) {
        std::memcpy(read.rows.data(), reinterpret_cast<const unsigned char*>(buffer.data()) + sizeof count,
                    count * sizeof(Row));
    }
    return read;
}

bool ipv4_matches(const net::MibTcprow2& row, std::uint16_t port) {
    if (row.state != net::kTcpStateListen || row_port(row.local_port) != port) return false;
    std::array<std::uint8_t, 4> address{};
    std::memcpy(address.data(), &row.local_addr, 4);
    return address == std::array<std::uint8_t, 4>{0, 0, 0, 0} || address == std::array<std::uint8_t, 4>{127, 0, 0, 1};
}

// [::] and the IPv4-mapped ::ffff:127.0.0.1; [::1] is not the kernel's configured listener.
bool ipv6_matches(const net::MibTcp6row2& row, std::uint16_t port) {
    if (row.state != net::kTcpStateListen || row_port(row.local_port) != port) return false;
    constexpr std::array<std::uint8_t, 16> any{};
    constexpr std::array<std::uint8_t, 16> mapped_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return row.local_addr == any || row.local_addr == mapped_loopback;
}

// The evidence object of one table with its matching rows; their owners are
// added to `pids`.
template <class Row>
json::Value examine_table(const TableRead<Row>& read, bool (*matches)(const Row&, std::uint16_t), std::uint16_t port,
                          std::vector<std::uint32_t>& pids) {
    std::uint64_t matched = 0;
    // A limited table adds no owners and reports 0 matches; its reason in the evidence tells that
    // apart from a table in which nobody was found.
    if (!read.outcome.limited()) {
        for (const auto& row : read.rows) {
            if (!matches(row, port)) continue;
            pids.push_back(row.owning_pid);
            ++matched;
        }
    }
    json::Value evidence = build_table_source_evidence(read.outcome);
    evidence["matches"] = matched;
    return evidence;
}

// Gives a copy of the member, or nothing when the value is no object or lacks the key. A member
// that is present but null is therefore different from a missing one.
std::optional<json::Value> member(const json::Value& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return *it;
}

// Anything but an unsigned number becomes 0, and a number too large for 32 bits becomes 4294967295
// instead of losing its upper bits.
std::uint32_t saturated(const json::Value& number) {
    if (!number.is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(number.get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
}

// Writes one record per source. All three carry the same overall verdict, and the source's own
// numbers are added where it was examined. The observation must already hold its three verdict
// flags as booleans.
void record_owner_observations(const json::Value& observation, std::uint32_t expected_pid, std::uint16_t port) {
    for (const auto& [code, key] : {std::pair{"owner-primary", "primary"}, std::pair{"owner-v4", "ipv4"},
                                    std::pair{"owner-v6", "ipv6"}}) {
        RoutingObservation o;
        o.phase = "api-owner";
        o.code = code;
        o.core_pid = expected_pid;
        o.api_port = port;
        o.owner_confirmed = observation["confirmed"].get<bool>();
        o.owner_conflict = observation["conflict"].get<bool>();
        o.owner_limited = observation["limited"].get<bool>();
        // When the listener list decided, "ipv4" and "ipv6" are null, and their records go out
        // without status, rows or matches.
        if (const json::Value& source = observation[key]; source.is_object()) {
            if (source["status"].is_number_unsigned()) o.owner_status = saturated(source["status"]);
            o.owner_rows = saturated(source["rows"]);
            o.owner_matches = saturated(source["matches"]);
        }
        record_routing_observation(std::move(o));
    }
}

// Keeps the observation as the process's latest and records it when it
// changed; a busy or broken slot skips both.
void keep_owner_observation(json::Value observation, std::uint32_t expected_pid, std::uint16_t port) {
    bool changed = false;
    {
        // The inner block ends the lock before anything is recorded, so the slot is not held
        // during that work.
        auto slot = last_owner_observation_slot().try_lock();
        if (!slot) return;
        // The comparison must come before the overwrite below. The slot is replaced even when
        // nothing relevant changed, so it shows the newest row counts.
        changed = owner_observation_changed(**slot, observation);
        **slot = observation;
    }
    if (changed) record_owner_observations(observation, expected_pid, port);
}

}  // namespace

OwnerClass classify_owner_pids(std::uint32_t expected, const std::vector<std::uint32_t>& pids) {
    // Comes before the look at the pids, so an expected pid of 0 is a conflict even with an empty
    // list and can never be confirmed.
    if (expected == 0) return OwnerClass::conflict;
    if (std::any_of(pids.begin(), pids.end(), [&](std::uint32_t pid) { return pid != expected; })) {
        return OwnerClass::conflict;
    }
    // With 7 expected, {7, 7} is confirmed, {7, 9} was already a conflict above, and an empty list
    // is no owner. Repeated pids do no harm.
    return pids.empty() ? OwnerClass::no_owner : OwnerClass::confirmed;
}

json::Value build_table_source_evidence(const OwnerTableOutcome& outcome) {
    json::Value v = json::Value::object();
    v["status"] = optional_number(outcome.status);
    v["rows"] = outcome.limited() ? 0 : outcome.rows;
    v["reason"] = std::string(outcome.reason);
    return v;
}

LastOwnerObservationSlot& last_owner_observation_slot() {
    // Created on first use and shared by all checks of the process.
    static LastOwnerObservationSlot slot;
    return slot;
}

bool owner_observation_changed(const std::optional<json::Value>& previous, const json::Value& next) {
    if (!previous) return true;
    for (const char* key : {"source", "confirmed", "conflict", "limited", "expectedPid", "port"}) {
        if (member(*previous, key) != member(next, key)) return true;
    }
    // Row counts are left out on purpose: they move with unrelated connections and would report a
    // change although the answer about the port stayed the same.
    for (const char* source : {"primary", "ipv4", "ipv6"}) {
        // A missing source is treated as null, and null has no members, so both compare equal.
        // Going from null to an examined table shows up as a new status or reason.
        const json::Value before = member(*previous, source).value_or(nullptr);
        const json::Value after = member(next, source).value_or(nullptr);
        for (const char* key : {"status", "reason", "matches", "limited"}) {
            if (member(before, key) != member(after, key)) return true;
        }
    }
    return false;
}

namespace {

// The observation's start: what is known before the owner tables.
json::Value primary_observation(std::uint32_t expected_pid, std::uint16_t port, const PrimaryEvidence& primary) {
    json::Value observation = json::Value::object();
    observation["expectedPid"] = expected_pid;
    observation["port"] = port;
    observation["primary"] = primary.to_value();
    return observation;
}

// The listener list decided: the observation completed without the tables.
void decide_by_listeners(json::Value& observation, OwnerClass listed) {
    // Expects a class other than no owner. The table members are set to null rather than left out,
    // so an observation has the same keys whichever source decided.
    observation["source"] = std::string(kSourceListeners);
    observation["confirmed"] = listed == OwnerClass::confirmed;
    observation["conflict"] = listed == OwnerClass::conflict;
    observation["limited"] = false;
    observation["ipv4"] = nullptr;
    observation["ipv6"] = nullptr;
}

}  // namespace

ApiOwnerVerdict observe_listed_api_port_owner(std::uint32_t expected_pid, std::uint16_t port) {
    const PrimaryEvidence primary = read_listener_list(port);
    const OwnerClass listed = classify_owner_pids(expected_pid, primary.pids);
    // Returns before an observation is built, so the last stored one stays in place when the list
    // has no answer.
    if (listed == OwnerClass::no_owner) return ApiOwnerVerdict::limited;
    json::Value observation = primary_observation(expected_pid, port, primary);
    decide_by_listeners(observation, listed);
    keep_owner_observation(std::move(observation), expected_pid, port);
    return listed == OwnerClass::confirmed ? ApiOwnerVerdict::confirmed : ApiOwnerVerdict::conflict;
}

ApiOwnerVerdict observe_api_port_owner(std::uint32_t expected_pid, std::uint16_t port) {
    const PrimaryEvidence primary = read_listener_list(port);
    const OwnerClass listed = classify_owner_pids(expected_pid, primary.pids);

    json::Value observation = primary_observation(expected_pid, port, primary);
    // An expected pid of 0 also ends here, since it classifies as a conflict, and the owner tables
    // are not read for it.
    if (listed != OwnerClass::no_owner) {
        decide_by_listeners(observation, listed);
    } else {
        const auto v4 = read_owner_table<net::MibTcprow2>(&net::get_tcp_table2);
        const auto v6 = read_owner_table<net::MibTcp6row2>(&net::get_tcp6_table2);
        // Both tables add to one list, so the expected process in one and a stranger in the other
        // make a conflict.
        std::vector<std::uint32_t> pids;
        observation["ipv4"] = examine_table(v4, &ipv4_matches, port, pids);
        observation["ipv6"] = examine_table(v6, &ipv6_matches, port, pids);
        const OwnerClass found = classify_owner_pids(expected_pid, pids);
        observation["source"] = std::string(kSourceTables);
        observation["confirmed"] = found == OwnerClass::confirmed;
        observation["conflict"] = found == OwnerClass::conflict;
        // May be true together with a confirmed owner: the expected process found in the IPv4
        // table while the IPv6 table was unreadable sets both flags, and the verdict below is then
        // confirmed.
        observation["limited"] = v4.outcome.limited() || v6.outcome.limited() || found == OwnerClass::no_owner;
    }

    // Both flags are read out before the observation is moved away on the way to the slot.
    const bool confirmed = observation["confirmed"].get<bool>();
    const bool conflict = observation["conflict"].get<bool>();
    keep_owner_observation(std::move(observation), expected_pid, port);
    if (confirmed) return ApiOwnerVerdict::confirmed;
    return conflict ? ApiOwnerVerdict::conflict : ApiOwnerVerdict::limited;
}

bool confirm_control_api_owner(std::uint32_t expected_pid, std::uint16_t port, const Clock& clock) {
    // Only a limited verdict goes on to the journal; a conflict is final and cannot be outweighed
    // by a recent identity proof.
    const ApiOwnerVerdict first = observe_api_port_owner(expected_pid, port);
    if (first == ApiOwnerVerdict::confirmed) return true;
    if (first == ApiOwnerVerdict::conflict) return false;

    auto dir = resolve_program_routing_dir();
    if (!dir) return false;
    auto loaded = load_program_rules_journal(*dir);
    if (!loaded || !*loaded) return false;
    // Refers into the loaded result, which has to stay alive until the last check.
    const Journal& journal = **loaded;
    // The journal sits in the user's roaming folder: its port is trusted only
    // as the one the kernel configuration is always built with.
    if (journal.api_port != port || journal.api_port != runtime_state::kKernelApiPort || !journal.core ||
        journal.core->core_pid != expected_pid) {
        return false;
    }
    // The path for the journal's revision is asked for here, again before hashing and once more at
    // the end, so a revision that stops yielding one while the slower checks run still ends in no.
    if (!kernel_live_capture::tun_kernel_config_path(journal.context_revision)) return false;
    // The limit of 3 agrees with the fixed cap of 2 whole seconds in the freshness check, so a
    // proof counts until just under 3 seconds.
    if (!is_api_identity_evidence_fresh(journal, 3, clock)) return false;
    // A check that could not be carried out and one that found another process both end in no.
    auto same_process = kernel_process::verify_process_identity(*journal.core);
    if (!same_process || !*same_process) return false;
    auto config = kernel_live_capture::tun_kernel_config_path(journal.context_revision);
    if (!config) return false;
    auto digest = kernel_process::hash_file_sha256(*config);
    // Ties the running process to the file: if the configuration was rewritten after the launch,
    // its hash no longer equals the digest noted in the journal.
    if (!digest || *digest != journal.core->launch_config_digest) return false;
    // Another limited verdict is accepted, since that is what led here; only an owner that turned
    // up in the meantime refuses. This look also updates the stored observation.
    if (observe_api_port_owner(expected_pid, port) == ApiOwnerVerdict::conflict) return false;
    return kernel_live_capture::tun_kernel_config_path(journal.context_revision).has_value();
}

}  // namespace pyrrox::program_routing
