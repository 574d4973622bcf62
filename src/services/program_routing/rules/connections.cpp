/*
 * Reads the kernel's connection list and picks out the flows a program rule could have decided.
 * One filter, the rebuild candidate test, serves both the list of old flows and the building of a
 * flow identity. The two list readers differ in strictness: collecting candidates skips entries it
 * cannot use, while taking ids fails as a whole on the first bad one. The helpers hand out
 * pointers into the document, and results are copied out as strings.
 */
#include "services/program_routing/rules/connections.h"

#include <array>
#include <utility>

#include "foundation/program_path.h"
#include "foundation/timestamp.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/text.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {
namespace {

namespace code = program_rules_code;

constexpr std::string_view kTunInboundTag = "tun-in";
// Outbounds of the configuration's own traffic: the service API, the LAN and DNS.
constexpr std::array<std::string_view, 3> kOwnTrafficOutbounds = {"api", "direct-lan", "direct-dns"};
// Rule words of routes that a program rule never decides.
constexpr std::array<std::string_view, 3> kNonProgramRuleWords = {"domain", "ip_cidr", "hijack-dns"};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// The member `key` of `object` when it is a string.
const std::string* string_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    // Points into the document itself, so it holds only as long as that value exists unchanged.
    return &found->get_ref<const std::string&>();
}

const json::Value* object_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return nullptr;
    return &*found;
}

const json::Value* connections_array(const json::Value& document) {
    if (!document.is_object()) return nullptr;
    auto found = document.find("connections");
    if (found == document.end() || !found->is_array()) return nullptr;
    return &*found;
}

// Gives nothing for a missing id, one that is no string and one that is no UUID, so callers need a
// single test.
const std::string* connection_id(const json::Value& entry) {
    const std::string* id = string_member(entry, "id");
    if (!id || !is_connection_id(*id)) return nullptr;
    return id;
}

}  // namespace

// Only a text of 45 characters, 9 of prefix and 36 of UUID, is tested for the prefix; any other
// length goes straight to the UUID reader.
bool is_connection_id(std::string_view text) {
    // The URN form counts only with its prefix in lower case, which the UUID
    // reader would take in any case.
    if (text.size() == kUrnPrefix.size() + 36 && !text.starts_with(kUrnPrefix)) return false;
    return uuid::parse_uuid(text).has_value();
}

bool is_rebuild_candidate(const json::Value& entry) {
    const json::Value* metadata = object_member(entry, "metadata");
    if (!metadata) return false;
    const std::string* type = string_member(*metadata, "type");
    if (!type) return false;
    // The inbound tag is what follows the last slash, so "tun/tun-in" gives "tun-in"; without a
    // slash the whole text is compared.
    const auto slash = type->rfind('/');
    const std::string_view inbound = slash == std::string::npos ? std::string_view(*type)
                                                                : std::string_view(*type).substr(slash + 1);
    if (inbound != kTunInboundTag) return false;

    // One of the configuration's own outbounds anywhere in the chain rules the flow out, not just
    // at its ends. Entries that are no strings are passed over.
    if (auto chains = entry.find("chains"); chains != entry.end() && chains->is_array()) {
        for (const auto& chain : *chains) {
            if (!chain.is_string()) continue;
            const auto& name = chain.get_ref<const std::string&>();
            for (std::string_view own : kOwnTrafficOutbounds) {
                if (name == own) return false;
            }
        }
    }
    // The port is compared as text. An entry with no port, or with a port that is no string, stays
    // a candidate.
    if (const std::string* port = string_member(*metadata, "destinationPort"); port && *port == "53") return false;

    const std::string* rule = string_member(entry, "rule");
    // Without a rule text nothing shows that another kind of rule decided, so the flow is kept as
    // a candidate.
    if (!rule) return true;
    for (std::string_view word : kNonProgramRuleWords) {
        // A search within the text, so longer rule names are caught too: "domain_suffix" contains
        // "domain".
        if (rule->find(word) != std::string::npos) return false;
    }
    return true;
}

std::optional<FlowIdentity> build_flow_identity(const json::Value& entry) {
    // Has to come first: it guarantees that the metadata object exists, which the dereference
    // below relies on.
    if (!is_rebuild_candidate(entry)) return std::nullopt;
    const std::string* id = connection_id(entry);
    if (!id) return std::nullopt;
    const json::Value& metadata = *object_member(entry, "metadata");
    const std::string* process = string_member(metadata, "processPath");
    if (!process) return std::nullopt;
    auto path = normalize_connection_process_path(*process);
    if (!path) return std::nullopt;
    const std::string* start = string_member(entry, "start");
    // Parsing only tests the start time; the identity keeps the original text, not a reformatted
    // one.
    if (!start || !timestamp::parse_rfc3339(*start)) return std::nullopt;
    const std::string* network = string_member(metadata, "network");
    if (!network || (*network != "tcp" && *network != "udp" && *network != "icmp")) return std::nullopt;
    // Filled in after all the checks, so a caller gets a complete identity or none.
    FlowIdentity identity;
    identity.id = *id;
    identity.process_path = std::move(path).value();
    identity.started_at = *start;
    identity.network = *network;
    return identity;
}

std::optional<std::string> normalize_connection_process_path(std::string_view text) {
    // The whole text is tried first, so a bracketed ending is cut off only when the text is not
    // accepted as a path as it stands.
    if (auto path = normalize_program_path(text, true)) return std::move(path).value();
    // The kernel may name the process after its path: "C:\Apps\app.exe (1234)".
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty() || trimmed.back() != ')' || has_control_character(trimmed)) return std::nullopt;
    // The last " (" is used, so "C:\Program Files (x86)\app.exe (1234)" is cut before "(1234)". At
    // least one character must stand between the brackets: "app.exe ()" leaves one character after
    // the split and is refused. What stands there need not be a number.
    const auto split = trimmed.rfind(" (");
    if (split == std::string_view::npos || trimmed.size() - (split + 2) < 2) return std::nullopt;
    auto path = normalize_program_path(trimmed.substr(0, split), true);
    if (!path) return std::nullopt;
    return std::move(path).value();
}

Result<std::vector<std::string>> collect_old_flow_candidates(json::Value document) {
    const json::Value* connections = connections_array(document);
    // The limit counts all connections in the document, not just candidates, and going over it
    // fails instead of cutting the list short.
    if (!connections || connections->size() > kMaxOldFlowCandidates) return fail_code(code::connections_limited);
    std::vector<std::string> ids;
    for (const auto& entry : *connections) {
        if (!is_rebuild_candidate(entry)) continue;
        // A candidate without a valid id is left out silently, so the result can be shorter than
        // the number of candidates.
        if (const std::string* id = connection_id(entry)) ids.push_back(*id);
    }
    return ids;
}

Result<std::vector<std::string>> take_connection_ids(const json::Value& document) {
    const json::Value* connections = connections_array(document);
    if (!connections) return fail_code(code::connections_limited);
    std::vector<std::string> ids;
    ids.reserve(connections->size());
    for (const auto& entry : *connections) {
        const std::string* id = connection_id(entry);
        // One unusable id fails the whole call, so a partial list is never taken for the full set
        // of connections. An empty array is fine and gives an empty list.
        if (!id) return fail_code(code::connections_limited);
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace pyrrox::program_routing
