// Whether an adapter is the TUN adapter the current kernel made: its alias
// carries an own prefix, it is of the proprietary virtual type, and its GUID is
// the one the kernel derives from the alias.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::windows_tun_recovery {

inline constexpr std::string_view kOwnTunPrefix = "Pyrrox TUN";
inline constexpr std::string_view kFormerTunPrefix = "ZarodeDUV TUN";

// Byte-wise, case-sensitive prefix test for either own prefix.
bool has_own_tun_prefix(std::string_view name);

// A GUID's 16 bytes as Windows keeps them in memory (the first three fields little-endian).
std::array<std::uint8_t, 16> guid_memory_bytes(const net::Guid& guid);
// The GUID the kernel gives the adapter of `alias`: MD5("wintun" + alias) as those bytes.
net::Guid kernel_tun_guid(std::string_view alias);
// "sha256:" and the SHA-256 of a GUID's 16 bytes as Windows keeps them.
std::string guid_fingerprint(const net::Guid& guid);

// The refusal of an adapter row without its LUID and an interface index.
inline constexpr const char* kIncompleteNativeIdentity = "TUN readonly observation has an incomplete native identity";

// What a read of an own adapter that changed or went away meanwhile (as while
// a connection is taken down) fails with: read again, it can succeed.
inline constexpr ErrorCode kTunChangedDuringRead("tun_changed_during_read", Errc::changed);
Error tun_changed_during_read(std::string message);

// "GetIfEntry2 failed interface_index={index} status={status}"; a row that is
// not there is an adapter gone since it was listed.
Error interface_read_failure(std::uint32_t interface_index, std::uint32_t status);

bool matches_kernel_guid_contract(const NativeAdapterRow& row, const net::Guid& interface_guid);
Result<void> verify_interface_row_unchanged(const NativeAdapterRow& row, const net::MibIfRow2& interface_row);
// False without any read for a row without an own alias prefix or not of type 53.
Result<bool> read_tun_interface_entry(const NativeAdapterRow& row);

}  // namespace pyrrox::windows_tun_recovery
