// COM on the calling thread and the Windows Firewall policy (NetFwPolicy2) it
// reaches, as far as the client uses them: join an apartment, create the
// policy in-process, take its rules collection and remove rules by name.
// Calls return their HRESULT, as COM does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/guid.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::com {

inline constexpr std::uint32_t kSOk = 0;
inline constexpr std::uint32_t kSFalse = 1;
inline constexpr std::uint32_t kRpcEChangedMode = 0x80010106;
inline constexpr std::uint32_t kCoENotInitialized = 0x800401F0;
inline constexpr std::uint32_t kRegdbEClassNotReg = 0x80040154;
inline constexpr std::uint32_t kENoInterface = 0x80004002;
inline constexpr std::uint32_t kEPointer = 0x80004003;
inline constexpr std::uint32_t kEptSNotRegistered = 0x800706D9;  // the firewall service is not running
inline constexpr std::uint32_t kHresultFileNotFound = 0x80070002;

// COINIT_MULTITHREADED and COINIT_APARTMENTTHREADED; CLSCTX_INPROC_SERVER.
inline constexpr std::uint32_t kCoinitMultithreaded = 0x0;
inline constexpr std::uint32_t kCoinitApartmentThreaded = 0x2;
inline constexpr std::uint32_t kClsctxInprocServer = 0x1;

inline bool succeeded(std::uint32_t hr) { return (hr & 0x80000000u) == 0; }

// CoInitializeEx(nullptr, coinit) on the calling thread: S_OK the first time,
// S_FALSE when the thread already lives in that apartment, RPC_E_CHANGED_MODE
// when it lives in the other. Each success is matched by one co_uninitialize.
std::uint32_t co_initialize_ex(std::uint32_t coinit);
void co_uninitialize();

// The message for a failed COM call: the thread's error information when the
// failing call left some (GetErrorInfo), else the system's text for the
// HRESULT, followed by " (0x" + its eight hexadecimal digits + ")".
Error com_error(std::uint32_t hr);

}  // namespace pyrrox::platform::com

namespace pyrrox::platform::firewall {

// CLSID_NetFwPolicy2 and IID_INetFwPolicy2.
inline constexpr Guid kClsidNetFwPolicy2{0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
inline constexpr Guid kIidINetFwPolicy2{0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};

// INetFwRules. Releasing the object is its end.
class NetFwRules {
public:
    // Remove(name): removes the rules of that name; S_OK also when there is none.
    std::uint32_t remove(std::u16string_view name);
};

// INetFwPolicy2.
class NetFwPolicy2 {
public:
    std::uint32_t get_rules(std::unique_ptr<NetFwRules>* rules);
};

// CoCreateInstance(clsid, nullptr, clsctx, iid): the firewall policy is the
// only class there is.
std::uint32_t co_create_instance(const Guid& clsid, std::uint32_t clsctx, const Guid& iid,
                                 std::unique_ptr<NetFwPolicy2>* policy);

}  // namespace pyrrox::platform::firewall
