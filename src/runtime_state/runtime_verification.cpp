#include "runtime_state/runtime_verification.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<RuntimeVerification>& RuntimeVerification::schema() {
    using S = RuntimeVerification;
    constexpr Absence R = Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("RuntimeVerification", {
        field<&S::status, kind::Text>("status", R),
        field<&S::owner_observation, kind::Text>("ownerObservation", R),
        field<&S::managed_process_stable, kind::Bool>("managedProcessStable", R),
        field<&S::socks_tcp_reachable, kind::Optional<kind::Bool>>("socksTcpReachable", R),
        field<&S::http_tcp_reachable, kind::Optional<kind::Bool>>("httpTcpReachable", R),
        field<&S::socks_protocol_ready, kind::Optional<kind::Bool>>("socksProtocolReady", R),
        field<&S::http_protocol_ready, kind::Optional<kind::Bool>>("httpProtocolReady", R),
        field<&S::socks_failure_class, kind::OptText>("socksFailureClass", R),
        field<&S::http_failure_class, kind::OptText>("httpFailureClass", R),
        field<&S::elapsed_ms, kind::U64>("elapsedMs", R),
        field<&S::budget_ms, kind::U64>("budgetMs", R),
        field<&S::reason, kind::Text>("reason", R),
    });
    return s;
}

void RuntimeVerification::serialize(json::Writer& writer, const std::optional<RuntimeVerification>& verification) {
    writer.key(kKey);
    if (verification) json::write_record(writer, *verification);
    else writer.null();
}

void RuntimeVerification::serialize_to_value(json::Value& map, const std::optional<RuntimeVerification>& verification) {
    // Every member is text, bool or a 64-bit count, so the value form cannot fail.
    map[std::string(kKey)] = verification ? json::record_to_value(*verification).value() : json::Value(nullptr);
}

}  // namespace pyrrox::runtime_state
