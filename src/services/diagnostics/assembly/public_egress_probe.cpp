#include "services/diagnostics/assembly/public_egress_probe.h"

#include <algorithm>
#include <vector>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/ip_address.h"
#include "foundation/json/text_reader.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds kConnectTimeoutCap = 5s;
constexpr nanoseconds kRequestTimeoutCap = 8s;

struct ProbeCall {
    std::string_view label;
    bool via_local_proxy;
    bool ipv6_only;
    std::chrono::steady_clock::time_point started;
    const Clock& clock;

    nanoseconds elapsed() const {
        const auto now = clock.steady_now();
        return now > started ? nanoseconds(now - started) : nanoseconds::zero();
    }

    json::Value record(std::string_view status) const {
        return json::Value{{"label", label},
                           {"status", status},
                           {"latencyMs", whole_ms(elapsed())},
                           {"viaLocalProxy", via_local_proxy},
                           {"ipv6Only", ipv6_only}};
    }

    static std::uint64_t whole_ms(nanoseconds duration) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    }
};

// A time-out for the client: whole milliseconds, at least one (0 would mean none).
std::chrono::milliseconds timeout_of(nanoseconds duration) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(duration), std::chrono::milliseconds(1));
}

std::vector<std::string> echo_endpoints(bool ipv6_only) {
    const DiagnosticEndpoints table = diagnostic_endpoints();
    std::vector<std::string> urls;
    const auto list = ipv6_only ? std::vector{DiagnosticEndpoint::Ipv6EchoJson, DiagnosticEndpoint::Ipv6EchoText}
                                : std::vector{DiagnosticEndpoint::Ipv4EchoJson, DiagnosticEndpoint::Ipv4EchoIpPath,
                                              DiagnosticEndpoint::Ipv4EchoText};
    for (const auto endpoint : list) {
        if (!table.url(endpoint).empty()) urls.push_back(table.url(endpoint));
    }
    return urls;
}

std::string body_failure_text(const http::BodyReadError& failure) {
    if (failure.kind == http::BodyReadError::Kind::Transport) return http::describe_http_error(failure.transport);
    return failure.message();
}

}  // namespace

std::optional<std::string> find_echo_address(std::string_view body) {
    const std::string_view trimmed = text::trim(body);
    if (trimmed.empty()) return std::nullopt;
    if (auto document = json::parse(trimmed); document && document->is_object()) {
        const auto ip = document->find("ip");
        if (ip != document->end() && ip->is_string()) {
            if (auto address = ip::parse_address(ip->get_ref<const std::string&>())) return ip::format_address(*address);
        }
    }
    for (const std::string_view piece : text::split_white_space(trimmed)) {
        if (ip::parse_address(piece)) return std::string(piece);
    }
    return std::nullopt;
}

json::Value probe_public_egress(std::string_view label, bool via_local_proxy, bool ipv6_only, nanoseconds budget,
                                const Clock& clock) {
    const ProbeCall call{label, via_local_proxy, ipv6_only, clock.steady_now(), clock};
    if (budget <= nanoseconds::zero()) {
        json::Value spent = call.record("limited");
        spent["latencyMs"] = 0;
        spent["reason"] = kBudgetExhaustedReason;
        return spent;
    }
    // Another program on the kernel's port would answer in its place.
    if (auto taken = via_local_proxy ? proxy_diagnostics::local_proxy_taken_reason(kEgressLocalProxyUrl)
                                     : std::nullopt) {
        json::Value limited = call.record("limited");
        limited["reason"] = std::move(*taken);
        limited["errors"] = json::Value::array();
        return limited;
    }
    const std::vector<std::string> endpoints = echo_endpoints(ipv6_only);
    if (endpoints.empty()) {
        // Nothing to ask in this build: nothing is sent.
        json::Value unavailable = call.record("limited");
        unavailable["reason"] = std::string(ipv6_only ? "IPv6" : "IPv4") +
                                " address echo services are not available in this build";
        unavailable["errors"] = json::Value::array();
        return unavailable;
    }

    http::ClientOptions options;  // no proxy of the system's or the environment's
    options.connect_timeout = timeout_of(std::min(budget, kConnectTimeoutCap));
    options.total_timeout = timeout_of(std::min(budget, kRequestTimeoutCap));
    options.follow_redirects = false;
    options.user_agent = std::string(kEgressProbeUserAgent);
    options.extra_root_pem = diagnostic_endpoints().extra_root_pem;
    if (via_local_proxy) {
        auto proxy = proxy_diagnostics::parse_proxy_url(kEgressLocalProxyUrl);
        if (!proxy) {
            json::Value failed = call.record("error");
            failed["error"] = "failed to build proxy " + std::string(kEgressLocalProxyUrl) + ": " + proxy.error();
            return failed;
        }
        options.proxy = *proxy;
    }
    auto client = http::Client::create(options);
    if (!client) {
        json::Value failed = call.record("error");
        failed["error"] = client.error();
        return failed;
    }

    json::Value errors = json::Value::array();
    for (const std::string& endpoint : endpoints) {
        const nanoseconds elapsed = call.elapsed();
        if (elapsed >= budget) break;
        const auto request_started = clock.steady_now();
        http::Request request{"GET", endpoint, {}, {}};
        request.timeout = timeout_of(std::min(budget - elapsed, kRequestTimeoutCap));
        const auto body_deadline = http::Clock::now() + request.timeout;
        auto response = (*client)->send(request);
        if (!response) {
            errors.push_back(endpoint + ": " + http::describe_http_error(response.failure()));
            continue;
        }
        const long status = response->status();
        const std::string status_text = std::to_string(status);
        if (status < 200 || status > 299) {
            errors.push_back(endpoint + ": unexpected http status=" + status_text);
            continue;
        }
        auto body = http::read_response_text_limited(std::move(*response), kEchoBodyMaxBytes, body_deadline);
        if (!body) {
            errors.push_back(endpoint + ": read body failed: " + body_failure_text(body.failure()));
            continue;
        }
        const auto address = find_echo_address(*body);
        if (!address) {
            errors.push_back(endpoint + ": no ip in response status=" + status_text);
            continue;
        }
        if (ipv6_only && ip::parse_address(*address)->family != ip::Family::V6) {
            errors.push_back(endpoint + ": expected IPv6 response but got non-IPv6 status=" + status_text);
            continue;
        }
        json::Value answered = call.record("ok");
        answered["endpoint"] = endpoint;
        answered["httpStatus"] = status;
        answered["ip"] = *address;
        const auto now = clock.steady_now();
        answered["requestLatencyMs"] =
            ProbeCall::whole_ms(now > request_started ? nanoseconds(now - request_started) : nanoseconds::zero());
        return answered;
    }
    const bool spent = call.elapsed() >= budget;
    json::Value none = call.record(spent ? "limited" : "error");
    none["reason"] = spent ? json::Value(kBudgetExhaustedReason) : json::Value(nullptr);
    none["errors"] = std::move(errors);
    return none;
}

json::Value probe_public_egress_before_direct(std::chrono::steady_clock::time_point start, nanoseconds budget,
                                              const Clock& clock) {
    return probe_public_egress("before-direct", false, false,
                               remaining_diagnostic_budget(start, budget, nanoseconds::zero(), clock), clock);
}

json::Value probe_public_egress_before_ipv6_direct(std::chrono::steady_clock::time_point start, nanoseconds budget,
                                                   const Clock& clock) {
    return probe_public_egress("before-ipv6-direct", false, true,
                               remaining_diagnostic_budget(start, budget, nanoseconds::zero(), clock), clock);
}

json::Value probe_public_egress_after_direct(nanoseconds remaining, const Clock& clock) {
    return probe_public_egress("after-direct", false, false, remaining, clock);
}

json::Value probe_public_egress_after_local_proxy(nanoseconds remaining, const Clock& clock) {
    return probe_public_egress("after-local-proxy", true, false, remaining, clock);
}

json::Value probe_public_egress_after_ipv6_direct(nanoseconds remaining, const Clock& clock) {
    return probe_public_egress("after-ipv6-direct", false, true, remaining, clock);
}

json::Value probe_public_egress_final_direct(nanoseconds remaining, const Clock& clock) {
    return probe_public_egress("final-direct", false, false, remaining, clock);
}

json::Value probe_public_egress_final_ipv6_direct(nanoseconds remaining, const Clock& clock) {
    return probe_public_egress("final-ipv6-direct", false, true, remaining, clock);
}

}  // namespace pyrrox::diagnostic_assembly
