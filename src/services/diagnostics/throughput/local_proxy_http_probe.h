// One small, bounded HTTPS GET through the kernel's local HTTP listener
// (127.0.0.1:22109) and what happened on the way: whether it could run, the
// header and body times, the status, how the body read ended, how the response
// was closed, and whether the runtime stayed the same connection to the
// selected node. At most 65536 body bytes, in 8192-byte reads, never kept;
// the body read ends once the budget since the request start is spent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/diagnostics/throughput/probe_evidence.h"
#include "services/diagnostics/throughput/window_records.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::chrono::milliseconds kLocalProbeMinimumBudget{500};
inline constexpr std::chrono::seconds kLocalProbeRequestTimeoutCap{8};
inline constexpr std::chrono::seconds kLocalProbeConnectTimeoutCap{4};
inline constexpr std::uint64_t kLocalProbeMaxBodyBytes = 65536;
inline constexpr std::size_t kLocalProbeReadSize = 8192;
inline constexpr std::string_view kBodyBudgetExceeded = "body read exceeded the probe budget";

struct ProbeVariant {
    std::string variant_id;
    std::string target_class;
    std::string endpoint;       // the full https address; empty: not available in this build
    std::string endpoint_host;  // its host name
    std::string endpoint_name;  // what "<name> is not available in this build" says
};

struct BodyReadOutcome {
    std::optional<std::string> error;
    std::string completion_reason;  // content_length, max_bytes, read_error, incomplete_body, eof
    std::uint64_t body_bytes = 0;
    std::uint64_t read_count = 0;
    bool eof_observed = false;
};

// Where the body read must stop in time: the request start and the budget on
// the probe's clock.
struct BodyReadBudget {
    const ProbeContext* context;
    Instant request_start;
    std::chrono::nanoseconds budget;
};

BodyReadOutcome read_bounded_body(http::Response& response, std::optional<std::uint64_t> declared_length,
                                  const BodyReadBudget& bound);

// The timing keys and `viaLocalProxy` true on an object.
json::Value finish_local_proxy_probe(json::Value result, const std::string& started_at,
                                     const Clock& clock = system_clock());

json::Value run_local_proxy_http_probe(const std::optional<std::string>& node_id, const ProbeVariant& variant,
                                       std::chrono::nanoseconds budget, const ProbeContext& context = {});

}  // namespace pyrrox::diagnostic_throughput
