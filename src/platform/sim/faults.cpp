#include "platform/sim/faults.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine_changes.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"

namespace pyrrox::platform::sim {
namespace {

constexpr const char* kFaultStore = "faults";

using K = FaultKind;
const std::vector<K> kReadKinds{K::Fail, K::ChangeBefore, K::ChangeAfter, K::Delay};
// A file call's passage ends before the call acts, so it takes no change-after.
const std::vector<K> kFileKinds{K::Fail, K::ChangeBefore, K::Delay};
const std::vector<K> kChangeKinds{K::Fail, K::NoEffect, K::EffectThenFail, K::ChangeBefore, K::ChangeAfter, K::Delay};
// Network tables: a read may also come back without its table or short of rows;
// a change that adds rows may show them to readers only later.
const std::vector<K> kTableKinds{K::Fail, K::Short, K::NoTable, K::ChangeBefore, K::ChangeAfter, K::Delay};
const std::vector<K> kBufferKinds{K::Fail, K::NoTable, K::ChangeBefore, K::ChangeAfter, K::Delay};
const std::vector<K> kAddingKinds{K::Fail,        K::NoEffect,    K::EffectThenFail, K::ChangeBefore,
                                  K::ChangeAfter, K::VisibleAfter, K::Delay};

// The filtering platform's page call: a malformed page (too many entries, no
// entry array, a null entry) besides the plain faults.
const std::vector<K> kPageKinds{K::Fail, K::NoTable, K::OverCount, K::NullEntry, K::ChangeBefore, K::ChangeAfter, K::Delay};

struct KindName {
    K kind;
    std::string_view name;
};
constexpr KindName kKindNames[] = {
    {K::Fail, "fail"},         {K::Short, "short"},           {K::NoTable, "no-table"},
    {K::NoEffect, "no-effect"}, {K::EffectThenFail, "effect-then-fail"}, {K::ChangeBefore, "change-before"},
    {K::ChangeAfter, "change-after"}, {K::VisibleAfter, "visible-after"}, {K::Delay, "delay"},
    {K::OverCount, "over-count"},     {K::NullEntry, "null-entry"},
};

// Changes the table itself makes are the machine's own doing, not calls of the
// system under test: while one runs on a thread, that thread's calls pass the
// table untouched and uncounted.
thread_local int g_changing = 0;

struct ChangeScope {
    ChangeScope() { ++g_changing; }
    ~ChangeScope() { --g_changing; }
};

std::mutex g_callbacks_mutex;
std::map<std::uint64_t, std::function<void()>> g_callbacks;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const FaultableCall* find_call(std::string_view name) {
    for (const auto& call : faultable_calls()) {
        if (call.name == name) return &call;
    }
    return nullptr;
}

bool takes(const FaultableCall& call, K kind) {
    for (K k : call.kinds) {
        if (k == kind) return true;
    }
    return false;
}

nlohmann::json to_json(const FaultSpec& spec) {
    nlohmann::json entry{{"call", spec.call}, {"kind", fault_kind_name(spec.kind)}, {"skip", spec.skip},
                         {"seen", 0},         {"fired", 0}};
    if (spec.kind == K::Fail || spec.kind == K::EffectThenFail) entry["status"] = spec.status;
    if (spec.size) entry["size"] = *spec.size;
    if (spec.kind == K::VisibleAfter || spec.kind == K::Delay) entry["ms"] = spec.ms;
    if (spec.key) entry["key"] = *spec.key;
    entry["count"] = spec.count ? nlohmann::json(*spec.count) : nlohmann::json();
    if (!spec.change.empty()) entry["change"] = spec.change;
    return entry;
}

Error fault_table_damaged(const std::string& why) {
    return fail("simulated machine fault table " + store_file(kFaultStore).string() + " is damaged: " + why);
}

Result<FaultSpec> from_json(const nlohmann::json& entry) {
    try {
        FaultSpec spec;
        spec.call = entry.at("call").get<std::string>();
        auto kind = fault_kind_from_name(entry.at("kind").get<std::string>());
        if (!kind) return fault_table_damaged("unknown fault kind " + entry.at("kind").dump());
        spec.kind = *kind;
        spec.status = entry.value("status", 0u);
        if (entry.contains("size")) spec.size = entry.at("size").get<std::uint32_t>();
        spec.ms = entry.value("ms", 0u);
        if (entry.contains("key")) spec.key = entry.at("key").get<std::string>();
        spec.skip = entry.value("skip", std::uint64_t{0});
        if (entry.contains("count") && !entry.at("count").is_null()) spec.count = entry.at("count").get<std::uint64_t>();
        if (entry.contains("change")) spec.change = entry.at("change").get<std::vector<std::string>>();
        return spec;
    } catch (const std::exception& e) {
        return fault_table_damaged(e.what());
    }
}

Result<void> check(const FaultSpec& spec, bool with_callback) {
    const FaultableCall* call = find_call(spec.call);
    if (!call) return fail("the fault table knows no simulated call named \"" + spec.call + "\"");
    if (!takes(*call, spec.kind)) {
        return fail("the simulated call " + spec.call + " takes no fault of kind " + std::string(fault_kind_name(spec.kind)));
    }
    if ((spec.kind == K::Fail || spec.kind == K::EffectThenFail) && spec.status == 0) {
        return fail("a " + std::string(fault_kind_name(spec.kind)) + " fault needs a nonzero Win32 status");
    }
    if (spec.size && spec.kind != K::Fail) return fail("only a fail fault reports a size");
    if ((spec.kind == K::VisibleAfter || spec.kind == K::Delay) && spec.ms == 0) {
        return fail("a " + std::string(fault_kind_name(spec.kind)) + " fault needs a time in milliseconds");
    }
    if (spec.key && call->key.empty()) return fail("the simulated call " + spec.call + " has no key to match");
    if (spec.count && *spec.count == 0) return fail("a fault with a count of 0 would never fire");
    bool is_change = spec.kind == K::ChangeBefore || spec.kind == K::ChangeAfter;
    if (is_change && !with_callback) {
        auto change = parse_machine_change(spec.change);
        if (!change) return change.failure();
    } else if (!spec.change.empty()) {
        return fail("only change-before and change-after faults carry a change");
    }
    return success();
}

Result<std::uint64_t> insert(const FaultSpec& spec, bool with_callback) {
    if (auto r = check(spec, with_callback); !r) return r.failure();
    std::uint64_t id = 0;
    Result<void> outcome = success();
    auto written = update_store(kFaultStore, [&](nlohmann::json& table) {
        if (!table["faults"].is_array() || !table["nextId"].is_number_integer()) {
            outcome = fault_table_damaged("no fault list");
            return;
        }
        id = table["nextId"].get<std::uint64_t>();
        table["nextId"] = id + 1;
        nlohmann::json entry = to_json(spec);
        entry["id"] = id;
        if (with_callback) {
            entry["callback"] = true;
            entry["pid"] = current_process_id();
        }
        table["faults"].push_back(entry);
    });
    if (!written) return written.failure();
    if (!outcome) return outcome.failure();
    return id;
}

// Runs one change entry: its words, or this process's callback.
void run_change(const nlohmann::json& entry) {
    ChangeScope scope;
    if (entry.value("callback", false)) {
        std::function<void()> callback;
        {
            std::lock_guard lock(g_callbacks_mutex);
            auto it = g_callbacks.find(entry.value("id", std::uint64_t{0}));
            if (it != g_callbacks.end()) callback = it->second;
        }
        if (callback) callback();
        return;
    }
    auto r = apply_machine_change(entry.value("change", std::vector<std::string>{}));
    // The call under test goes on: a change that could not be made shows in the
    // machine's state, and the reason goes to standard error.
    if (!r) std::fprintf(stderr, "simulated machine: fault %s change failed: %s\n", entry.value("id", nlohmann::json()).dump().c_str(), r.error().c_str());
}

bool key_matches(const nlohmann::json& entry, std::string_view key) {
    if (!entry.contains("key")) return true;
    return entry["key"].is_string() && lower_ascii(entry["key"].get<std::string>()) == lower_ascii(key);
}

// A delay ends when its time is up or, sooner, once its entry has left the
// table: a test holds a call with a long delay and releases it by clearing the
// entry, so the call goes on exactly when the test is ready, not after a guess.
void wait_out_delay(std::uint64_t id, std::uint32_t ms) {
    constexpr auto kLook = std::chrono::milliseconds(10);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLook));
        auto table = read_store(kFaultStore);
        if (!table || !(*table)["faults"].is_array()) return;
        bool present = false;
        for (const auto& entry : (*table)["faults"]) {
            if (entry.is_object() && entry.value("id", std::uint64_t{0}) == id) present = true;
        }
        if (!present) return;
    }
}

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
    for (const auto& k : kKindNames) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
    for (const auto& k : kKindNames) {
        if (k.name == name) return k.kind;
    }
    return std::nullopt;
}

const std::vector<FaultableCall>& faultable_calls() {
    static const std::vector<FaultableCall> calls{
        // Registry: the key path with its short hive name ("HKLM\SOFTWARE\..."),
        // followed by "\<value name>" for the value calls.
        {"RegOpenKeyExW", kReadKinds, "HKLM|HKCU\\<key>"},
        {"RegQueryValueExW", kReadKinds, "HKLM|HKCU\\<key>\\<value name>"},
        {"RegEnumValueW", kReadKinds, "HKLM|HKCU\\<key>"},
        {"RegSetValueExW", kChangeKinds, "HKLM|HKCU\\<key>\\<value name>"},
        {"RegCreateKeyExW", kChangeKinds, "HKLM|HKCU\\<key>"},
        {"RegDeleteValueW", kChangeKinds, "HKLM|HKCU\\<key>\\<value name>"},
        {"RegDeleteTreeW", kChangeKinds, "HKLM|HKCU\\<key>"},
        // WinINet's InternetSetOptionW without a handle: the option number (37, 39, 75).
        {"InternetSetOptionW", kChangeKinds, "<option number>"},
        // WinHTTP's proxy-setting reads.
        {"WinHttpGetIEProxyConfigForCurrentUser", kReadKinds, ""},
        {"WinHttpGetDefaultProxyConfiguration", kReadKinds, ""},
        // Data protection.
        {"CryptProtectData", kReadKinds, ""},
        {"CryptUnprotectData", kReadKinds, ""},
        // The Credential Manager: the credential's target name.
        {"CredReadW", kReadKinds, "<target name>"},
        {"CredWriteW", kChangeKinds, "<target name>"},
        {"CredDeleteW", kChangeKinds, "<target name>"},
        // Named objects: the object's name.
        {"CreateMutexW", kReadKinds, "<object name>"},
        {"WaitForSingleObject", kReadKinds, "<object name>"},
        {"ReleaseMutex", kReadKinds, "<object name>"},
        // Security objects. no-table: the call succeeds but hands back null (no
        // descriptor, SID, ACE or boundary; a DACL or SACL not present; an empty SID text).
        {"ConvertStringSecurityDescriptorToSecurityDescriptorW", kBufferKinds, ""},
        {"GetSecurityDescriptorDacl", kBufferKinds, ""},
        {"GetSecurityDescriptorSacl", kBufferKinds, ""},
        {"GetSecurityDescriptorControl", kReadKinds, ""},
        {"GetAce", kBufferKinds, ""},
        {"ConvertStringSidToSidW", kBufferKinds, "<SID text>"},
        {"ConvertSidToStringSidW", kBufferKinds, "<SID text>"},
        {"CreateBoundaryDescriptorW", kReadKinds, "<boundary name>"},
        {"AddSIDToBoundaryDescriptor", kReadKinds, "<SID text>"},
        {"AddIntegrityLabelToBoundaryDescriptor", kBufferKinds, "<label SID text>"},
        {"CreatePrivateNamespaceW", kReadKinds, "<boundary name>"},
        {"OpenPrivateNamespaceW", kReadKinds, "<boundary name>"},
        {"GetSecurityInfo", kBufferKinds, "mutex|namespace|<path>"},
        {"SetSecurityInfo", kChangeKinds, "mutex|namespace|<path>"},
        // The process token: GetTokenInformation's size query ("size"; no-table
        // or fail: it names no size) and its fetch ("data").
        {"OpenProcessToken", kReadKinds, ""},
        {"GetTokenInformation", kBufferKinds, "size|data"},
        {"AllocateAndInitializeSid", kReadKinds, ""},
        {"CheckTokenMembership", kReadKinds, ""},
        // The service control manager, both sides: the service's name.
        {"CreateServiceW", kChangeKinds, "<service name>"},
        {"DeleteService", kChangeKinds, "<service name>"},
        {"StartServiceW", kReadKinds, "<service name>"},
        {"StartServiceCtrlDispatcherW", kReadKinds, ""},
        {"RegisterServiceCtrlHandlerExW", kReadKinds, "<service name>"},
        {"SetServiceStatus", kReadKinds, ""},
        {"OpenSCManagerW", kReadKinds, ""},
        {"OpenServiceW", kReadKinds, "<service name>"},
        {"QueryServiceStatusEx", kReadKinds, "<service name>"},
        {"ControlService", kReadKinds, "<service name>"},
        // The shell: the program's path. A fail status is the shell's result (2, 5, 31, ...).
        {"ShellExecuteW", kReadKinds, "<program path>"},
        {"MessageBoxW", kReadKinds, "<caption>"},
        // The user's known folders: the FOLDERID name (RoamingAppData, LocalAppData, Downloads, Documents, ProgramData).
        {"SHGetKnownFolderPath", kReadKinds, "<folder id name>"},
        // The running executable's own path.
        {"GetModuleFileNameW", kReadKinds, ""},
        // A fail status is the HRESULT (a Win32 error becomes HRESULT_FROM_WIN32).
        {"TaskDialogIndirect", kReadKinds, "<window title>"},
        // The file layer on the machine's files: the file's path.
        {"CreateFileW", kFileKinds, "<path>"},
        {"ReadFile", kFileKinds, "<path>"},
        {"WriteFile", kFileKinds, "<path>"},
        {"FlushFileBuffers", kFileKinds, "<path>"},
        {"LockFile", kFileKinds, "<path>"},
        {"MoveFileExW", kFileKinds, "<target path>"},
        {"DeleteFileW", kFileKinds, "<path>"},
        {"GetFileAttributesExW", kFileKinds, "<path>"},
        // Entries reached through a held folder (held_entries.h): the entry's path.
        {"NtCreateFile", kFileKinds, "<path>"},
        {"GetFileInformationByHandleEx", kFileKinds, "<folder path>"},
        {"SetFileInformationByHandle", kFileKinds, "<path>"},
        // The security of files and folders: the path's absolute, lower-case text.
        {"CreateDirectoryW", kReadKinds, "<path>"},
        {"GetNamedSecurityInfoW", kReadKinds, "<path>"},
        {"GetFileInformationByHandle", kReadKinds, ""},
        {"GetFileAttributesW", kReadKinds, "<Windows path>"},
        {"SetNamedSecurityInfoW", kChangeKinds, "<path>"},
        // IP Helper. A fail of GetAdaptersAddresses may report a size; its no-table is status 232.
        {"GetAdaptersAddresses", kBufferKinds, "<family: 0, 2, 23>"},
        {"GetIfEntry2", kReadKinds, "<interface index>"},
        {"GetIfTable2", kTableKinds, ""},
        {"ConvertInterfaceAliasToLuid", kReadKinds, "<alias>"},
        {"ConvertInterfaceIndexToLuid", kReadKinds, "<interface index>"},
        {"ConvertInterfaceLuidToIndex", kReadKinds, "<LUID, decimal>"},
        {"ConvertInterfaceLuidToAlias", kReadKinds, "<LUID, decimal>"},
        {"GetUnicastIpAddressTable", kTableKinds, "<family: 0, 2, 23>"},
        {"GetUnicastIpAddressEntry", kReadKinds, "<interface index>"},
        {"CreateUnicastIpAddressEntry", kAddingKinds, "<interface index>"},
        {"DeleteUnicastIpAddressEntry", kChangeKinds, "<interface index>"},
        {"GetIpForwardTable2", kTableKinds, "<family: 0, 2, 23>"},
        {"CreateIpForwardEntry2", kAddingKinds, "<interface index>"},
        {"SetIpForwardEntry2", kChangeKinds, "<interface index>"},
        {"DeleteIpForwardEntry2", kChangeKinds, "<interface index>"},
        {"GetIpInterfaceEntry", kReadKinds, "<interface index>"},
        {"SetIpInterfaceEntry", kChangeKinds, "<interface index>"},
        {"SetInterfaceDnsSettings", kChangeKinds, "<interface GUID, {upper-case}>"},
        {"LoadLibraryW", kReadKinds, "<module name>"},
        {"GetProcAddress", kReadKinds, "<function name>"},
        {"GetExtendedTcpTable", kTableKinds, "<family: 2>"},
        {"GetTcpTable2", kTableKinds, "<family: 2>"},
        {"GetTcp6Table2", kTableKinds, "<family: 23>"},
        // Notifications: the family for IP Helper's.
        {"NotifyIpInterfaceChange", kReadKinds, "<family: 0, 2, 23>"},
        {"NotifyUnicastIpAddressChange", kReadKinds, "<family: 0, 2, 23>"},
        {"NotifyRouteChange2", kReadKinds, "<family: 0, 2, 23>"},
        {"WlanOpenHandle", kReadKinds, ""},
        {"WlanRegisterNotification", kReadKinds, ""},
        {"PowerRegisterSuspendResumeNotification", kReadKinds, ""},
        // Processes: the pid.
        {"OpenProcess", kReadKinds, "<pid>"},
        {"GetExitCodeProcess", kReadKinds, "<pid>"},
        {"TerminateProcess", kReadKinds, "<pid>"},
        {"GenerateConsoleCtrlEvent", kReadKinds, "<pid>"},
        {"QueryFullProcessImageNameW", kReadKinds, "<pid>"},
        {"GetProcessTimes", kReadKinds, "<pid>"},
        // A fail status is the NTSTATUS, with the size the call reports (`size`).
        {"NtQueryInformationProcess", kReadKinds, "<pid>"},
        {"CommandLineToArgvW", kReadKinds, ""},
        {"Process32NextW", kReadKinds, ""},
        // The calling thread's background mode: "begin" or "end".
        {"SetThreadPriority", kReadKinds, "begin|end"},
        {"FindFirstFileW", kReadKinds, "<Windows path>"},
        {"FindNextFileW", kReadKinds, ""},
        {"CreateToolhelp32Snapshot", kReadKinds, ""},
        {"EnumProcesses", kReadKinds, ""},
        {"GetFinalPathNameByHandleW", kReadKinds, ""},
        // The TUN driver of the simulated machine: the adapter's alias.
        {"WintunCreateAdapter", kChangeKinds, "<alias>"},
        {"WintunCloseAdapter", kChangeKinds, "<alias>"},
        {"WintunDeleteAdapter", kChangeKinds, "<alias>"},
        // The filtering platform: a fail status is the call's FWP_E_* status.
        // The by-key calls' key is the object's GUID (8-4-4-4-12, no braces).
        {"FwpmEngineOpen0", kReadKinds, ""},
        {"FwpmEngineClose0", kReadKinds, ""},
        {"FwpmTransactionBegin0", kReadKinds, ""},
        {"FwpmTransactionCommit0", kReadKinds, ""},
        {"FwpmTransactionAbort0", kReadKinds, ""},
        {"FwpmProviderGetByKey0", kReadKinds, "<provider GUID>"},
        {"FwpmSubLayerGetByKey0", kReadKinds, "<sublayer GUID>"},
        {"FwpmFilterCreateEnumHandle0", kReadKinds, ""},
        {"FwpmFilterEnum0", kPageKinds, ""},
        {"FwpmFilterDestroyEnumHandle0", kReadKinds, ""},
        {"FwpmFilterDeleteByKey0", kChangeKinds, "<filter GUID>"},
        {"FwpmSubLayerDeleteByKey0", kChangeKinds, "<sublayer GUID>"},
        {"FwpmProviderDeleteByKey0", kChangeKinds, "<provider GUID>"},
        // Windows Firewall through COM: a fail status is the HRESULT.
        {"CoInitializeEx", kReadKinds, ""},
        {"CoCreateInstance", kReadKinds, "<class GUID>"},
        {"INetFwPolicy2::get_Rules", kReadKinds, ""},
        {"INetFwRules::Remove", kReadKinds, "<rule name>"},
        // The shell's file-open dialog (a fail status is the HRESULT).
        {"IFileOpenDialog::GetOptions", kReadKinds, ""},
        {"IFileOpenDialog::SetOptions", kReadKinds, ""},
        {"IFileOpenDialog::SetFileTypes", kReadKinds, ""},
        {"IFileOpenDialog::SetTitle", kReadKinds, ""},
        {"IFileOpenDialog::SetFolder", kReadKinds, ""},
        {"IFileOpenDialog::Show", kReadKinds, ""},
        {"IFileOpenDialog::GetResult", kReadKinds, ""},
        {"IShellItem::GetDisplayName", kReadKinds, ""},
        {"SHCreateItemFromParsingName", kReadKinds, "<Windows path>"},
        // Icons and GDI: ExtractIconExW by the file's path as asked.
        {"ExtractIconExW", kReadKinds, "<Windows path>"},
        {"CreateCompatibleDC", kReadKinds, ""},
        {"CreateDIBSection", kReadKinds, ""},
        {"DrawIconEx", kReadKinds, ""},
    };
    return calls;
}

Result<std::uint64_t> add_fault(const FaultSpec& spec) { return insert(spec, false); }

Result<std::uint64_t> add_change_hook(FaultSpec where, std::function<void()> change) {
    if (where.kind != K::ChangeBefore && where.kind != K::ChangeAfter) {
        return fail("a change hook is a change-before or change-after entry");
    }
    if (!change) return fail("a change hook needs a change");
    // The callback is in place before the entry can fire.
    std::unique_lock lock(g_callbacks_mutex);
    auto id = insert(where, true);
    if (id) g_callbacks[*id] = std::move(change);
    return id;
}

Result<nlohmann::json> list_faults() {
    auto table = read_store(kFaultStore);
    if (!table) return table.failure();
    return (*table)["faults"];
}

Result<void> clear_faults(const std::optional<std::string>& call) {
    if (call && !find_call(*call)) return fail("the fault table knows no simulated call named \"" + *call + "\"");
    auto written = update_store(kFaultStore, [&](nlohmann::json& table) {
        nlohmann::json kept = nlohmann::json::array();
        if (call && table["faults"].is_array()) {
            for (const auto& entry : table["faults"]) {
                if (entry.value("call", "") != *call) kept.push_back(entry);
            }
        }
        table["faults"] = kept;
        if (!table["nextId"].is_number_integer()) table["nextId"] = 1;
    });
    if (!written) return written.failure();
    return success();
}

CallPassage::CallPassage(CallPassage&& other) noexcept
    : fault_(std::move(other.fault_)), after_(std::move(other.after_)) {
    other.after_.clear();
}

CallPassage& CallPassage::operator=(CallPassage&& other) noexcept {
    if (this != &other) {
        run_after();
        fault_ = std::move(other.fault_);
        after_ = std::move(other.after_);
        other.after_.clear();
    }
    return *this;
}

CallPassage::~CallPassage() { run_after(); }

void CallPassage::leave() { run_after(); }

void CallPassage::run_after() {
    auto pending = std::move(after_);
    after_.clear();
    for (const auto& entry : pending) run_change(entry);
}

Error CallPassage::failure() const { return win32_error(fault_ ? fault_->status : 0); }

Result<CallPassage> enter_call(std::string_view call, std::string_view key) {
    CallPassage passage;
    if (g_changing > 0) return passage;
    // A machine that never had a fault table pays no lock for it.
    if (!file_metadata(store_file(kFaultStore))) return passage;

    std::vector<nlohmann::json> fired;
    Result<void> outcome = success();
    const std::uint32_t pid = current_process_id();
    auto table = update_store_if(kFaultStore, [&](nlohmann::json& table) {
        nlohmann::json& entries = table["faults"];
        if (!entries.is_array()) {
            outcome = fault_table_damaged("no fault list");
            return false;
        }
        bool changed = false;
        for (auto& entry : entries) {
            if (!entry.is_object() || entry.value("call", "") != call) continue;
            if (entry.contains("pid") && entry["pid"] != pid) continue;
            if (!key_matches(entry, key)) continue;
            std::uint64_t seen = entry.value("seen", std::uint64_t{0}) + 1;
            entry["seen"] = seen;
            changed = true;
            if (seen <= entry.value("skip", std::uint64_t{0})) continue;
            std::uint64_t count_fired = entry.value("fired", std::uint64_t{0});
            if (entry.contains("count") && entry["count"].is_number_unsigned() && count_fired >= entry["count"].get<std::uint64_t>()) continue;
            entry["fired"] = count_fired + 1;
            fired.push_back(entry);
        }
        return changed;
    });
    if (!table) return table.failure();
    if (!outcome) return outcome.failure();

    for (const auto& entry : fired) {
        auto spec = from_json(entry);
        if (!spec) return spec.failure();
        switch (spec->kind) {
            case K::ChangeBefore: run_change(entry); break;
            case K::ChangeAfter: passage.after_.push_back(entry); break;
            case K::Delay: wait_out_delay(entry.value("id", std::uint64_t{0}), spec->ms); break;
            default:
                // Of several faults that fire together, the first entry shapes the outcome.
                if (!passage.fault_) passage.fault_ = *spec;
                break;
        }
    }
    return passage;
}

Result<CallPassage> enter_plain_call(std::string_view call, std::string_view key) {
    auto passage = enter_call(call, key);
    if (passage && passage->is(K::Fail)) return passage->failure();
    return passage;
}

Result<void> gated_change(std::string_view call, std::string_view key, const std::function<Result<void>()>& act) {
    auto passage = enter_call(call, key);
    if (!passage) return passage.failure();
    if (passage->is(K::Fail)) return passage->failure();
    if (passage->is(K::NoEffect)) return success();
    auto acted = act();
    if (!acted) return acted;
    if (passage->is(K::EffectThenFail)) return passage->failure();
    return success();
}

Result<void> file_call_gate(std::string_view call, const std::function<std::filesystem::path()>& path) {
    if (g_changing > 0) return success();
    const Path root = machine_root();
    // Cheapest first: without a fault table nothing below needs doing.
    if (!file_metadata(root / "faults.json")) return success();
    Path given = path();
    if (given.empty()) return success();
    std::error_code ec;
    Path target = std::filesystem::absolute(given, ec).lexically_normal();
    if (ec) return success();
    Path relative = target.lexically_relative(std::filesystem::absolute(root, ec).lexically_normal());
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) return success();
    // The machine's own stores (its top-level files, locks, keys and objects) are not the system's files.
    if (std::distance(relative.begin(), relative.end()) == 1) return success();
    const std::string first = relative.begin()->string();
    if (first == "locks" || first == "dpapi" || first == "objects") return success();
    auto passage = enter_plain_call(call, target.string());
    if (!passage) return passage.failure();
    return success();
}

}  // namespace pyrrox::platform::sim
