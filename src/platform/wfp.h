// The Windows Filtering Platform's management calls (fwpuclnt) in their own
// terms, as far as the client uses them: open an engine, run one read-write
// transaction on it, look up providers and sublayers by key, enumerate filters
// in pages and delete by key. Every call returns its status (0 or an FWP_E_*
// HRESULT); memory a call hands back is freed with fwpm_free_memory0.
//
// Nothing here adds a provider, a sublayer or a filter: the client never does.
// On the simulated machine only `pyrrox-sim wfp add-...` puts them there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace pyrrox::platform::wfp {

// Statuses (FWP_E_*).
inline constexpr std::uint32_t kFwpEFilterNotFound = 0x80320003;
inline constexpr std::uint32_t kFwpEProviderNotFound = 0x80320005;
inline constexpr std::uint32_t kFwpEProviderContextNotFound = 0x80320006;
inline constexpr std::uint32_t kFwpESublayerNotFound = 0x80320007;
inline constexpr std::uint32_t kFwpENotFound = 0x80320008;
inline constexpr std::uint32_t kFwpEInUse = 0x8032000A;
inline constexpr std::uint32_t kFwpETxnInProgress = 0x8032000B;
inline constexpr std::uint32_t kFwpENoTxnInProgress = 0x8032000D;
inline constexpr std::uint32_t kFwpENeverMatch = 0x80320033;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// RPC_C_AUTHN_WINNT and RPC_C_AUTHN_DEFAULT, FwpmEngineOpen0's authentication services.
inline constexpr std::uint32_t kRpcCAuthnWinnt = 10;
inline constexpr std::uint32_t kRpcCAuthnDefault = 0xFFFFFFFF;
// FWPM_TXN_READ_ONLY; 0 begins a read-write transaction.
inline constexpr std::uint32_t kFwpmTxnReadOnly = 0x1;

// FWP_ACTION_* types.
inline constexpr std::uint32_t kFwpActionBlock = 0x1001;
inline constexpr std::uint32_t kFwpActionPermit = 0x1002;

// FWPM_FILTER_FLAG_*.
inline constexpr std::uint32_t kFwpmFilterFlagPersistent = 0x01;
inline constexpr std::uint32_t kFwpmFilterFlagBoottime = 0x02;
inline constexpr std::uint32_t kFwpmFilterFlagDisabled = 0x20;

// FWP_FILTER_ENUM_TYPE and FWP_FILTER_ENUM_FLAG_*.
inline constexpr std::uint32_t kFwpFilterEnumFullyContained = 0;
inline constexpr std::uint32_t kFwpFilterEnumOverlapping = 1;
inline constexpr std::uint32_t kFwpFilterEnumFlagIncludeBoottime = 0x08;
inline constexpr std::uint32_t kFwpFilterEnumFlagIncludeDisabled = 0x10;

// FWP_DATA_TYPE values the client reads; others pass as their number.
inline constexpr std::uint32_t kFwpEmpty = 0;
inline constexpr std::uint32_t kFwpUint32 = 3;
inline constexpr std::uint32_t kFwpV4AddrMask = 0x100;
inline constexpr std::uint32_t kFwpV6AddrMask = 0x101;

// FWP_MATCH_EQUAL.
inline constexpr std::uint32_t kFwpMatchEqual = 0;

// An engine or enumeration HANDLE; 0 is none.
using EngineHandle = std::uint64_t;
using EnumHandle = std::uint64_t;

// FWPM_DISPLAY_DATA0. A text is UTF-16 as stored, not checked: it may hold
// lone surrogates. An absent pointer is an absent text.
struct FwpmDisplayData0 {
    std::optional<std::u16string> name;
    std::optional<std::u16string> description;
};

// FWP_V4_ADDR_AND_MASK: address and mask in host byte order.
struct FwpV4AddrAndMask {
    std::uint32_t addr = 0;
    std::uint32_t mask = 0;
};

// FWP_V6_ADDR_AND_MASK: the address bytes in network order and a prefix length.
struct FwpV6AddrAndMask {
    std::array<std::uint8_t, 16> addr{};
    std::uint8_t prefix_length = 0;
};

// FWP_CONDITION_VALUE0: `type` says which member holds the value. A type the
// client does not read keeps its number and, for a plain number, `uint64`.
struct FwpConditionValue0 {
    std::uint32_t type = kFwpEmpty;
    FwpV4AddrAndMask v4_addr_mask;
    FwpV6AddrAndMask v6_addr_mask;
    std::uint64_t uint64 = 0;
};

// FWPM_FILTER_CONDITION0.
struct FwpmFilterCondition0 {
    Guid field_key;
    std::uint32_t match_type = kFwpMatchEqual;
    FwpConditionValue0 condition_value;
};

// FWPM_ACTION0.
struct FwpmAction0 {
    std::uint32_t type = 0;
    Guid filter_type;
};

// FWPM_FILTER0, the members the client reads. `provider_key` is absent when
// the filter names no provider; `filter_condition` holds numFilterConditions entries.
struct FwpmFilter0 {
    Guid filter_key;
    FwpmDisplayData0 display_data;
    std::uint32_t flags = 0;
    std::optional<Guid> provider_key;
    Guid layer_key;
    Guid sub_layer_key;
    std::uint8_t weight_type = kFwpEmpty;
    std::vector<FwpmFilterCondition0> filter_condition;
    FwpmAction0 action;
    std::uint64_t filter_id = 0;
};

// FWPM_PROVIDER0 and FWPM_SUBLAYER0.
struct FwpmProvider0 {
    Guid provider_key;
    FwpmDisplayData0 display_data;
    std::uint32_t flags = 0;
};
struct FwpmSublayer0 {
    Guid sub_layer_key;
    FwpmDisplayData0 display_data;
    std::uint32_t flags = 0;
    std::optional<Guid> provider_key;
    std::uint16_t weight = 0;
};

// FWPM_FILTER_ENUM_TEMPLATE0. No provider-context template and no conditions
// are supported: the client gives neither.
struct FwpmFilterEnumTemplate0 {
    std::optional<Guid> provider_key;
    Guid layer_key;
    std::uint32_t enum_type = kFwpFilterEnumFullyContained;
    std::uint32_t flags = 0;
    std::uint32_t action_mask = 0xFFFFFFFF;
    std::optional<Guid> callout_key;
};

// FwpmEngineOpen0 on the local machine (no server name), no identity, no session.
std::uint32_t fwpm_engine_open0(std::uint32_t authn_service, EngineHandle* engine);
// FwpmEngineClose0: a transaction still open on the handle is aborted.
std::uint32_t fwpm_engine_close0(EngineHandle engine);

std::uint32_t fwpm_transaction_begin0(EngineHandle engine, std::uint32_t flags);
std::uint32_t fwpm_transaction_commit0(EngineHandle engine);
std::uint32_t fwpm_transaction_abort0(EngineHandle engine);

// The object by key, handed back for fwpm_free_memory0.
std::uint32_t fwpm_provider_get_by_key0(EngineHandle engine, const Guid& key, FwpmProvider0** provider);
std::uint32_t fwpm_sub_layer_get_by_key0(EngineHandle engine, const Guid& key, FwpmSublayer0** sublayer);

// An enumeration of the filters that match the template (every filter when
// there is none), as they stand when it is created.
std::uint32_t fwpm_filter_create_enum_handle0(EngineHandle engine, const FwpmFilterEnumTemplate0* enum_template,
                                              EnumHandle* enum_handle);
// The next page: at most `num_entries_requested` entries, an array of entry
// pointers handed back for fwpm_free_memory0 (none when the page is empty).
std::uint32_t fwpm_filter_enum0(EngineHandle engine, EnumHandle enum_handle, std::uint32_t num_entries_requested,
                                FwpmFilter0*** entries, std::uint32_t* num_entries_returned);
std::uint32_t fwpm_filter_destroy_enum_handle0(EngineHandle engine, EnumHandle enum_handle);

std::uint32_t fwpm_filter_delete_by_key0(EngineHandle engine, const Guid& key);
std::uint32_t fwpm_sub_layer_delete_by_key0(EngineHandle engine, const Guid& key);
std::uint32_t fwpm_provider_delete_by_key0(EngineHandle engine, const Guid& key);

// FwpmFreeMemory0: frees what a call handed back and sets the pointer to null.
template <class T>
void fwpm_free_memory0(T** memory);
void fwpm_free_memory0_raw(void** memory);
template <class T>
void fwpm_free_memory0(T** memory) {
    void* raw = *memory;
    fwpm_free_memory0_raw(&raw);
    *memory = nullptr;
}

}  // namespace pyrrox::platform::wfp
