// The ten tri-state checks of the final read-back proof with their JSON names,
// for tests that go through them one by one.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/recovery/recovery_records/final_proof.h"

namespace pyrrox::recovery_records::test {

using Flag = std::optional<bool> FinalRecoveryProof::*;

inline const std::vector<std::pair<const char*, Flag>> kProofFlags = {
    {"runtimeResourcesClear", &FinalRecoveryProof::runtime_resources_clear},
    {"allPortsClear", &FinalRecoveryProof::all_ports_clear},
    {"tunReadbackSafe", &FinalRecoveryProof::tun_readback_safe},
    {"physicalBaselineSafe", &FinalRecoveryProof::physical_baseline_safe},
    {"routeReceiptsClear", &FinalRecoveryProof::route_receipts_clear},
    {"wfpClear", &FinalRecoveryProof::wfp_clear},
    {"systemProxyClear", &FinalRecoveryProof::system_proxy_clear},
    {"proxyLeaseClear", &FinalRecoveryProof::proxy_lease_clear},
    {"hostQuiescent", &FinalRecoveryProof::host_quiescent},
    {"intentUnchanged", &FinalRecoveryProof::intent_unchanged},
};

// A proof whose every check passed, the proxy clean-up verified too.
inline FinalRecoveryProof complete_proof(std::string captured_at) {
    FinalRecoveryProof proof;
    proof.captured_at = std::move(captured_at);
    for (const auto& [name, flag] : kProofFlags) proof.*flag = true;
    proof.proxy_cleanup_verified = true;
    return proof;
}

}  // namespace pyrrox::recovery_records::test
