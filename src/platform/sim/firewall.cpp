// The simulated COM apartments and Windows Firewall. A thread's apartment is
// its own (thread-local); the firewall's rules live in firewall.json, shared by
// every process on the machine. While the service is marked unavailable the
// policy cannot be created, as when the firewall service is stopped.
#include "platform/firewall.h"

#include <cstdio>

#include "platform/sim/faults.h"
#include "platform/sim/firewall_store.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/wfp_store.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;
constexpr const char* kFirewallStore = "firewall";

enum class Apartment { None, Multithreaded, SingleThreaded };
thread_local Apartment t_apartment = Apartment::None;
thread_local int t_initialised = 0;

void normalise(json& store) {
    if (!store.is_object()) store = json::object();
    if (!store["service"].is_string()) store["service"] = "running";
    if (!store["rules"].is_array()) store["rules"] = json::array();
    if (!store["removeCalls"].is_array()) store["removeCalls"] = json::array();
}

// The status of a fail fault that fired for the call, 0 when none did.
std::uint32_t fault_status(std::string_view call, std::string_view key = {}) {
    auto passage = sim::enter_call(call, key);
    if (!passage) return 0x8000FFFF;  // E_UNEXPECTED: the fault table is damaged
    if (passage->is(sim::FaultKind::Fail)) return passage->fault()->status;
    return 0;
}

bool service_available() {
    auto store = sim::read_store(kFirewallStore);
    if (!store) return false;
    normalise(*store);
    return (*store)["service"] == "running";
}

const char* message_of(std::uint32_t hr) {
    switch (hr) {
        case com::kRpcEChangedMode: return "Cannot change thread mode after it is set.";
        case com::kCoENotInitialized: return "CoInitialize has not been called.";
        case com::kRegdbEClassNotReg: return "Class not registered";
        case com::kENoInterface: return "No such interface supported";
        case com::kEPointer: return "Invalid pointer";
        case com::kEptSNotRegistered: return "There are no more endpoints available from the endpoint mapper.";
        case 0x8000FFFF: return "Catastrophic failure";
        default: return nullptr;
    }
}

}  // namespace

namespace com {

std::uint32_t co_initialize_ex(std::uint32_t coinit) {
    if (auto status = fault_status("CoInitializeEx"); status) return status;
    Apartment wanted = coinit & kCoinitApartmentThreaded ? Apartment::SingleThreaded : Apartment::Multithreaded;
    if (t_apartment == Apartment::None) {
        t_apartment = wanted;
        t_initialised = 1;
        return kSOk;
    }
    if (t_apartment != wanted) return kRpcEChangedMode;
    ++t_initialised;
    return kSFalse;
}

void co_uninitialize() {
    if (t_initialised > 0 && --t_initialised == 0) t_apartment = Apartment::None;
}

Error com_error(std::uint32_t hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", hr);
    std::string message;
    if (const char* known = message_of(hr)) {
        message = known;
    } else if ((hr & 0xFFFF0000u) == 0x80070000u) {
        // HRESULT_FROM_WIN32: the Win32 code's own text, without its "(os error N)".
        message = win32_error(hr & 0xFFFF).message;
        if (auto at = message.rfind(" (os error"); at != std::string::npos) message.resize(at);
    } else {
        message = "COM error";
    }
    return fail(message + " (" + code + ")", static_cast<int>(hr));
}

}  // namespace com

namespace firewall {

std::uint32_t NetFwRules::remove(std::u16string_view name) {
    const std::string text = utf16::to_utf8(std::u16string(name));
    if (auto status = fault_status("INetFwRules::Remove", text); status) return status;
    if (!service_available()) return com::kEptSNotRegistered;
    auto written = sim::update_store(kFirewallStore, [&](json& store) {
        normalise(store);
        json kept = json::array();
        for (const auto& rule : store["rules"]) {
            if (rule.value("name", "") != text) kept.push_back(rule);
        }
        store["rules"] = kept;
        store["removeCalls"].push_back(text);
    });
    return written ? com::kSOk : 0x8000FFFF;
}

std::uint32_t NetFwPolicy2::get_rules(std::unique_ptr<NetFwRules>* rules) {
    if (auto status = fault_status("INetFwPolicy2::get_Rules"); status) return status;
    if (!rules) return com::kEPointer;
    if (!service_available()) return com::kEptSNotRegistered;
    *rules = std::make_unique<NetFwRules>();
    return com::kSOk;
}

std::uint32_t co_create_instance(const Guid& clsid, std::uint32_t clsctx, const Guid& iid,
                                 std::unique_ptr<NetFwPolicy2>* policy) {
    if (auto status = fault_status("CoCreateInstance", sim::wfp_guid_text(clsid)); status) return status;
    if (!policy) return com::kEPointer;
    if (t_apartment == Apartment::None) return com::kCoENotInitialized;
    if (!(clsid == kClsidNetFwPolicy2) || !(clsctx & com::kClsctxInprocServer)) return com::kRegdbEClassNotReg;
    if (!(iid == kIidINetFwPolicy2)) return com::kENoInterface;
    if (!service_available()) return com::kEptSNotRegistered;
    *policy = std::make_unique<NetFwPolicy2>();
    return com::kSOk;
}

}  // namespace firewall

namespace sim {

bool com_apartment_joined() { return t_apartment != Apartment::None; }

std::optional<MachineChange> firewall_change(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "set-service" && (args[1] == "running" || args[1] == "unavailable")) {
        std::string state = args[1];
        return MachineChange([state]() -> Result<void> {
            auto r = update_store(kFirewallStore, [&](json& store) {
                normalise(store);
                store["service"] = state;
            });
            if (!r) return r.failure();
            return success();
        });
    }
    if (args.size() < 2 || args[0] != "add-rule" || args[1].empty()) return std::nullopt;
    json rule{{"name", args[1]}, {"group", ""}, {"direction", "out"}, {"action", "block"}};
    for (std::size_t i = 2; i + 1 < args.size() + 1; i += 2) {
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--group") rule["group"] = value;
        else if (option == "--direction" && (value == "in" || value == "out")) rule["direction"] = value;
        else if (option == "--action" && (value == "block" || value == "allow")) rule["action"] = value;
        else return std::nullopt;
    }
    return MachineChange([rule]() -> Result<void> {
        auto r = update_store(kFirewallStore, [&](json& store) {
            normalise(store);
            store["rules"].push_back(rule);
        });
        if (!r) return r.failure();
        return success();
    });
}

Result<json> firewall_record() {
    auto store = read_store(kFirewallStore);
    if (!store) return store.failure();
    normalise(*store);
    return store;
}

}  // namespace sim
}  // namespace pyrrox::platform
