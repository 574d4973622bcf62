// What the report writers' tests share: the report normalisation every
// production caller hands in, and an event whose key, message and details
// carry a node's share link, UUID, domain, pinned address and a session token.
#pragma once

#include <string>
#include <vector>

#include "services/diagnostics/evidence/value_normalizer.h"
#include "session_fixtures.h"

namespace pyrrox::manual_diagnostics::session_testing {

inline json::Value report_normalization(const json::Value& details) {
    return diagnostic_evidence::normalize_diagnostic_value(details, "", false);
}

inline const std::string kShareLink =
    "vless://0f8e7d6c-1b2a-4c3d-9e8f-a1b2c3d4e5f6@edge.example.net:443?security=tls#node";
inline const std::string kNodeUuid = "0f8e7d6c-1b2a-4c3d-9e8f-a1b2c3d4e5f6";
inline const std::string kSessionToken = "sess-7f3a9c1e55";

// Every text of `secret_event` that no report may show.
inline std::vector<std::string> secret_texts() {
    return {kShareLink, kNodeUuid, kSessionToken, "edge.example.net", "203.0.113.7"};
}

inline ManualDiagnosticEvent secret_event(std::string at) {
    auto event = event_at(std::move(at), "node " + kShareLink, "failed for " + kNodeUuid + " token=" + kSessionToken);
    event.details = ::pyrrox::json::Value{
        {"shareLink", kShareLink},
        {"nodeId", kNodeUuid},
        {"nodeConnect", {{"domain", "edge.example.net"}, {"pinnedEndpointIp", "203.0.113.7"}}},
        {"sessionToken", kSessionToken}};
    return event;
}

}  // namespace pyrrox::manual_diagnostics::session_testing
