// The one way the session commands (sign-in, sign-up, device login) talk to
// the account service: one HTTPS request on the session client of the
// service's clients, a body read up to 2 MiB, the envelope {code, msg, data}
// decoded, `data` read by the caller's decoder, and every step recorded in
// the session operation log (which keeps none of the URL, the service's
// message or a credential).
//
// Every failure becomes a short text the front end translates:
// "api.networkError" (a time-out, a connection that could not be set up,
// including its name lookup and TLS handshake, or a failure while sending),
// "api.invalidResponse" (any other transport failure, a body that is not
// UTF-8, not JSON or not an envelope, a payload that cannot be read),
// "api.responseTooLarge", the service's own message (or "Unknown API
// error."), or a local text ("invalid HTTP method", "invalid HTTP header
// name", "failed to parse header value", the clients' creation failure).
//
// A refusal (HTTP status 401 or 403, or envelope code 401 or 403) is
// `Unauthorized`; it also clears the stored session, but only when the
// session operation epoch is still the one the caller started from, so a
// late refusal never signs out a session made since. The HTTP status decides
// nothing else: code 200 succeeds under any status, another code fails under
// any. The clients follow no redirect, so a form body (a password) never goes
// to another host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/account/account_session/account_payloads.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/api_request/service_http_clients.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_trace/session_operation_log.h"

namespace pyrrox::account_session {

inline constexpr std::uint64_t kAccountBodyLimit = 2'097'152;
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

struct AccountServiceRequest {
    std::string operation;  // the session operation the steps are recorded under
    std::string method;     // any method token; the session commands send "POST"
    std::string path;       // a service path, or an absolute "http://" or "https://" URL
    api_request::RequestHeaders headers;  // in practice the default request headers (with "lang")
    api_request::RequestParams params;    // a null value is not sent
    std::uint64_t expected_epoch = 0;     // the session operation epoch the caller started from
    session_store::SessionState* session_state = nullptr;  // never null
};

// What the request reaches besides its arguments.
struct AccountServiceDeps {
    // Asked once the request has been recorded; the session client is used.
    std::function<Result<api_request::ServiceHttpClients*>()> clients = [] {
        return api_request::service_http_clients();
    };
    SessionStepRecorder record = session_trace::record_session_operation;
    const Clock* clock = &system_clock();  // dates the sign-out marker of a clear
};

// A request about to be sent: the URL as the URL parser writes it (a text
// that does not parse is kept as the send's failure) and the method.
struct AccountRequestDraft {
    http::Request request;
    std::optional<std::string> url_failure;
};
AccountRequestDraft new_account_request(std::string_view method, std::string_view url);

// What a transport failure counts as: "api.networkError" for a time-out, a
// failed connection set-up (TCP, name lookup, TLS) or a failure while sending;
// "api.invalidResponse" for any other.
struct AccountTransportFailure {
    std::string_view error_key;
    bool is_timeout = false;
    bool is_connect = false;
};
AccountTransportFailure classify_account_transport_failure(const http::HttpError& failure);

// Hands the `data` of a code-200 envelope (null when missing) to the caller.
using AccountDataSink = std::function<AccountResult<void>(const json::Value& data, const AccountDataContext&)>;

// The request's steps, with the payload left to `take_data`; what
// `request_account_service` runs.
AccountResult<void> run_account_service_request(const AccountServiceRequest& request, const AccountDataSink& take_data,
                                                const AccountServiceDeps& deps = {});

// One request to the account service, its `data` read by `decode`
// (decode_auth_payload_data, decode_device_token_data).
template <class Payload>
AccountResult<Payload> request_account_service(
    const AccountServiceRequest& request,
    AccountResult<Payload> (*decode)(const json::Value& data, const AccountDataContext& context),
    const AccountServiceDeps& deps = {}) {
    std::optional<Payload> payload;
    auto done = run_account_service_request(
        request,
        [&](const json::Value& data, const AccountDataContext& context) -> AccountResult<void> {
            auto decoded = decode(data, context);
            if (!decoded) return std::move(decoded).failure();
            payload = std::move(decoded).value();
            return {};
        },
        deps);
    if (!done) return std::move(done).failure();
    return std::move(*payload);
}

}  // namespace pyrrox::account_session
