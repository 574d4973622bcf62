// One node of the catalogue: a VLESS share link with the metadata the service
// sends with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "vocabulary/result.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::runtime_state {

struct ProxyNode {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> url;
    std::optional<std::string> server_host;
    std::optional<bool> allow_insecure;
    std::optional<std::string> user_agent;
    IpStrategy ip_strategy = IpStrategy::Ipv4;
    std::vector<std::string> allows;
    std::optional<double> delay;
    bool valid = false;
    std::optional<std::string> invalid_reason;
    std::optional<bool> udp_supported;
    std::optional<bool> quic_supported;
    std::optional<std::string> transport_capability_source;
    std::optional<std::string> transport_capability_version;

    bool operator==(const ProxyNode&) const = default;
    static const json::RecordSchema<ProxyNode>& schema();

    static Result<ProxyNode> deserialize(std::string_view text);
    static Result<ProxyNode> from_value(const json::Value& value);
    // The member a key names, or nothing for a key the record ignores.
    static std::optional<std::size_t> field_from_name(std::string_view key);

    std::string serialize() const;
    void serialize_into(json::Writer& writer) const;
    // The member "nodes" of an enclosing compact object.
    static void serialize_list_field(json::Writer& writer, const std::vector<ProxyNode>& nodes);
    json::Value to_value() const;
};

}  // namespace pyrrox::runtime_state
