// The read-only picture of the machine's network that diagnostics record in
// each phase: adapters, own TUN adapters, system DNS servers, default routes,
// local networks and their routes, the proxy environment and warnings about
// what is missing; and the check that the kernel's TUN reads back as the
// configuration file says while that file stays unchanged. Nothing is changed
// on the machine, nothing is written.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/network/windows_native/adapter_kinds.h"
#include "services/network/windows_native/native_network_state.h"
#include "services/network/windows_native/proxy_environment.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"
#include "vocabulary/result.h"

namespace pyrrox::windows_native {

inline constexpr std::string_view kNativeSource = "nativeWindowsApi";
inline constexpr std::string_view kNativeTunCheckSource = "nativeWindowsApi+stableKernelConfig";

// The recovery observation of an own TUN adapter whose name carries the exact
// prefix; nothing when it could not be made. Left empty, the clean-up batch's
// observation of a candidate is made.
using TunRecoveryObserver =
    std::function<std::optional<windows_tun_recovery::NativeTunDnsObservation>(const NativeAdapterRow&)>;

// Where the collection reads what lies beyond IP Helper; empty members are this build's own.
struct SnapshotSources {
    ProxySettingsReaders proxy;
    TunRecoveryObserver observe_tun;
};

// Fails only when the adapter list or one of the two forward tables cannot be
// read (the reader's text); every other gap is recorded inside the record.
Result<NativeNetworkState> collect_native_network_state(const SnapshotSources& sources = {},
                                                        const Clock& clock = system_clock());
// The same, counted as "network.diagnosticSnapshot.capture".
Result<NativeNetworkState> measure_native_network_state(const SnapshotSources& sources = {},
                                                        const Clock& clock = system_clock());

// The snapshot object labelled with `label` and the time, with
// "nativeTunNetwork"; never fails (a failed collection gives the small error
// object, without the TUN check).
json::Value capture_native_system_snapshot(const std::string& label, const SnapshotSources& sources = {},
                                           const Clock& clock = system_clock());
json::Value capture_native_system_snapshot_before(const SnapshotSources& sources = {},
                                                  const Clock& clock = system_clock());

// Runs between the two reads of the configuration file (tests change the file here).
using BetweenConfigReads = std::function<void()>;

// sing-box-config.json read, parsed, the kernel's TUN read back against it,
// and the file read again: accepted only when both reads are equal byte for
// byte. The success or failure object; never fails as a call.
json::Value check_native_tun_network(const BetweenConfigReads& between = {});

}  // namespace pyrrox::windows_native
