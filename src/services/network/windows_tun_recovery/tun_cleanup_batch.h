// The clean-up of what a dead or replaced kernel, or one about to be ended,
// left on the client's own TUN adapters: the name-server list of a family that
// lists an own DNS address, then the three own unicast addresses with exactly
// their prefix lengths. Nothing
// else is ever changed, and nothing is changed that was not proven, by a fresh
// read just before, to be still the kernel's adapter and still the client's
// own configuration. Whatever cannot be proven is preserved and reported.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/clock.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_cleanup_report.h"
#include "services/network/windows_tun_recovery/tun_inventory.h"

namespace pyrrox::windows_tun_recovery {

// One of "172.19.0.1"/30, "fdfe:dcba:9876::1"/126, "fd7a:7079:7272::1"/64, with exactly that prefix.
bool is_own_tun_unicast(const ip::Address& address, std::optional<std::uint8_t> prefix_length);
// "172.19.0.2" or "fdfe:dcba:9876::2".
bool is_own_tun_dns_address(const ip::Address& address);
// No DNS server of another writer, and every meaningful address an own one.
bool is_tun_configuration_attributable(const NativeAdapterRow& row);
// The same distinct addresses, in any order.
bool same_address_set(const std::vector<ip::Address>& a, const std::vector<ip::Address>& b);

// The row of an owned adapter read afresh (adapter list without hidden ones),
// still of the same alias, IPv6 index and kernel identity.
Result<NativeAdapterRow> reobserve_owned_tun_interface(const NativeAdapterRow& row);
// The observation of a listed candidate; a down one takes its addresses from
// the unicast table. Never fails: a failed read lands in the record.
NativeTunDnsObservation observe_cleanup_candidate(const NativeAdapterRow& row);
// The inventory's observation that proves `candidate` against the final snapshot.
Result<NativeTunDnsObservation> next_cleanup_candidate_proof(const NativeAdapterRow& candidate,
                                                             const TunInventory& inventory,
                                                             const TunInventorySnapshot& final_snapshot);

// Under the recovery coordinator lock: every own TUN adapter examined and, where
// proven, its own DNS servers and then its own addresses removed. The report goes into the
// last-report slot; the result fails with the report's errors joined by "; ".
// A DNS clear is waited for in at most eight pauses of 50 ms on `sleeper`.
Result<void> readonly_tun_cleanup_batch(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::windows_tun_recovery
