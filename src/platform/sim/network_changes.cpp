// pyrrox-sim's changes of the simulated network, made on network.json directly
// (the machine's own doing: they pass no fault and count for none).
#include <charconv>
#include <map>
#include <optional>

#include "platform/power.h"
#include "platform/sim/machine_changes.h"
#include "platform/sim/network_state.h"
#include "platform/tcp_table.h"
#include "platform/wlan.h"

namespace pyrrox::platform::sim {

namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

// The whole text must be decimal digits: "12x" stops before the end and is refused, as are signs,
// blanks and overflow. The default limit lets callers cast the result to 32 bits without loss.
std::optional<std::uint64_t> number(const std::string& text, std::uint64_t max = 0xFFFFFFFFu) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > max) return std::nullopt;
    return value;
}

// "<address>/<length>" with the length in the family's range.
std::optional<std::pair<std::string, int>> prefix_of(const std::string& text) {
    auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto address = parse_ip(text.substr(0, slash));
    auto length = number(text.substr(slash + 1), 128);
    if (!address || !length || *length > (address->family == net::kAfInet ? 32u : 128u)) return std::nullopt;
    return std::pair{ip_text(*address), static_cast<int>(*length)};
}

// Parsing and printing again turns different spellings of an address into the text that rows hold,
// because rows are compared as strings.
std::optional<std::string> address_of(const std::string& text) {
    auto address = parse_ip(text);
    if (!address) return std::nullopt;
    return ip_text(*address);
}

// Gives the key under which an adapter keeps its "dns" and "interfaces" entries: "ipv6" becomes
// "23", the Windows number of that family.
std::optional<std::string> family_of(const std::string& text) {
    if (text == "2" || text == "ipv4") return "2";
    if (text == "23" || text == "ipv6") return "23";
    return std::nullopt;
}

Error no_adapter(const std::string& alias) { return fail("the simulated machine has no adapter named \"" + alias + "\""); }

// The pointer leads into the network's own array, so writes through it change the network, and
// adding or removing adapters invalidates it.
json* adapter_named(json& network, const std::string& alias) {
    for (auto& a : network["adapters"]) {
        if (a.value("alias", "") == alias) return &a;
    }
    return nullptr;
}

// Runs `change` on the network with the named adapter; fails naming it when absent.
MachineChange on_adapter(std::string alias, std::function<Result<void>(json& network, json& adapter)> change) {
    // The adapter is looked up when the change runs, not when the command is parsed, so a missing
    // adapter is a failure of the change and not a malformed command.
    return [alias, change]() -> Result<void> {
        Result<void> outcome = success();
        auto written = change_network([&](json& network) {
            json* adapter = adapter_named(network, alias);
            if (!adapter) {
                outcome = no_adapter(alias);
                return false;
            }
            // The callback can only return a bool, so the change's own error travels out through
            // the captured outcome. A failure of change_network itself is reported ahead of it.
            outcome = change(network, *adapter);
            return outcome.ok();
        });
        if (!written) return written.failure();
        return outcome;
    };
}

// Builds a complete route row that never expires. Only the protocol decides whether it is
// immortal: net::kProtoNetMgmt, the default of route add, makes it so.
json route_json(std::uint32_t index, const std::string& destination, int length, const std::string& hop,
                std::uint32_t metric, std::uint32_t protocol) {
    return {{"index", index}, {"destination", destination}, {"prefixLength", length}, {"nextHop", hop}, {"metric", metric},
            {"protocol", protocol}, {"origin", 0}, {"validLifetime", net::kInfiniteLifetime},
            {"preferredLifetime", net::kInfiniteLifetime}, {"loopback", false}, {"autoconfigure", false},
            {"publish", false}, {"immortal", protocol == net::kProtoNetMgmt}};
}

std::optional<std::uint32_t> dad_state(const std::string& name) {
    if (name == "tentative") return net::kDadStateTentative;
    if (name == "duplicate") return net::kDadStateDuplicate;
    if (name == "deprecated") return net::kDadStateDeprecated;
    if (name == "preferred") return net::kDadStatePreferred;
    return std::nullopt;
}

// Serves both prefix and suffix origins, whose Windows numbers overlap. That is why two names give
// 4: it is router advertisement for a prefix and link-layer address for a suffix.
std::optional<std::uint32_t> origin(const std::string& name) {
    if (name == "other") return 0;
    if (name == "manual") return 1;
    if (name == "well-known") return 2;
    if (name == "dhcp") return 3;
    if (name == "router-advertisement" || name == "link-layer") return 4;
    if (name == "random") return 5;
    return std::nullopt;
}

// Defaults of a new address: set by hand, already past duplicate detection and without expiry.
// address_change overwrites single fields when options ask for it.
json unicast_json(std::uint32_t index, const std::string& address, int length) {
    return {{"index", index}, {"address", address}, {"prefixLength", length}, {"prefixOrigin", net::kPrefixOriginManual},
            {"suffixOrigin", net::kSuffixOriginManual}, {"dadState", net::kDadStatePreferred},
            {"validLifetime", net::kInfiniteLifetime}, {"preferredLifetime", net::kInfiniteLifetime},
            {"skipAsSource", false}};
}

// Holds what was parsed until the change runs. The fields are copied onto the adapter as they are;
// addresses and gateways wait apart because their rows need the adapter's index.
struct AdapterOptions {
    json fields = json::object();
    std::vector<std::pair<std::string, int>> addresses;
    std::vector<std::string> gateways;
    // Keyed by family, "2" or "23", with the servers in command order.
    std::map<std::string, json> dns;
};

// Reads `--option value` pairs of adapter add/set; false on anything malformed.
bool adapter_options(const Words& args, std::size_t from, bool adding, AdapterOptions& out) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& option = args[i];
        // A bare flag when adding, but an option with a value when setting, handled further down.
        // So "adapter add x --hidden true" is refused: "true" is then read as the next option.
        if (option == "--hidden" && adding) {
            out.fields["hidden"] = true;
            continue;
        }
        // Also sets the interface type. The later option wins, so --type after --physical replaces
        // Ethernet, while --type before it is overwritten.
        if (option == "--physical" && adding) {
            out.fields["physical"] = true;
            out.fields["ifType"] = net::kIfTypeEthernet;
            continue;
        }
        // From here on an option needs a value, and the step over it keeps the value from being
        // read as an option.
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        if (option == "--type") {
            auto n = number(value, 0xFFFF);
            if (!n) return false;
            out.fields["ifType"] = *n;
        } else if (option == "--index" && adding) {
            auto n = number(value);
            if (!n || *n == 0) return false;
            out.fields["index"] = *n;
        } else if (option == "--guid") {
            // parse_guid answers unreadable text with a default Guid, so that value counts as
            // malformed. Storing guid_text's output gives one spelling.
            if (parse_guid(value) == net::Guid{}) return false;
            out.fields["guid"] = guid_text(parse_guid(value));
        } else if (option == "--status") {
            if (value != "up" && value != "down") return false;
            out.fields["operStatus"] = value == "up" ? net::kIfOperStatusUp : net::kIfOperStatusDown;
            // Changes together with operStatus, so an adapter that is up also reports connected
            // media: 1 for up, 2 for down.
            out.fields["mediaConnectState"] = value == "up" ? 1 : 2;
        } else if (option == "--mtu") {
            auto n = number(value);
            if (!n || *n < 576) return false;
            out.fields["mtu"] = *n;
        } else if (option == "--description") {
            out.fields["description"] = value;
        } else if (option == "--hidden") {
            // This is the form for adapter set, which has to be able to turn the flag off again.
            if (value != "true" && value != "false") return false;
            out.fields["hidden"] = value == "true";
        } else if (option == "--address" && adding) {
            auto prefix = prefix_of(value);
            if (!prefix) return false;
            out.addresses.push_back(*prefix);
        } else if (option == "--gateway" && adding) {
            auto address = address_of(value);
            if (!address) return false;
            out.gateways.push_back(*address);
        } else if (option == "--dns" && adding) {
            auto address = parse_ip(value);
            if (!address) return false;
            // The first server of a family creates its list, as push_back turns a null value into
            // an array.
            out.dns[address->family == net::kAfInet ? "2" : "23"].push_back(ip_text(*address));
        } else {
            return false;
        }
    }
    return true;
}

// Parses everything first and returns nullopt for malformed words, so the network is touched only
// when the returned change runs.
std::optional<MachineChange> adapter_change(const Words& args) {
    if (args.size() < 2) return std::nullopt;
    const std::string& alias = args[1];
    if (args[0] == "add") {
        AdapterOptions options;
        if (!adapter_options(args, 2, true, options)) return std::nullopt;
        return MachineChange([alias, options]() -> Result<void> {
            Result<void> outcome = success();
            auto written = change_network([&](json& network) {
                // Works on a copy, so the captured options stay unchanged for another run.
                json adapter = options.fields;
                adapter["alias"] = alias;
                for (const auto& [family, servers] : options.dns) adapter["dns"][family] = servers;
                // Both empty lists are filled in only if no --dns was given.
                if (!adapter.contains("dns")) adapter["dns"] = {{"2", json::array()}, {"23", json::array()}};
                // Comes before the addresses and routes because their rows carry the index
                // returned here.
                auto index = add_adapter(network, adapter);
                if (!index) {
                    outcome = index.failure();
                    return false;
                }
                for (const auto& [address, length] : options.addresses) add_unicast(network, unicast_json(*index, address, length));
                for (const auto& gateway : options.gateways) {
                    json r = route_json(*index, parse_ip(gateway)->family == net::kAfInet ? "0.0.0.0" : "::", 0, gateway, 0,
                                        net::kProtoNetMgmt);
                    network["routes"].push_back(r);
                    // In the journal calls of these commands 0 goes with a changed row, 1 with an
                    // added one and 2 with a removed one.
                    journal(network, "route", 1, r);
                }
                return true;
            });
            if (!written) return written.failure();
            return outcome;
        });
    }
    if (args[0] == "set") {
        AdapterOptions options;
        std::optional<std::string> rename;
        // A copy from which the --alias pair is cut, since adapter_options does not know that
        // option. From "set eth0 --alias lan --mtu 1400" it leaves "set eth0 --mtu 1400" and the
        // new name "lan". A second --alias stays in and is refused.
        Words rest(args.begin(), args.end());
        for (std::size_t i = 2; i + 1 < rest.size(); ++i) {
            if (rest[i] == "--alias") {
                rename = rest[i + 1];
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                break;
            }
        }
        // A set that would change nothing is malformed; a rename alone is enough.
        if (!adapter_options(rest, 2, false, options) || (options.fields.empty() && !rename)) return std::nullopt;
        if (rename && rename->empty()) return std::nullopt;
        return on_adapter(alias, [options, rename](json& network, json& adapter) -> Result<void> {
            // Checked before any field is written, so a name already in use leaves the adapter as
            // it was.
            if (rename && adapter_named(network, *rename)) return fail("The object already exists. (os error 5010)", 5010);
            for (auto& [key, value] : options.fields.items()) adapter[key] = value;
            if (rename) adapter["alias"] = *rename;
            for (const char* family : {"2", "23"}) {
                if (!adapter["interfaces"].contains(family)) continue;
                // The event gets a copy, so the index and family added to it do not end up in the
                // stored interface row.
                json row = adapter["interfaces"][family];
                row["index"] = adapter["index"];
                row["family"] = std::stoi(family);
                journal(network, "interface", 0, row);
            }
            return success();
        });
    }
    if (args[0] == "remove" && args.size() == 2) {
        // remove_adapter takes the index rather than the reference; the adapter must not be used
        // after this call.
        return on_adapter(alias, [](json& network, json& adapter) -> Result<void> {
            remove_adapter(network, adapter.value("index", 0u));
            return success();
        });
    }
    return std::nullopt;
}

std::optional<MachineChange> address_change(const Words& args) {
    if (args.size() < 3) return std::nullopt;
    const std::string& alias = args[1];
    if (args[0] == "add") {
        auto prefix = prefix_of(args[2]);
        if (!prefix) return std::nullopt;
        // The index 0 is a placeholder. The real one is known only once the adapter has been
        // found, and is filled in when the change runs.
        json row = unicast_json(0, prefix->first, prefix->second);
        for (std::size_t i = 3; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return std::nullopt;
            std::optional<std::uint32_t> value;
            // The assignment inside the condition makes a known option with an unknown value fall
            // through to the last branch, so "--dad foo" is refused like an unknown option.
            if (args[i] == "--dad" && (value = dad_state(args[i + 1]))) row["dadState"] = *value;
            else if (args[i] == "--prefix-origin" && (value = origin(args[i + 1]))) row["prefixOrigin"] = *value;
            else if (args[i] == "--suffix-origin" && (value = origin(args[i + 1]))) row["suffixOrigin"] = *value;
            else return std::nullopt;
        }
        // mutable because the index is written into the captured row.
        return on_adapter(alias, [row](json& network, json& adapter) mutable -> Result<void> {
            row["index"] = adapter["index"];
            for (const auto& r : network["unicast"]) {
                if (r["index"] == row["index"] && r["address"] == row["address"]) {
                    return fail("The object already exists. (os error 5010)", 5010);
                }
            }
            add_unicast(network, row);
            return success();
        });
    }
    if (args[0] == "remove" && args.size() == 3) {
        auto address = address_of(args[2]);
        if (!address) return std::nullopt;
        return on_adapter(alias, [address](json& network, json& adapter) -> Result<void> {
            // Counts positions because remove_unicast takes one. It returns right after the
            // removal, when the row reference and the later positions no longer hold.
            for (std::size_t i = 0; i < network["unicast"].size(); ++i) {
                const auto& r = network["unicast"][i];
                if (r["index"] == adapter["index"] && r["address"] == *address) {
                    remove_unicast(network, i);
                    return success();
                }
            }
            return fail("Element not found. (os error 1168)", 1168);
        });
    }
    return std::nullopt;
}

std::optional<MachineChange> route_change(const Words& args) {
    if (args.size() < 4) return std::nullopt;
    const std::string verb = args[0], alias = args[1];
    auto prefix = prefix_of(args[2]);
    auto hop = address_of(args[3]);
    // Destination and next hop must be of one family. Both texts come from ip_text, so they are
    // parsed again without a check.
    if (!prefix || !hop || parse_ip(*hop)->family != parse_ip(prefix->first)->family) return std::nullopt;
    std::optional<std::uint32_t> metric, protocol;
    bool duplicate = false;
    for (std::size_t i = 4; i < args.size(); ++i) {
        // This flag has no value, so it is handled before the test that demands one.
        if (args[i] == "--duplicate" && verb == "add") {
            duplicate = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        auto n = number(args[i + 1]);
        if (!n) return std::nullopt;
        if (args[i] == "--metric") metric = static_cast<std::uint32_t>(*n);
        else if (args[i] == "--protocol" && verb == "add") protocol = static_cast<std::uint32_t>(*n);
        else return std::nullopt;
        // Steps over the value; the loop itself steps over the option.
        ++i;
    }
    // The key of a route is adapter, destination, prefix length and next hop; metric and protocol
    // do not count. The defaults "" and -1 cannot equal a parsed prefix or hop, so a row lacking
    // one of those fields does not match.
    auto same = [prefix, hop](const json& r, const json& adapter) {
        return r["index"] == adapter["index"] && r.value("destination", "") == prefix->first &&
               r.value("prefixLength", -1) == prefix->second && r.value("nextHop", "") == *hop;
    };
    if (verb == "add") {
        // Captures by value, as the change runs after this function's locals are gone.
        return on_adapter(alias, [=](json& network, json& adapter) -> Result<void> {
            // --duplicate writes a second row with the key of an existing one, as only a damaged table holds.
            if (!duplicate) {
                for (const auto& r : network["routes"]) {
                    if (same(r, adapter)) return fail("The object already exists. (os error 5010)", 5010);
                }
            }
            json r = route_json(adapter.value("index", 0u), prefix->first, prefix->second, *hop, metric.value_or(0),
                                protocol.value_or(net::kProtoNetMgmt));
            network["routes"].push_back(r);
            journal(network, "route", 1, r);
            return success();
        });
    }
    // A set without --metric has nothing to change and ends as malformed.
    if (verb == "set" && metric) {
        return on_adapter(alias, [=](json& network, json& adapter) -> Result<void> {
            // Edits the row in place and stops at the first match, so of rows made with
            // --duplicate only the first gets the new metric.
            for (auto& r : network["routes"]) {
                if (!same(r, adapter)) continue;
                r["metric"] = *metric;
                journal(network, "route", 0, r);
                return success();
            }
            return fail("Element not found. (os error 1168)", 1168);
        });
    }
    // Options are refused here: the key alone picks the row, and one row goes per command.
    if (verb == "remove" && !metric && !protocol) {
        return on_adapter(alias, [=](json& network, json& adapter) -> Result<void> {
            auto& routes = network["routes"];
            for (std::size_t i = 0; i < routes.size(); ++i) {
                if (!same(routes[i], adapter)) continue;
                // Copied before the erase because the journal entry needs the row's content
                // afterwards.
                json removed = routes[i];
                routes.erase(i);
                journal(network, "route", 2, removed);
                return success();
            }
            return fail("Element not found. (os error 1168)", 1168);
        });
    }
    return std::nullopt;
}

// dns set <alias> <family> [<server>...]
std::optional<MachineChange> dns_change(const Words& args) {
    // The servers may be left out: "dns set eth0 ipv4" stores an empty list and so clears that
    // family.
    if (args.size() < 3 || args[0] != "set") return std::nullopt;
    auto family = family_of(args[2]);
    if (!family) return std::nullopt;
    json servers = json::array();
    for (std::size_t i = 3; i < args.size(); ++i) {
        auto address = parse_ip(args[i]);
        // Compares the family number as text. An IPv6 server given for "2" yields "23" and the
        // whole command is refused.
        if (!address || std::to_string(address->family) != *family) return std::nullopt;
        servers.push_back(ip_text(*address));
    }
    return on_adapter(args[1], [family, servers](json&, json& adapter) -> Result<void> {
        // Replaces the family's list instead of adding to it; the other family is untouched.
        adapter["dns"][*family] = servers;
        return success();
    });
}

// metric set <alias> <family> <metric>|auto
std::optional<MachineChange> metric_change(const Words& args) {
    if (args.size() != 4 || args[0] != "set") return std::nullopt;
    auto family = family_of(args[2]);
    auto metric = number(args[3]);
    // "auto" is not a number either, so an empty metric alone does not show a mistake; this
    // separates it from malformed text.
    if (!family || (!metric && args[3] != "auto")) return std::nullopt;
    return on_adapter(args[1], [family, metric](json& network, json& adapter) -> Result<void> {
        // Tested first because indexing a missing key would create an interface row for a family
        // the adapter does not have.
        if (!adapter["interfaces"].contains(*family)) return fail("Element not found. (os error 1168)", 1168);
        json& row = adapter["interfaces"][*family];
        row["automaticMetric"] = !metric.has_value();
        // With "auto" only the flag changes and the last metric number stays in the row.
        if (metric) row["metric"] = *metric;
        json event = row;
        event["index"] = adapter["index"];
        event["family"] = std::stoi(*family);
        journal(network, "interface", 0, event);
        return success();
    });
}

std::optional<std::uint32_t> tcp_state(const std::string& name) {
    static const std::pair<const char*, std::uint32_t> kStates[] = {
        {"closed", net::kTcpStateClosed},      {"listen", net::kTcpStateListen},     {"syn-sent", net::kTcpStateSynSent},
        {"syn-received", net::kTcpStateSynRcvd}, {"established", net::kTcpStateEstab}, {"fin-wait-1", net::kTcpStateFinWait1},
        {"fin-wait-2", net::kTcpStateFinWait2}, {"close-wait", net::kTcpStateCloseWait}, {"closing", net::kTcpStateClosing},
        {"last-ack", net::kTcpStateLastAck},   {"time-wait", net::kTcpStateTimeWait}};
    for (auto [n, v] : kStates) {
        if (name == n) return v;
    }
    return std::nullopt;
}

// The family is used to check that both ends match; the stored row holds only address and port.
struct TcpEndpoint {
    std::string address;
    std::uint16_t family = 0;
    std::uint16_t port = 0;
};

// "<IPv4 address>:<port>" or "[<IPv6 address>]:<port>"
std::optional<TcpEndpoint> endpoint_of(const std::string& text) {
    // Splitting at the last colon leaves those of an IPv6 address in the host: "[::1]:443" gives
    // "[::1]" and 443.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    auto address = parse_ip(host);
    auto port = number(text.substr(colon + 1), 0xFFFF);
    // Brackets are required for IPv6 and refused for IPv4. "::1:443" splits into "::1" and 443 but
    // has no brackets, so it is refused.
    if (!address || !port || bracketed != (address->family == net::kAfInet6)) return std::nullopt;
    return TcpEndpoint{ip_text(*address), address->family, static_cast<std::uint16_t>(*port)};
}

// tcp add <state> <local address:port> [<remote address:port>] --pid <pid>; tcp clear
std::optional<MachineChange> tcp_change(const Words& args) {
    if (args.size() == 1 && args[0] == "clear") {
        return MachineChange([]() -> Result<void> {
            auto written = change_network([](json& network) {
                network["tcp"] = json::array();
                return true;
            });
            if (!written) return written.failure();
            return success();
        });
    }
    // Five words are the shortest form: add, state, local endpoint, --pid and its number. This
    // also makes the reads up to args[3] valid.
    if (args.size() < 5 || args[0] != "add") return std::nullopt;
    auto state = tcp_state(args[1]);
    auto local = endpoint_of(args[2]);
    if (!state || !local) return std::nullopt;
    std::size_t i = 3;
    std::optional<TcpEndpoint> remote;
    // Any other word in this place has to be a remote endpoint of the local one's family.
    if (args[i] != "--pid") {
        remote = endpoint_of(args[i]);
        if (!remote || remote->family != local->family) return std::nullopt;
        ++i;
    }
    // --pid and its number must be the last two words. With a remote endpoint i is 4, so there
    // must be exactly 6.
    if (i + 2 != args.size() || args[i] != "--pid") return std::nullopt;
    auto pid = number(args[i + 1]);
    if (!pid) return std::nullopt;
    json row{{"state", *state}, {"localAddress", local->address}, {"localPort", local->port}, {"pid", *pid}};
    // Without a remote endpoint the row has no remote keys at all, rather than empty ones.
    if (remote) {
        row["remoteAddress"] = remote->address;
        row["remotePort"] = remote->port;
    }
    return MachineChange([row]() -> Result<void> {
        auto written = change_network([&](json& network) {
            // Starts the list when it is missing or not an array. Nothing is journalled for
            // connections.
            if (!network["tcp"].is_array()) network["tcp"] = json::array();
            network["tcp"].push_back(row);
            return true;
        });
        if (!written) return written.failure();
        return success();
    });
}

// event wlan <code> [--source <n>] [--interface <GUID>]; event suspend; event resume
std::optional<MachineChange> event_change(const Words& args) {
    if (args.size() == 1 && (args[0] == "suspend" || args[0] == "resume")) {
        std::uint32_t type = args[0] == "suspend" ? power::kPbtApmSuspend : power::kPbtApmResumeAutomatic;
        // Events do not go through change_network here; the result of raising one is the result of
        // the change.
        return MachineChange([type] { return raise_power_event(type); });
    }
    if (args.size() < 2 || args[0] != "wlan") return std::nullopt;
    auto code = number(args[1]);
    // Any 32-bit number is accepted as a code, without a check against known ones.
    if (!code) return std::nullopt;
    std::uint32_t source = wlan::kNotificationSourceAcm;
    net::Guid guid;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return std::nullopt;
        if (args[i] == "--source") {
            auto n = number(args[i + 1]);
            if (!n) return std::nullopt;
            source = static_cast<std::uint32_t>(*n);
        } else if (args[i] == "--interface") {
            guid = parse_guid(args[i + 1]);
            // parse_guid gives a default Guid for text it cannot read, so that value is refused
            // when --interface is given. Without the option the event carries the default.
            if (guid == net::Guid{}) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    auto c = static_cast<std::uint32_t>(*code);
    // Captures plain copies, so the event can be raised long after the words are gone.
    return MachineChange([source, c, guid] { return raise_wlan_event(source, c, guid); });
}

}  // namespace

// The first word picks the parser, which sees only the words after it. nullopt stands for unknown
// and malformed commands alike; failures that depend on the network's state appear only when the
// returned change runs.
std::optional<MachineChange> network_change(const Words& words) {
    if (words.empty()) return std::nullopt;
    Words rest(words.begin() + 1, words.end());
    if (words[0] == "adapter") return adapter_change(rest);
    if (words[0] == "address") return address_change(rest);
    if (words[0] == "route") return route_change(rest);
    if (words[0] == "dns") return dns_change(rest);
    if (words[0] == "metric") return metric_change(rest);
    if (words[0] == "tcp") return tcp_change(rest);
    if (words[0] == "event") return event_change(rest);
    // Needs exactly three words and one of two values, so any other lifetime is refused before
    // something is written.
    if (words.size() == 3 && words[0] == "set" && words[1] == "tun-adapter-lifetime" &&
        (words[2] == "persistent" || words[2] == "owner")) {
        // Copied by value because the closure outlives the caller's words.
        std::string lifetime = words[2];
        return MachineChange([lifetime]() -> Result<void> {
            auto written = change_network([&](json& network) {
                network["tunAdapterLifetime"] = lifetime;
                return true;
            });
            if (!written) return written.failure();
            return success();
        });
    }
    return std::nullopt;
}

}  // namespace pyrrox::platform::sim
