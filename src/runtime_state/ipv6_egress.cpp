/*
 * Maps the five members of Ipv6EgressState to their JSON keys, none of which has to be present in
 * a document.
 */
#include "runtime_state/ipv6_egress.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<Ipv6EgressState>& Ipv6EgressState::schema() {
    using S = Ipv6EgressState;
    // Built on the first call and never deleted, so the returned reference stays valid even while
    // other statics are being destroyed.
    static const auto& s = *new json::RecordSchema<S>("Ipv6EgressState", {
        field<&S::available, kind::Optional<kind::Bool>>("available", Absence::Absent),
        field<&S::checked_at, kind::OptText>("checkedAt", Absence::Absent),
        field<&S::network_signature, kind::OptText>("networkSignature", Absence::Absent),
        field<&S::public_ip, kind::OptText>("publicIp", Absence::Absent),
        field<&S::failure_reason, kind::OptText>("failureReason", Absence::Absent),
    });
    return s;
}

}  // namespace pyrrox::runtime_state
