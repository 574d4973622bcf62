// The attempts of one account-service request over its planned routes:
// directly, or through the kernel's local HTTP proxy listener. Each attempt
// gets a share of the request's 12 seconds (10 s at most, never under 250 ms,
// 4 s kept back while a fallback route waits), a retryable failure or a 502,
// 503 or 504 is tried again after a short jittered pause or handed to the
// fallback route, an unauthorized answer from the service signs the session
// out (when it is still the one the request was prepared with), and the body
// is read within the attempt's time and 2 MiB. The accepted reply goes back
// undecoded.
//
// Attempts send what the request context holds and nothing else; failure
// texts from the HTTP client have their URLs reduced to scheme, host, port and
// path before they are kept, recorded or returned. Failures that end the
// request are recorded as manual-diagnostics events that are never dropped.
// Every time and wait is the request deadline's clock and sleeper.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/worker_pool.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/api_request/request_context.h"
#include "services/account/api_request/request_deadline.h"
#include "services/account/api_request/route_policy.h"
#include "services/account/api_request/service_http_clients.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/account/session_store/session_state.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

inline constexpr std::chrono::milliseconds kLargestAttemptTimeout{10000};
inline constexpr std::chrono::milliseconds kFallbackReserve{4000};
inline constexpr std::chrono::milliseconds kSmallestAttemptBudget{250};
inline constexpr std::uint64_t kResponseBodyLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kRequestErrorEvent = "system.perform_api_request.error";

// "http://127.0.0.1:22109": the kernel's local HTTP listener.
std::string local_proxy_url();

// The time an attempt may take with `remaining` left of the request: none
// under 250 ms, or while a later route waits under 4 s (or 250 ms beyond
// what it keeps back); otherwise what is left (less 4 s for a later route),
// 10 s at most.
std::optional<std::chrono::nanoseconds> route_attempt_budget(std::chrono::nanoseconds remaining, bool has_next_route);

// What follows a failed attempt or a retryable status; the first rule that
// holds: not retryable: Complete; the entry's last attempt: SwitchRoute with
// a later route and 250 ms left, else Complete; with the backoff, 250 ms and
// (before a later route) 4 s left: RetrySameRoute; a later route and 250 ms
// left: SwitchRoute; otherwise Complete.
struct RouteAttemptDecisionInput {
    bool retryable = false;
    std::uint64_t route_attempt = 1;
    std::uint64_t entry_attempts = 1;
    bool has_next_route = false;
    std::chrono::nanoseconds remaining{0};
    std::chrono::milliseconds backoff{0};
};
RouteAttemptAction decide_route_attempt(const RouteAttemptDecisionInput& input);

// The client of the proxy route: the pool's when it was built for
// `proxy_url`, else one built for it (every request through that HTTP proxy,
// the direct client's time limits, at most 8 idle connections) and kept in
// the pool in place of any other. "failed to lock proxy HTTP client pool"
// once a holder failed; a proxy URL that is no http URL with a host, or a
// client that cannot be built, fails with its text. The lock is held while
// the entry is compared, built and stored, never across a network wait.
Result<std::shared_ptr<http::Client>> proxy_route_client(ProxyClientPool& pool, std::string_view proxy_url);

// The reply's first Content-Type when every byte is printable ASCII or a tab;
// otherwise (or without one) empty.
std::string reply_content_type(const http::Response& response);

// One request as the route attempts take it.
struct RouteAttemptRequest {
    RoutePlan plan;
    std::string target_url;  // absolute
    std::string log_url;     // redacted: what events carry
    std::string method;
    NativeApiIntent intent = NativeApiIntent::Read;
    RequestContext context;
};

// What the attempts use besides the request: the service's clients (or the
// text of their failed creation), the blocking pool that runs the
// unauthorized clean-up, and the session state it clears.
struct RouteAttemptServices {
    Result<ServiceHttpClients*> clients = fail("the service HTTP clients were not given");
    WorkerPool* pool = nullptr;
    std::shared_ptr<session_store::SessionState> session;
};

// The accepted reply, its body as text, with the attempts made and the last
// failed attempt's text (none when none failed).
struct RouteAttemptReply {
    long status = 0;
    std::string content_type;
    std::string text;
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error;
};

// Runs the plan's entries in order until a reply is accepted. Failures:
// "native-request-send: {}" (the last error, or "native request deadline
// exhausted") and "native-request-read: {}" with an event; the clean-up's
// own text after a 401 or 403; "api.responseTooLarge" and
// "api.invalidResponse" at once, without an event.
Result<RouteAttemptReply> run_route_attempts(const RouteAttemptRequest& request, const RequestDeadline& deadline,
                                             RouteAttemptServices& services);

}  // namespace pyrrox::api_request
