// The entry-path A/B probe of a one-click run: the bounded probe through the
// local proxy twice in a row, first against the speed-test download endpoint
// (the control) and then against the video site's connectivity check, sharing
// one budget, and whether the video entry's first HTTPS exchange took
// materially longer on the same runtime connection. It changes neither the
// runtime intent nor the multiplexing; never fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/throughput/local_proxy_http_probe.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::uint64_t kEntrySlowerFloorMs = 500;
inline constexpr std::uint64_t kEntrySlowerFactor = 2;

// The two variants from the endpoint table in force, in their order.
std::vector<ProbeVariant> entry_path_variants();

// The variant result carries the identity the comparison reads.
bool has_runtime_identity(const json::Value& result);

// The verdict over the variant results, as the document writes it.
json::Value compare_entry_path_variants(const std::vector<json::Value>& variants);

json::Value run_entry_path_ab_probe(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget,
                                    const ProbeContext& context = {});

}  // namespace pyrrox::diagnostic_throughput
