#include "services/network/kill_switch_cleanup/wfp_observation.h"

namespace pyrrox::kill_switch_cleanup {

WfpObservation observe_wfp_policy(const Result<WfpPolicyPresence>& probe) {
    if (!probe) return WfpObservation::ObservationLimited;
    const WfpPolicyPresence& p = *probe;
    const bool found = p.provider_present || p.sublayer_present || p.filter_count > 0 || p.managed_filter_count > 0 ||
                       p.referenced_filter_count > 0 || p.unknown_reference_count > 0;
    return found ? WfpObservation::ConfirmedResidue : WfpObservation::ConfirmedClean;
}

Result<WfpObservation> deserialize_wfp_observation_variant(std::string_view name) {
    auto variant = json::identify_variant<WfpObservation>(name);
    if (!variant) return variant.failure().to_error();
    return *variant;
}

}  // namespace pyrrox::kill_switch_cleanup
