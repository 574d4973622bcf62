// The one-word verdict on the filtering platform that a startup recovery
// records: nothing of the kill switch's left, something left, or the probe
// failed and nothing can be said.
#pragma once

#include <array>
#include <string_view>

#include "foundation/json/enumeration.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "vocabulary/result.h"

namespace pyrrox::kill_switch_cleanup {

enum class WfpObservation { ConfirmedClean, ConfirmedResidue, ObservationLimited };

// Limited when the probe failed; residue when it found the provider, the
// sublayer or any filter of either.
WfpObservation observe_wfp_policy(const Result<WfpPolicyPresence>& probe);

// From its name, exactly (case included); an unknown name fails with the
// three names it could have been.
Result<WfpObservation> deserialize_wfp_observation_variant(std::string_view name);

}  // namespace pyrrox::kill_switch_cleanup

namespace pyrrox::json {
template <>
struct EnumInfo<kill_switch_cleanup::WfpObservation> {
    static constexpr std::array<std::string_view, 3> names{"confirmedClean", "confirmedResidue", "observationLimited"};
};
}  // namespace pyrrox::json
