// pyrrox-sim: creates, shows and changes the simulated Windows machine that the
// client runs on here. Tests and demos use it; the client never needs it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credentials.h"
#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/sim/credential_store.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/wininet_store.h"
#include "platform/sim/winhttp_store.h"
#include "platform/sim/faults.h"
#include "platform/sim/firewall_store.h"
#include "platform/sim/wfp_store.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "platform/tcp_table.h"
#include "platform/win32_error.h"
#include "platform/sim/machine_changes.h"
#include "platform/sim/named_objects.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/service_manager.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace {

namespace sim = pyrrox::platform::sim;
using pyrrox::platform::KnownFolder;

constexpr const char* kUsage = R"(usage: pyrrox-sim <command>
  init                                  create the machine (PYRROX_SIM_ROOT) when absent
  show                                  print the machine as JSON
  set administrators-member true|false  membership of Administrators
  set elevation-prompt accept|decline   how the elevation prompt is answered
  set ui-languages <name> [<name>...]   preferred UI languages, first first
  service create <name> <program> [<argument>...]
  service delete <name>
  service start <name> [<argument>...]  start as the service manager does and wait
  object create-mutex <name> <owner SID> [<SDDL>]   a named mutex made by that account
  object show <name>                    the named object's owner and descriptor
  file-security show <path>             a file's or folder's owner and DACL as SDDL (a Windows path
                                        on C: or Z:, the entry itself, a link not followed)
  reg get <HKLM|HKCU> <key> <name>      the type number and the data as hex bytes
  reg set <HKLM|HKCU> <key> <name> <REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_MULTI_SZ|REG_BINARY> <data>...
                                        (REG_MULTI_SZ takes several data words, REG_BINARY hex)
  reg set-raw <HKLM|HKCU> <key> <name> <type number> <hex bytes>   any type, the bytes exactly
  reg delete <HKLM|HKCU> <key> [<name>] a value, or the key with its subkeys
  cred list                             the user's credentials: target, user name, type, persistence,
                                        comment, last write and the secret's size (never the secret)
  cred get <target>                     the secret of a generic credential read as UTF-16LE text
  cred set <target> <user> <text>       a generic credential (persistence enterprise), the text as UTF-16LE
  cred set-raw <target> <user> <hex>    the same with the secret's bytes exactly
  cred delete <target>                  the generic credential
  wininet show                          WinINet's counts of each option set and its last per-connection list
  winhttp set <access type> [--proxy <text>] [--bypass <text>]   the default WinHTTP proxy; the access type
                                        a number or default-proxy, no-proxy, named-proxy, automatic-proxy
  winhttp show                          the default WinHTTP proxy
  net show                              the network: adapters, addresses, routes, added TCP rows
  adapter add <alias> [--type <n>|--physical] [--index <n>] [--guid <GUID>] [--status up|down] [--mtu <n>]
              [--description <text>] [--address <a>/<len>]... [--gateway <a>]... [--dns <a>]... [--hidden]
                                        (a gateway brings a default route through it)
  adapter set <alias> [--alias <new>] [--type <n>] [--guid <GUID>] [--status up|down] [--mtu <n>]
              [--description <text>] [--hidden true|false]
  adapter remove <alias>                the adapter with all it carried
  address add <alias> <a>/<len> [--dad preferred|tentative|duplicate|deprecated]
              [--prefix-origin <o>] [--suffix-origin <o>]   (other, manual, well-known, dhcp,
                                        router-advertisement, link-layer, random)
  address remove <alias> <a>
  route list                            every route: index, alias, prefix, next hop, metric, protocol
  route add <alias> <prefix>/<len> <next hop> [--metric <n>] [--protocol <n>] [--duplicate]
  route set <alias> <prefix>/<len> <next hop> --metric <n>
  route remove <alias> <prefix>/<len> <next hop>
  dns set <alias> ipv4|ipv6 [<server>...]
  metric set <alias> ipv4|ipv6 <metric>|auto
  tcp list                              the TCP owner tables, IPv4 then IPv6 (this machine's sockets and added rows)
  tcp add <state> <a>:<port> [<a>:<port>] --pid <pid>   (listen, established, time-wait, ...;
                                        an IPv6 address in brackets: [::1]:22110)
  tcp clear                             remove the added rows
  process list                          the processes the platform started (processes.json)
  shell show                            the shell's calls: elevated launches and the targets opened
                                        with their default handler (shell.json)
  dialog show                           the message boxes, file and task dialogs shown, each with its owner's
                                        presence, texts, style or options and answer (dialogs.json)
  dialog answer message-box yes|no|fail the next Yes/No box's answer (queued, taken in order; none: no)
  dialog answer task-dialog <button id>|cancel|fail <HRESULT>
                                        the next task dialog's answer (none queued: cancel, IDCANCEL 2)
  dialog answer file-open <Windows path>|cancel|fail <HRESULT>|--units <hex UTF-16LE>
                                        the next file dialog's answer (none queued: cancel)
  dialog answers clear                  drop the queued answers
  icon set <Windows path> --size <n> --bgra <hex> [--mask <hex>]
                                        the icon a file shows (n x n straight BGRA, mask 0 = opaque)
  icon remove <Windows path>
  event wlan <code> [--source <n>] [--interface <GUID>]  |  event suspend  |  event resume
  set tun-adapter-lifetime persistent|owner   keep virtual adapters after their owner ends, or not
  wfp add-provider <GUID> [--name <text>|--name-units <hex>,...] [--flags <n>]
  wfp add-sublayer <GUID> [--provider <GUID>] [--name <text>|--name-units ...] [--weight <n>] [--flags <n>]
  wfp add-filter <GUID> --layer <GUID|connect-v4|connect-v6> --sublayer <GUID> --action block|permit|<n>
              [--provider <GUID>] [--flags <n>] [--disabled] [--name <text>|--name-units <hex>,...]
              [--condition <field GUID|remote-address>=v4:<a>/<mask or length>|v6:<a>/<length>|<type>:<n>]...
              [--count <n>]             (n filters, keys counting up from <GUID>'s first group)
  wfp show                              the filtering platform's providers, sublayers and filters
  firewall add-rule <name> [--group <g>] [--direction in|out] [--action block|allow]
  firewall set-service running|unavailable   (unavailable: the firewall policy cannot be created)
  firewall show                         the firewall's rules, service state and the names Remove was called with
  fault add <call> <kind> [<status>|<ms>] [--key <key>] [--always|--nth <n>|--next <n>] [--skip <n>] [--count <n>]
            [--size <n>] [-- <change>]      a fault for a simulated call; prints its id. Kinds: fail <status>,
                                        short, no-table, no-effect, effect-then-fail <status>, visible-after <ms>,
                                        delay <ms>, over-count, null-entry,
                                        change-before|change-after -- <a changing pyrrox-sim command>
  fault list                            the table with each entry's counts (seen, fired)
  fault clear [<call>]                  remove every entry, or those of one call
  fault calls                           the calls the table knows, their kinds and keys
)";

int usage_error() {
    std::fputs(kUsage, stderr);
    return 2;
}

int report(const pyrrox::Error& error) {
    std::fprintf(stderr, "pyrrox-sim: %s\n", error.message.c_str());
    return 1;
}

int show() {
    nlohmann::json out{{"root", sim::machine_root().string()}};
    for (const char* store : {"machine", "registry", "services", "shell", "faults"}) {
        auto content = sim::read_store(store);
        if (!content) return report(content.failure());
        out[store] = *content;
    }
    // The elevation mark is what makes a process elevated: not for display.
    if (out["machine"].contains("elevationSecret")) out["machine"]["elevationSecret"] = "<hidden>";
    for (auto& [name, service] : out["services"]["services"].items()) {
        for (auto& run : service["runs"]) run.erase("token");
    }
    nlohmann::json folders;
    for (auto [name, folder] : {std::pair{"roamingAppData", KnownFolder::RoamingAppData},
                                {"localAppData", KnownFolder::LocalAppData}, {"programData", KnownFolder::ProgramData},
                                {"downloads", KnownFolder::Downloads}, {"documents", KnownFolder::Documents}}) {
        auto path = pyrrox::platform::known_folder_path(folder);
        if (!path) return report(path.failure());
        folders[name] = path->string();
    }
    out["knownFolders"] = folders;
    std::cout << out.dump(2) << "\n";
    return 0;
}

// A change of the machine: the words as the command line gave them.
int change(const std::vector<std::string>& words) {
    auto r = sim::apply_machine_change(words);
    if (!r && r.failure().os_code == sim::kMalformedChange) return usage_error();
    return r ? 0 : report(r.failure());
}

int service(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error();
    const std::string& verb = args[0];
    const std::string& name = args[1];
    if (verb == "start") {
        auto outcome = sim::start_service(name, std::vector<std::string>(args.begin() + 2, args.end()));
        if (!outcome) return report(outcome.failure());
        nlohmann::json run = outcome->run;
        run.erase("token");
        std::cout << run.dump(2) << "\n";
        return 0;
    }
    return usage_error();
}

int object(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "show") {
        auto info = pyrrox::platform::query_named_object(args[1]);
        if (!info) return report(info.failure());
        if (!*info) return report(pyrrox::fail("no object named " + args[1]));
        std::cout << nlohmann::json{{"name", (*info)->name},
                                    {"ownerSid", (*info)->owner_sid},
                                    {"securityDescriptor", (*info)->security_descriptor}}
                         .dump(2)
                  << "\n";
        return 0;
    }
    return usage_error();
}

int file_security_show(const std::string& windows_path) {
    auto path = sim::linux_path(windows_path);
    if (!path) return report(path.failure());
    auto descriptor = pyrrox::platform::get_named_security_info(
        *path, pyrrox::platform::kOwnerSecurityInformation | pyrrox::platform::kDaclSecurityInformation);
    if (!descriptor) return report(descriptor.failure());
    std::cout << nlohmann::json{{"path", sim::windows_path(*path)},
                                {"securityDescriptor", pyrrox::platform::security_descriptor_to_sddl(**descriptor)}}
                     .dump(2)
              << "\n";
    return 0;
}

int reg_get(const std::vector<std::string>& args) {
    using pyrrox::platform::RegistryHive;
    if (args.size() != 4) return usage_error();
    RegistryHive hive;
    if (args[1] == "HKLM" || args[1] == "HKEY_LOCAL_MACHINE") hive = RegistryHive::LocalMachine;
    else if (args[1] == "HKCU" || args[1] == "HKEY_CURRENT_USER") hive = RegistryHive::CurrentUser;
    else return usage_error();
    auto value = pyrrox::platform::registry_get_raw_value(hive, args[2], args[3]);
    if (!value) return report(value.failure());
    std::cout << value->type << " " << pyrrox::text::hex_lower(value->bytes) << "\n";
    return 0;
}

int cred(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "list") {
        auto records = sim::credential_records();
        if (!records) return report(records.failure());
        std::cout << records->dump(2) << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "get") {
        auto credential = pyrrox::platform::cred_read(args[1], pyrrox::platform::kCredTypeGeneric);
        if (!credential) return report(credential.failure());
        std::cout << pyrrox::utf16::from_utf16le_bytes_lossy(credential->credential_blob) << "\n";
        return 0;
    }
    std::vector<std::string> words{"cred"};
    words.insert(words.end(), args.begin(), args.end());
    return change(words);
}

std::optional<std::uint64_t> number(const std::string& text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(text);
}

// fault add <call> <kind> [<status>|<ms>] [--key K] [--always|--nth N|--next N] [--skip S] [--count C]
//           [--size N] [-- <change words>]
int fault(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "list") {
        auto faults = sim::list_faults();
        if (!faults) return report(faults.failure());
        std::cout << faults->dump(2) << "\n";
        return 0;
    }
    if (args.size() <= 2 && !args.empty() && args[0] == "clear") {
        auto r = sim::clear_faults(args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
        return r ? 0 : report(r.failure());
    }
    if (args.size() < 3 || args[0] != "add") return usage_error();
    sim::FaultSpec spec;
    spec.call = args[1];
    auto kind = sim::fault_kind_from_name(args[2]);
    if (!kind) return usage_error();
    spec.kind = *kind;
    std::size_t i = 3;
    bool takes_value = spec.kind == sim::FaultKind::Fail || spec.kind == sim::FaultKind::EffectThenFail ||
                       spec.kind == sim::FaultKind::VisibleAfter || spec.kind == sim::FaultKind::Delay;
    if (takes_value) {
        auto value = i < args.size() ? number(args[i]) : std::nullopt;
        if (!value || *value > 0xFFFFFFFFu) return usage_error();
        if (spec.kind == sim::FaultKind::VisibleAfter || spec.kind == sim::FaultKind::Delay) spec.ms = static_cast<std::uint32_t>(*value);
        else spec.status = static_cast<std::uint32_t>(*value);
        ++i;
    }
    for (; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--") {
            spec.change.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (option == "--always") {
            spec.always();
            continue;
        }
        if (i + 1 >= args.size()) return usage_error();
        const std::string& value = args[++i];
        if (option == "--key") {
            spec.key = value;
            continue;
        }
        auto n = number(value);
        if (!n) return usage_error();
        if (option == "--nth" && *n > 0) spec.nth(*n);
        else if (option == "--next" && *n > 0) spec.next(*n);
        else if (option == "--skip") spec.skip = *n;
        else if (option == "--count") spec.count = *n;
        else if (option == "--size" && *n <= 0xFFFFFFFFu) spec.size = static_cast<std::uint32_t>(*n);
        else return usage_error();
    }
    auto id = sim::add_fault(spec);
    if (!id) return report(id.failure());
    std::cout << *id << "\n";
    return 0;
}

int net_show() {
    auto network = sim::read_network();
    if (!network) return report(network.failure());
    network->erase("events");
    std::cout << network->dump(2) << "\n";
    return 0;
}

int route_list() {
    auto network = sim::read_network();
    if (!network) return report(network.failure());
    for (const auto& r : (*network)["routes"]) {
        std::string alias;
        for (const auto& a : (*network)["adapters"]) {
            if (a["index"] == r["index"]) alias = a.value("alias", "");
        }
        std::cout << r.value("index", 0u) << "  " << alias << "  " << r.value("destination", "") << "/"
                  << r.value("prefixLength", 0) << "  via " << r.value("nextHop", "") << "  metric "
                  << r.value("metric", 0u) << "  protocol " << r.value("protocol", 0u) << "\n";
    }
    return 0;
}

// One owner table through its size protocol: the rows, or the call's status.
template <class Row>
std::variant<std::vector<Row>, std::uint32_t> read_owner_table(std::uint32_t (*call)(void*, std::uint32_t*, bool)) {
    using pyrrox::platform::kErrorInsufficientBuffer;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> buffer;
    std::uint32_t status = kErrorInsufficientBuffer;
    for (int attempt = 0; attempt < 4 && status == kErrorInsufficientBuffer; ++attempt) {
        buffer.assign(size + 64 * sizeof(Row), 0);
        size = static_cast<std::uint32_t>(buffer.size());
        status = call(buffer.data(), &size, true);
    }
    if (status != pyrrox::platform::net::kNoError) return status;
    std::uint32_t count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    if (sizeof count + std::uint64_t{count} * sizeof(Row) > size) return pyrrox::platform::kErrorInvalidParameter;
    std::vector<Row> rows(count);
    if (count != 0) std::memcpy(rows.data(), buffer.data() + sizeof count, count * sizeof(Row));
    return rows;
}

std::string endpoint_text(std::uint16_t family, const std::uint8_t* address, std::uint32_t port_field) {
    pyrrox::platform::net::SockaddrInet a;
    a.family = family;
    std::memcpy(a.address.data(), address, family == pyrrox::platform::net::kAfInet ? 4 : 16);
    const std::string text = sim::ip_text(a);
    const std::string port = std::to_string(((port_field & 0xFF) << 8) | ((port_field >> 8) & 0xFF));
    return family == pyrrox::platform::net::kAfInet ? text + ":" + port : "[" + text + "]:" + port;
}

// The two owner tables, IPv4 rows first, each sorted by local then remote endpoint.
int tcp_list() {
    using namespace pyrrox::platform::net;
    auto v4 = read_owner_table<MibTcprow2>(&get_tcp_table2);
    if (auto* status = std::get_if<std::uint32_t>(&v4)) return report(pyrrox::platform::win32_error(*status));
    auto v6 = read_owner_table<MibTcp6row2>(&get_tcp6_table2);
    if (auto* status = std::get_if<std::uint32_t>(&v6)) return report(pyrrox::platform::win32_error(*status));
    for (const auto& row : std::get<std::vector<MibTcprow2>>(v4)) {
        std::cout << "state " << row.state << "  "
                  << endpoint_text(kAfInet, reinterpret_cast<const std::uint8_t*>(&row.local_addr), row.local_port) << "  "
                  << endpoint_text(kAfInet, reinterpret_cast<const std::uint8_t*>(&row.remote_addr), row.remote_port)
                  << "  pid " << row.owning_pid << "\n";
    }
    for (const auto& row : std::get<std::vector<MibTcp6row2>>(v6)) {
        std::cout << "state " << row.state << "  " << endpoint_text(kAfInet6, row.local_addr.data(), row.local_port)
                  << "  " << endpoint_text(kAfInet6, row.remote_addr.data(), row.remote_port) << "  pid "
                  << row.owning_pid << "\n";
    }
    return 0;
}

int fault_calls() {
    for (const auto& call : sim::faultable_calls()) {
        std::string kinds;
        for (auto kind : call.kinds) kinds += (kinds.empty() ? "" : ",") + std::string(sim::fault_kind_name(kind));
        std::cout << call.name << "  " << kinds;
        if (!call.key.empty()) std::cout << "  key " << call.key;
        std::cout << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error();
    std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "init" && rest.empty()) {
        auto r = sim::ensure_machine();
        if (!r) return report(r.failure());
        std::cout << sim::machine_root().string() << "\n";
        return 0;
    }
    if (command == "show" && rest.empty()) return show();
    if (command == "set" || (command == "service" && !rest.empty() && rest[0] != "start") ||
        (command == "object" && !rest.empty() && rest[0] == "create-mutex") ||
        (command == "reg" && !rest.empty() && rest[0] != "get")) {
        return change(args);
    }
    if (command == "service") return service(rest);
    if (command == "object") return object(rest);
    if (command == "file-security" && rest.size() == 2 && rest[0] == "show") return file_security_show(rest[1]);
    if (command == "reg") return reg_get(rest);
    if (command == "fault" && rest.size() == 1 && rest[0] == "calls") return fault_calls();
    if (command == "net" && rest.size() == 1 && rest[0] == "show") return net_show();
    if (command == "wininet" && rest.size() == 1 && rest[0] == "show") {
        auto record = sim::wininet_record();
        if (!record) return report(record.failure());
        std::cout << record->dump(2) << "\n";
        return 0;
    }
    if (command == "winhttp" && rest.size() == 1 && rest[0] == "show") {
        auto setting = sim::winhttp_default_proxy();
        if (!setting) return report(setting.failure());
        nlohmann::json out{{"accessType", setting->access_type},
                           {"proxy", setting->proxy ? nlohmann::json(*setting->proxy) : nlohmann::json()},
                           {"bypass", setting->bypass ? nlohmann::json(*setting->bypass) : nlohmann::json()}};
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    if (command == "winhttp") return change(args);
    if ((command == "wfp" || command == "firewall") && rest.size() == 1 && rest[0] == "show") {
        auto record = command == "wfp" ? sim::wfp_record() : sim::firewall_record();
        if (!record) return report(record.failure());
        std::cout << record->dump(2) << "\n";
        return 0;
    }
    if (command == "wfp" || command == "firewall" || command == "icon") return change(args);
    if (command == "dialog" && !rest.empty() && (rest[0] == "answer" || rest[0] == "answers")) return change(args);
    if (command == "process" && rest.size() == 1 && rest[0] == "list") {
        auto records = sim::process_records();
        if (!records) return report(records.failure());
        std::cout << records->dump(2) << "\n";
        return 0;
    }
    if (command == "shell" && rest.size() == 1 && rest[0] == "show") {
        auto record = sim::read_store("shell");
        if (!record) return report(record.failure());
        nlohmann::json out{{"launches", record->value("launches", nlohmann::json::array())},
                           {"opens", record->value("opens", nlohmann::json::array())}};
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    if (command == "dialog" && rest.size() == 1 && rest[0] == "show") {
        auto record = sim::read_store("dialogs");
        if (!record) return report(record.failure());
        nlohmann::json out{{"messageBoxes", record->value("messageBoxes", nlohmann::json::array())},
                           {"fileDialogs", record->value("fileDialogs", nlohmann::json::array())},
                           {"taskDialogs", record->value("taskDialogs", nlohmann::json::array())},
                           {"answers", record->value("answers", nlohmann::json::object())}};
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    if (command == "route" && rest.size() == 1 && rest[0] == "list") return route_list();
    if (command == "tcp" && rest.size() == 1 && rest[0] == "list") return tcp_list();
    if (command == "adapter" || command == "address" || command == "route" || command == "dns" || command == "metric" ||
        command == "tcp" || command == "event") {
        return change(args);
    }
    if (command == "fault") return fault(rest);
    if (command == "cred") return cred(rest);
    return usage_error();
}
