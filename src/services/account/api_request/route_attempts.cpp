#include "services/account/api_request/route_attempts.h"

#include <algorithm>
#include <variant>

#include "foundation/json/enumeration.h"
#include "foundation/json/value.h"
#include "foundation/url/url.h"
#include "runtime_state/runtime_view.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/request_failures.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

namespace pyrrox::api_request {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::string_view kBodyDeadlineText = "native response body deadline exceeded";

bool is_retryable_status(long status) { return status == 502 || status == 503 || status == 504; }
bool is_unauthorized_status(long status) { return status == 401 || status == 403; }

Result<http::Proxy> proxy_setting_of(std::string_view proxy_url) {
    auto parsed = url::parse(proxy_url);
    if (!parsed) return fail("invalid proxy URL: " + parsed.error());
    if (parsed->scheme != "http" || !parsed->host || parsed->host->empty()) {
        return fail("invalid proxy URL: an http URL with a host is needed");
    }
    std::string host = *parsed->host;
    // The client takes an IPv6 host without its brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return http::Proxy{http::Proxy::Kind::Http, std::move(host), parsed->port.value_or(80)};
}

// A failed attempt as the decision sees it.
struct AttemptFailure {
    std::string message;  // redacted
    bool retryable = false;
};

// One run of the route loop; the state of the loop of one request.
class RouteAttemptRun {
public:
    RouteAttemptRun(const RouteAttemptRequest& request, const RequestDeadline& deadline,
                    RouteAttemptServices& services)
        : request_(request), deadline_(deadline), services_(services) {}

    Result<RouteAttemptReply> run() {
        const auto& plan = request_.plan;
        for (std::size_t index = 0; index < plan.size(); ++index) {
            entry_ = plan[index];
            has_next_route_ = index + 1 < plan.size();
            auto ended = run_entry();
            if (ended) return std::move(*ended);
        }
        return fail("native-request-send: " + last_error_or_deadline_message(last_error_));
    }

private:
    enum class Next { Retry, Switch };

    // The attempts of the current entry: a value when the request ended
    // (a reply or a failure), none to go on with the next entry.
    std::optional<Result<RouteAttemptReply>> run_entry() {
        for (route_attempt_ = 1; route_attempt_ <= entry_.attempts; ++route_attempt_) {
            auto budget = route_attempt_budget(deadline_.remaining(), has_next_route_);
            if (!budget) {
                if (has_next_route_) return std::nullopt;
                const std::string error = last_error_or_deadline_message(last_error_);
                json::Value details = base_details(error);
                manual_diagnostics::emit_manual_diagnostic_event(kRequestErrorEvent,
                                                                 "Native API request deadline exhausted", details, true);
                return Result<RouteAttemptReply>(fail("native-request-send: " + error));
            }
            ++attempts_;
            attempt_start_ = deadline_.clock().steady_now();
            attempt_timeout_ = *budget;
            auto ended = run_attempt();
            if (!ended) continue;  // the next attempt of this entry
            if (auto* next = std::get_if<Next>(&*ended)) {
                if (*next == Next::Switch) return std::nullopt;
                continue;
            }
            return std::move(std::get<Result<RouteAttemptReply>>(*ended));
        }
        return std::nullopt;
    }

    using AttemptEnd = std::variant<Next, Result<RouteAttemptReply>>;

    // One attempt: the request's end, a move to the next entry, or (none) the
    // next attempt of this entry after the backoff.
    std::optional<AttemptEnd> run_attempt() {
        auto response = send();
        if (!response) {
            return after_failure(std::move(response).failure(), "Native API request send failed", "native-request-send: ");
        }

        const long status = response->status();
        if (is_retryable_status(status)) {
            const auto backoff = next_retry_backoff(deadline_.clock());
            switch (decide(true, backoff)) {
                case RouteAttemptAction::RetrySameRoute: {
                    last_error_ = "retryable http status " + std::to_string(status);
                    { http::Response dropped = std::move(*response); }  // released before the pause
                    (void)retry_backoff_delay(deadline_, backoff);
                    return std::nullopt;
                }
                case RouteAttemptAction::SwitchRoute:
                    last_error_ = "retryable http status " + std::to_string(status);
                    return AttemptEnd(Next::Switch);
                case RouteAttemptAction::Complete: break;
            }
        }

        const bool unauthorized = is_unauthorized_status(status);
        // An unauthorized answer from elsewhere says nothing about the session.
        if (unauthorized && request_.context.service_origin) {
            if (!services_.pool || !services_.session) {
                return AttemptEnd(Result<RouteAttemptReply>(fail("the session state is not available")));
            }
            auto cleared = clear_unauthorized_session(*services_.pool, deadline_, services_.session,
                                                      request_.context.session_epoch);
            if (!cleared) return AttemptEnd(Result<RouteAttemptReply>(std::move(cleared).failure()));
        }
        const std::string content_type = reply_content_type(*response);

        auto body = read_body(std::move(*response), unauthorized);
        if (auto* failed = std::get_if<AttemptFailure>(&body)) {
            return after_failure(std::move(*failed), "Native API response body read failed", "native-request-read: ");
        }
        if (auto* final_failure = std::get_if<Error>(&body)) {
            return AttemptEnd(Result<RouteAttemptReply>(std::move(*final_failure)));
        }
        RouteAttemptReply reply;
        reply.status = status;
        reply.content_type = content_type;
        reply.text = std::move(std::get<std::string>(body));
        reply.attempts = attempts_;
        reply.last_error = last_error_;
        return AttemptEnd(Result<RouteAttemptReply>(std::move(reply)));
    }

    // The method, the client, the request and its sending, up to the reply
    // head; failures redacted, with whether another try is worth it.
    Result<http::Response, AttemptFailure> send() {
        if (!is_http_method_token(request_.method)) return AttemptFailure{"invalid HTTP method", false};
        auto client = route_client();
        if (!client) return AttemptFailure{redact_urls_in_text(client.error()), false};
        auto built = build_service_request(request_.method, request_.target_url, request_.context.headers,
                                           request_.context.params);
        if (!built) {
            return AttemptFailure{redact_urls_in_text(classify_request_build_failure(built.failure()).message), false};
        }
        built->timeout = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(attempt_timeout_));
        auto response = (*client)->send(*built);
        if (!response) {
            auto classified = classify_request_failure(response.failure());
            return AttemptFailure{redact_urls_in_text(classified.message),
                                  classified.failure_class == RequestFailureClass::Transient};
        }
        return std::move(*response);
    }

    Result<std::shared_ptr<http::Client>> route_client() {
        if (!services_.clients) return services_.clients.failure();
        ServiceHttpClients& clients = **services_.clients;
        if (entry_.route == RequestRouteDecision::AllowProxy) {
            return proxy_route_client(clients.proxy_clients, local_proxy_url());
        }
        if (!clients.api) return fail("the direct service HTTP client is not available");
        return clients.api;
    }

    // The body within the attempt's time and the deadline: its text; the
    // request's end (Error) for a body too large or not text; or a failed read.
    std::variant<std::string, Error, AttemptFailure> read_body(http::Response response, bool unauthorized) {
        const auto since_start = std::max(nanoseconds(0), deadline_.clock().steady_now() - attempt_start_);
        const auto body_time = std::min(deadline_.remaining(), std::max(nanoseconds(0), attempt_timeout_ - since_start));
        if (body_time == nanoseconds(0)) return AttemptFailure{std::string(kBodyDeadlineText), !unauthorized};
        auto text = http::read_response_text_limited(std::move(response), kResponseBodyLimit,
                                                     http::Clock::now() + body_time);
        if (text) return std::move(text).value();
        const auto& failure = text.failure();
        switch (failure.kind) {
            case http::BodyReadError::Kind::TooLarge: return fail("api.responseTooLarge");
            case http::BodyReadError::Kind::NotUtf8: return fail("api.invalidResponse");
            case http::BodyReadError::Kind::Deadline:
                return AttemptFailure{std::string(kBodyDeadlineText), !unauthorized};
            case http::BodyReadError::Kind::Transport: break;
        }
        auto classified = classify_request_failure(failure.transport);
        return AttemptFailure{redact_urls_in_text(classified.message),
                              !unauthorized && classified.failure_class != RequestFailureClass::Build};
    }

    std::optional<AttemptEnd> after_failure(AttemptFailure failure, std::string_view event_message,
                                            std::string_view tag) {
        last_error_ = failure.message;
        const auto backoff = next_retry_backoff(deadline_.clock());
        switch (decide(failure.retryable, backoff)) {
            case RouteAttemptAction::RetrySameRoute: (void)retry_backoff_delay(deadline_, backoff); return std::nullopt;
            case RouteAttemptAction::SwitchRoute: return AttemptEnd(Next::Switch);
            case RouteAttemptAction::Complete: break;
        }
        json::Value details = base_details(failure.message);
        details["action"] = std::string(route_decision_name(entry_.route));
        manual_diagnostics::emit_manual_diagnostic_event(kRequestErrorEvent, std::string(event_message), details, true);
        return AttemptEnd(Result<RouteAttemptReply>(fail(std::string(tag) + failure.message)));
    }

    RouteAttemptAction decide(bool retryable, milliseconds backoff) const {
        return decide_route_attempt(
            {retryable, route_attempt_, entry_.attempts, has_next_route_, deadline_.remaining(), backoff});
    }

    json::Value base_details(const std::string& error) const {
        return json::Value{{"url", request_.log_url},
                           {"error", error},
                           {"attempt", attempts_},
                           {"intent", std::string(json::enum_name(request_.intent))}};
    }

    const RouteAttemptRequest& request_;
    const RequestDeadline& deadline_;
    RouteAttemptServices& services_;
    RoutePlanEntry entry_;
    bool has_next_route_ = false;
    std::uint64_t route_attempt_ = 0;
    std::uint64_t attempts_ = 0;
    std::optional<std::string> last_error_;
    std::chrono::steady_clock::time_point attempt_start_{};
    nanoseconds attempt_timeout_{0};
};

}  // namespace

std::string local_proxy_url() { return "http://127.0.0.1:" + std::to_string(runtime_state::kKernelHttpPort); }

std::optional<nanoseconds> route_attempt_budget(nanoseconds remaining, bool has_next_route) {
    remaining = std::max(remaining, nanoseconds(0));
    if (remaining < kSmallestAttemptBudget) return std::nullopt;
    nanoseconds budget = remaining;
    if (has_next_route) {
        if (remaining < kFallbackReserve) return std::nullopt;
        budget = remaining - kFallbackReserve;
    }
    if (budget < kSmallestAttemptBudget) return std::nullopt;
    return std::min<nanoseconds>(budget, kLargestAttemptTimeout);
}

RouteAttemptAction decide_route_attempt(const RouteAttemptDecisionInput& input) {
    const auto remaining = std::max(input.remaining, nanoseconds(0));
    if (!input.retryable) return RouteAttemptAction::Complete;
    if (input.route_attempt >= input.entry_attempts) {
        if (input.has_next_route && remaining >= kSmallestAttemptBudget) return RouteAttemptAction::SwitchRoute;
        return RouteAttemptAction::Complete;
    }
    const nanoseconds reserve = input.has_next_route ? nanoseconds(kFallbackReserve) : nanoseconds(0);
    if (remaining >= reserve + input.backoff + kSmallestAttemptBudget) return RouteAttemptAction::RetrySameRoute;
    if (input.has_next_route && remaining >= kSmallestAttemptBudget) return RouteAttemptAction::SwitchRoute;
    return RouteAttemptAction::Complete;
}

Result<std::shared_ptr<http::Client>> proxy_route_client(ProxyClientPool& pool, std::string_view proxy_url) {
    auto entry = pool.lock();
    if (!entry) return fail("failed to lock proxy HTTP client pool");
    if (**entry && (**entry)->proxy_url == proxy_url) return (**entry)->client;
    auto proxy = proxy_setting_of(proxy_url);
    if (!proxy) return std::move(proxy).failure();
    http::ClientOptions options = api_client_options();
    options.proxy = std::move(*proxy);
    options.max_idle_connections = 8;
    auto client = http::Client::create(std::move(options));
    if (!client) return std::move(client).failure();
    **entry = ProxyClientEntry{std::string(proxy_url), *client};
    return std::move(*client);
}

std::string reply_content_type(const http::Response& response) {
    auto value = response.header("content-type");
    if (!value) return {};
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
    }
    return *value;
}

Result<RouteAttemptReply> run_route_attempts(const RouteAttemptRequest& request, const RequestDeadline& deadline,
                                             RouteAttemptServices& services) {
    return RouteAttemptRun(request, deadline, services).run();
}

}  // namespace pyrrox::api_request
