// What a route attempt makes of a failure and of an unauthorized answer: the
// client's failure as one message and a class that says whether another try
// is worth it, the short jittered pause before a retry of the same route, and
// the sign-out of the session the request was prepared with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/worker_pool.h"
#include "services/account/api_request/request_deadline.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/account/session_store/session_state.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

enum class RequestFailureClass {
    Build = 0,      // the request could not be built: never tried again
    Transient = 1,  // a time-out, a failed connection set-up, or a network or TLS problem by its text
    Other = 2,
};

struct ClassifiedRequestFailure {
    std::string message;
    RequestFailureClass failure_class = RequestFailureClass::Other;

    bool operator==(const ClassifiedRequestFailure&) const = default;
};

// The message is the failure's text and each underlying cause's, joined with
// ": ". A time-out, or a failure to set up the connection (TCP, name lookup,
// TLS, or the proxy's tunnel), is Transient; so is a message that contains,
// compared in lower case, "connection reset", "dns", "lookup", "resolve",
// "certificate", "tls", "ssl", "handshake" or "os error 10054" (anywhere,
// also inside a longer word); everything else is Other.
ClassifiedRequestFailure classify_request_failure(const http::HttpError& failure);

// A request that could not be built (build_service_request's failure): its
// text, class Build.
ClassifiedRequestFailure classify_request_build_failure(const Error& failure);

// 75 ms + ((n XOR c) mod 51) ms: n the nanoseconds within the wall clock's
// second, c a counter value.
std::chrono::milliseconds retry_backoff_for(std::uint64_t nanos_in_second, std::uint64_t counter);

// The process's backoff counter: every backoff computed by any request takes
// one value (wrapping at 2^64), so requests failing at the same moment draw
// different pauses.
std::atomic<std::uint64_t>& retry_backoff_counter();

// The pause before the next try of the same route: n from `clock`'s wall time
// (0 before 1970), c the counter's value before its increment.
std::chrono::milliseconds next_retry_backoff(const Clock& clock = system_clock(),
                                             std::atomic<std::uint64_t>& counter = retry_backoff_counter());

// Waits `backoff` on the request's sleeper and succeeds, unless that would
// reach the deadline: then waits until the deadline and fails with
// "native-request-deadline: retry backoff exceeded 12000ms total deadline".
Result<void> retry_backoff_delay(const RequestDeadline& deadline, std::chrono::nanoseconds backoff);

// The clean-up task: the deadline check ("native-request-deadline:
// unauthorized session cleanup exceeded 12000ms total deadline"), then the
// clear by expected epoch (session_store::delete_session_credentials): true
// when this call signed the session out, false when the epoch had moved on or
// a cache clear drains session work, or its failure.
Result<bool> run_session_cleanup_task(const RequestDeadline& deadline, session_store::SessionState& session,
                                      std::uint64_t expected_epoch);

// After an unauthorized answer: the clean-up task on `pool`, awaited until
// the deadline (the deadline text above; an end without a value
// "native-request-preflight: unauthorized session cleanup task failed: ...";
// a task given up runs on and its result is dropped).
Result<bool> clear_unauthorized_session(WorkerPool& pool, const RequestDeadline& deadline,
                                        std::shared_ptr<session_store::SessionState> session,
                                        std::uint64_t expected_epoch);

}  // namespace pyrrox::api_request
