/*
 * Reads and writes one catalogue node as JSON text, as a JSON value or as part of a larger
 * document. ProxyNode does not inherit RecordForms, so its forms are spelled out here over the
 * free functions of the json namespace. Text output meets in serialize_into(): serialize() calls
 * it with a writer of its own, serialize_list_field() once per node with the caller's.
 */
#include "runtime_state/proxy_node.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<ProxyNode>& ProxyNode::schema() {
    using OptBool = kind::Optional<kind::Bool>;
    // Order counts as well as the keys: an array form carries no keys, so a field inserted before
    // the end would shift the meaning of all later positions.
    static const auto& s = *new json::RecordSchema<ProxyNode>("ProxyNode", {
        field<&ProxyNode::id, kind::Text>("id", Absence::Required),
        field<&ProxyNode::name, kind::Text>("name", Absence::Required),
        field<&ProxyNode::icon, kind::OptText>("icon", Absence::Absent),
        field<&ProxyNode::url, kind::OptText>("url", Absence::Absent),
        field<&ProxyNode::server_host, kind::OptText>("serverHost", Absence::Absent),
        field<&ProxyNode::allow_insecure, OptBool>("allowInsecure", Absence::Absent),
        field<&ProxyNode::user_agent, kind::OptText>("userAgent", Absence::Absent),
        field<&ProxyNode::ip_strategy, kind::Enum<IpStrategy>>("ipStrategy", Absence::Default),
        field<&ProxyNode::allows, kind::List<kind::Text>>("allows", Absence::Required),
        field<&ProxyNode::delay, kind::Optional<kind::F64>>("delay", Absence::Absent),
        field<&ProxyNode::valid, kind::Bool>("valid", Absence::Required),
        field<&ProxyNode::invalid_reason, kind::OptText>("invalidReason", Absence::Absent),
        // The last four were added later: an array form may end before them.
        field<&ProxyNode::udp_supported, OptBool>("udpSupported", Absence::Default),
        field<&ProxyNode::quic_supported, OptBool>("quicSupported", Absence::Default),
        field<&ProxyNode::transport_capability_source, kind::OptText>("transportCapabilitySource", Absence::Default),
        field<&ProxyNode::transport_capability_version, kind::OptText>("transportCapabilityVersion", Absence::Default),
    });
    return s;
}

Result<ProxyNode> ProxyNode::deserialize(std::string_view text) {
    auto node = json::deserialize_record<ProxyNode>(text);
    // A failed read comes back as an error, with no partly filled node.
    if (!node) return node.failure().to_error();
    return std::move(node).value();
}

Result<ProxyNode> ProxyNode::from_value(const json::Value& value) {
    auto node = json::record_from_value<ProxyNode>(value);
    if (!node) return node.failure().to_error();
    return std::move(node).value();
}

std::optional<std::size_t> ProxyNode::field_from_name(std::string_view key) { return schema().identify_field(key); }

void ProxyNode::serialize_into(json::Writer& writer) const { json::write_record(writer, *this); }

std::string ProxyNode::serialize() const {
    json::Writer writer(json::Layout::Compact);
    serialize_into(writer);
    return writer.take();
}

// The caller must have an object open in the writer, because a key is written first. An empty list
// still produces the member, as "nodes":[].
void ProxyNode::serialize_list_field(json::Writer& writer, const std::vector<ProxyNode>& nodes) {
    writer.key("nodes");
    writer.begin_array();
    for (const auto& node : nodes) node.serialize_into(writer);
    writer.end_array();
}

// The result is unwrapped without a check, and the return type has no room for an error. A U128
// field added to the schema, like latencyMs in ProbeTargetStatus, would end the guarantee this
// rests on.
json::Value ProxyNode::to_value() const {
    // Only 128-bit members can fail to convert; a node has none.
    return json::record_to_value(*this).value();
}

}  // namespace pyrrox::runtime_state
