// How the kernel configuration reaches the selected node: the server address
// kind and which host-revealing settings its transport carries. A diagnostic
// view of the configuration; it never fails.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "runtime_state/node_connect_state.h"

namespace pyrrox::kernel_process {

struct OutboundHostClassification {
    bool host_header_present = false;
    std::optional<std::string> node_connect_domain;
    std::optional<std::string> pinned_endpoint_ip;
    std::optional<std::string> selected_proxy_address_ip;  // the literal server in its standard form
    std::string selected_proxy_address_kind = "missing";   // "resolved-ip", "literal-ip", "domain", "missing"
    json::Value selected_proxy_send_through;               // copied as found; null when absent
    bool selected_proxy_uses_pinned_endpoint = false;
    bool server_name_present = false;
    bool user_agent_present = false;

    // The JSON object, keys in byte order.
    json::Value to_value() const;
};

// The outbound tagged "selected-proxy" of `config` judged against the launch's
// `NodeConnectState`. A bracketed IPv6 server is judged without its brackets.
OutboundHostClassification classify_outbound_host(const json::Value& config,
                                                  const runtime_state::NodeConnectState& context);

// The value at a JSON pointer ("/a/0/b", "~1" for "/" and "~0" for "~" in a
// token), or nothing when any step is missing or of another kind.
const json::Value* value_at_pointer(const json::Value& root, std::string_view pointer);

}  // namespace pyrrox::kernel_process
