#include "services/account/api_request/request_failures.h"

#include <array>
#include <string_view>

#include "services/account/api_request/request_stages.h"
#include "services/account/session_store/session_commands.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

constexpr std::array<std::string_view, 9> kTransientKeywords{
    "connection reset", "dns", "lookup", "resolve", "certificate", "tls", "ssl", "handshake", "os error 10054"};

constexpr std::string_view kRetryBackoffName = "retry backoff";

// A failure in setting up the connection: the TCP connect, the name lookup,
// the TLS handshake, or the proxy's refusal of the tunnel.
bool failed_connecting(const http::HttpError& failure) {
    using Kind = http::HttpError::Kind;
    return failure.kind == Kind::Connect || failure.kind == Kind::Dns || failure.kind == Kind::Tls ||
           failure.proxy_status.has_value();
}

}  // namespace

ClassifiedRequestFailure classify_request_failure(const http::HttpError& failure) {
    ClassifiedRequestFailure classified;
    classified.message = failure.message;
    for (const auto& cause : failure.causes) {
        classified.message += ": ";
        classified.message += cause;
    }
    if (failure.is_timeout() || failed_connecting(failure)) {
        classified.failure_class = RequestFailureClass::Transient;
        return classified;
    }
    const std::string lowered = text::ascii_lower(classified.message);
    for (auto keyword : kTransientKeywords) {
        if (lowered.find(keyword) != std::string::npos) {
            classified.failure_class = RequestFailureClass::Transient;
            return classified;
        }
    }
    classified.failure_class = RequestFailureClass::Other;
    return classified;
}

ClassifiedRequestFailure classify_request_build_failure(const Error& failure) {
    return {failure.message, RequestFailureClass::Build};
}

std::chrono::milliseconds retry_backoff_for(std::uint64_t nanos_in_second, std::uint64_t counter) {
    return std::chrono::milliseconds(75 + static_cast<std::int64_t>((nanos_in_second ^ counter) % 51));
}

std::atomic<std::uint64_t>& retry_backoff_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::chrono::milliseconds next_retry_backoff(const Clock& clock, std::atomic<std::uint64_t>& counter) {
    const auto since_epoch = clock.wall_now().time_since_epoch();
    std::uint64_t nanos = 0;
    if (since_epoch.count() >= 0) {
        const auto whole = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
        nanos = static_cast<std::uint64_t>(whole.count() % 1'000'000'000);
    }
    // Unsigned arithmetic wraps: after 2^64 - 1 comes 0.
    const std::uint64_t drawn = counter.fetch_add(1, std::memory_order_relaxed);
    return retry_backoff_for(nanos, drawn);
}

Result<void> retry_backoff_delay(const RequestDeadline& deadline, std::chrono::nanoseconds backoff) {
    const auto left = deadline.remaining();
    // A wake-up at or past the deadline (an overflowing one included) waits
    // for the deadline only.
    if (backoff >= left) {
        deadline.sleeper().sleep_for(left);
        return fail(request_deadline_text(kRetryBackoffName));
    }
    deadline.sleeper().sleep_for(backoff);
    return success();
}

Result<bool> run_session_cleanup_task(const RequestDeadline& deadline, session_store::SessionState& session,
                                      std::uint64_t expected_epoch) {
    if (auto left = deadline.check(kUnauthorizedCleanupStage); !left) return std::move(left).failure();
    return session_store::delete_session_credentials(session, expected_epoch, deadline.clock());
}

Result<bool> clear_unauthorized_session(WorkerPool& pool, const RequestDeadline& deadline,
                                        std::shared_ptr<session_store::SessionState> session,
                                        std::uint64_t expected_epoch) {
    auto task = start_stage_task<bool>(pool, deadline, kUnauthorizedCleanupStage,
                                       [deadline, session = std::move(session), expected_epoch] {
                                           return run_session_cleanup_task(deadline, *session, expected_epoch);
                                       });
    if (!task) return std::move(task).failure();
    return stage_result(task->await_until_deadline(deadline), kUnauthorizedCleanupStage);
}

}  // namespace pyrrox::api_request
