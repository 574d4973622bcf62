/*
 * Maps the journal's types to their stored JSON form and moves that form to and from disk. The two
 * schemas name each field, its kind and what its absence means, and both serializing and parsing
 * go through them, with the record schema nested inside the state's. Reading checks only the form;
 * whether the content makes sense is for validate_route_journal, which callers run on the result.
 */
#include "services/network/system_route/route_journal.h"

#include "foundation/atomic_file.h"

namespace pyrrox::system_route {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<RouteOwnershipRecord>& RouteOwnershipRecord::schema() {
    using S = RouteOwnershipRecord;
    constexpr auto R = Absence::Required;
    // Built on the first call and deliberately never deleted, so the reference stays usable even
    // while other static objects are being destroyed at exit.
    static const auto& s = *new json::RecordSchema<S>("RouteOwnershipRecord", {
        field<&S::target, kinds::Target>("target", R),
        field<&S::interface_fingerprint, kind::Text>("interfaceFingerprint", R),
        field<&S::preimage, kind::Optional<kind::Record<RouteRowImage>>>("preimage", Absence::Absent),
        field<&S::postimage, kind::Record<RouteRowImage>>("postimage", R),
        field<&S::kind, kind::Enum<RouteOwnershipKind>>("kind", R),
        field<&S::phase, kind::Enum<RouteRecordPhase>>("phase", R),
    });
    return s;
}

// Absences: Default may be left off the end of the array form too; Absent
// (nullable) must still stand in the array; Required must be there in both.
const json::RecordSchema<RouteState>& RouteState::schema() {
    using S = RouteState;
    constexpr auto D = Absence::Default;
    constexpr auto A = Absence::Absent;
    constexpr auto R = Absence::Required;
    using OptU32 = kind::Optional<kind::U32>;
    // In the array form a field is known by its position, so reordering or inserting entries
    // changes how stored arrays are read. applied_at is Required and stands last, so an array has
    // to reach that far.
    static const auto& s = *new json::RecordSchema<S>("RouteState", {
        field<&S::schema_version, kind::U32>("schema_version", D),
        field<&S::operation_id, kind::Text>("operation_id", D),
        field<&S::records, kind::List<kind::Record<RouteOwnershipRecord>>>("records", D),
        field<&S::tun_interface_fingerprint, kind::OptText>("tun_interface_fingerprint", D),
        field<&S::phase, kind::Enum<RouteJournalPhase>>("phase", D),
        field<&S::targets, kind::List<kinds::Target>>("targets", D),
        field<&S::protected_destinations, kind::TextList>("protected_destinations", R),
        field<&S::dns_server_ips, kind::TextList>("dns_server_ips", R),
        field<&S::protected_ipv6_destinations, kind::TextList>("protected_ipv6_destinations", D),
        field<&S::dns_server_ipv6_ips, kind::TextList>("dns_server_ipv6_ips", D),
        field<&S::tun_interface_index, OptU32>("tun_interface_index", A),
        field<&S::tun_interface_name, kind::OptText>("tun_interface_name", A),
        field<&S::base_interface_index, OptU32>("base_interface_index", A),
        field<&S::base_next_hop, kind::OptText>("base_next_hop", A),
        field<&S::base_ipv6_interface_index, OptU32>("base_ipv6_interface_index", D),
        field<&S::base_ipv6_next_hop, kind::OptText>("base_ipv6_next_hop", D),
        field<&S::ipv6_default_route_applied, kind::Bool>("ipv6_default_route_applied", D),
        field<&S::tun_ipv6_address_applied, kind::Bool>("tun_ipv6_address_applied", D),
        field<&S::plan_fingerprint, kind::OptText>("plan_fingerprint", D),
        field<&S::applied_at, kind::Text>("applied_at", R),
    });
    return s;
}

// The exact text of a journal file, ending in a newline.
std::string route_state_text(const RouteState& state) { return state.serialize_pretty() + "\n"; }

Result<void> serialize_route_state(const platform::Path& path, const RouteState& state) {
    // The atomic write keeps a stop midway from leaving half a journal, which the next load would
    // refuse to parse.
    return write_file_atomically(path, route_state_text(state));
}

// The size cap and the UTF-8 check belong to read_route_journal_text, which the callers use to get
// these bytes.
Result<RouteState> read_route_state(std::string_view bytes) { return RouteState::deserialize(bytes); }

}  // namespace pyrrox::system_route
