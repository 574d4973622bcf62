// The runtime identity readback: which runtime session the persisted state
// says is applied, and which process owns the kernel's local HTTP listener
// (127.0.0.1:22109). Taken before and after a proxy measurement and compared
// (probe_comparison.h).
#pragma once

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"

namespace pyrrox::runtime_probe {

inline constexpr std::uint16_t kHttpListenerPort = 22109;
inline constexpr std::string_view kStateUnavailable = "runtime identity readback unavailable";
inline constexpr std::string_view kOwnershipUnavailable = "native HTTP port/process ownership unavailable";

// Never fails: what cannot be read is named in "collectionErrors". Keys in byte
// order. The owner's executable is compared with the installation's kernel
// (the kernel lookup without a resource folder).
json::Value collect_runtime_probe();

// The same against a given kernel executable, clock and sleeper.
json::Value collect_runtime_probe(const platform::Path& kernel_executable, Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox::runtime_probe
