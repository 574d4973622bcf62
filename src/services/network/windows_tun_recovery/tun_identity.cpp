#include "services/network/windows_tun_recovery/tun_identity.h"

#include "foundation/md5.h"
#include "foundation/sha256.h"
#include "platform/win32_error.h"

namespace pyrrox::windows_tun_recovery {

bool has_own_tun_prefix(std::string_view name) {
    return name.starts_with(kOwnTunPrefix) || name.starts_with(kFormerTunPrefix);
}

std::array<std::uint8_t, 16> guid_memory_bytes(const net::Guid& guid) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(guid.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(guid.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(guid.data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = guid.data4[i];
    return b;
}

net::Guid kernel_tun_guid(std::string_view alias) {
    std::string text = "wintun";
    text.append(alias);
    auto d = md5_digest(text);
    net::Guid guid;
    guid.data1 = static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
                 (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    guid.data2 = static_cast<std::uint16_t>(d[4] | (d[5] << 8));
    guid.data3 = static_cast<std::uint16_t>(d[6] | (d[7] << 8));
    for (int i = 0; i < 8; ++i) guid.data4[i] = d[8 + i];
    return guid;
}

std::string guid_fingerprint(const net::Guid& guid) {
    auto bytes = guid_memory_bytes(guid);
    return "sha256:" + sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Error tun_changed_during_read(std::string message) { return fail(kTunChangedDuringRead, std::move(message)); }

Error interface_read_failure(std::uint32_t interface_index, std::uint32_t status) {
    auto message = "GetIfEntry2 failed interface_index=" + std::to_string(interface_index) + " status=" + std::to_string(status);
    if (status == platform::kErrorFileNotFound) return tun_changed_during_read(std::move(message));
    return fail(std::move(message));
}

bool matches_kernel_guid_contract(const NativeAdapterRow& row, const net::Guid& interface_guid) {
    if (!has_own_tun_prefix(row.alias) || row.interface_type != net::kIfTypePropVirtual) return false;
    return guid_memory_bytes(interface_guid) == md5_digest("wintun" + row.alias);
}

Result<void> verify_interface_row_unchanged(const NativeAdapterRow& row, const net::MibIfRow2& interface_row) {
    bool same = row.interface_index != 0 && row.luid != 0 && row.interface_index == interface_row.interface_index &&
                row.luid == interface_row.interface_luid && wide_field_to_string(interface_row.alias) == row.alias &&
                row.interface_type == interface_row.type && row.oper_status == interface_row.oper_status;
    if (!same) {
        return tun_changed_during_read("TUN interface changed during observation interface_index=" +
                                       std::to_string(row.interface_index));
    }
    return success();
}

Result<bool> read_tun_interface_entry(const NativeAdapterRow& row) {
    if (!has_own_tun_prefix(row.alias) || row.interface_type != net::kIfTypePropVirtual) return false;
    net::MibIfRow2 interface_row{};
    interface_row.interface_index = row.interface_index;
    if (auto status = net::get_if_entry2(&interface_row); status != net::kNoError) {
        return interface_read_failure(row.interface_index, status);
    }
    if (auto same = verify_interface_row_unchanged(row, interface_row); !same) return same.failure();
    return matches_kernel_guid_contract(row, interface_row.interface_guid);
}

}  // namespace pyrrox::windows_tun_recovery
