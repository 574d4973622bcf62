// What the account service answers inside its envelope, and how the session
// commands read it: the session a sign-in, sign-up or device login issues
// (`AuthPayload`), the device token the client-information sync hands back
// (`DeviceTokenPayload`), and the messages of a refusal or a failed call.
//
// The decoders record a payload that cannot be read as "data-decode-error"
// in the session operation log and fail with "api.invalidResponse": the
// service's texts never reach the log, and what the front end gets is a key
// it translates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "services/account/session_trace/session_operation_log.h"
#include "vocabulary/result.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kApiNetworkError = "api.networkError";
inline constexpr std::string_view kApiInvalidResponse = "api.invalidResponse";
inline constexpr std::string_view kApiResponseTooLarge = "api.responseTooLarge";
inline constexpr std::string_view kUnknownApiError = "Unknown API error.";

// How an account service call failed. `Unauthorized`: the service refused the
// caller (and the session the caller started from has been cleared, when it
// still was the current one). `Failed`: anything else; the message is one of
// the "api." keys, the service's own message, or a local failure text. The
// session commands hand either message to the front end as it is.
struct AccountServiceError {
    enum class Kind { Unauthorized, Failed };
    Kind kind = Kind::Failed;
    std::string message;

    bool operator==(const AccountServiceError&) const = default;
};

template <class T>
using AccountResult = Result<T, AccountServiceError>;

inline AccountServiceError account_failed(std::string_view message) {
    return {AccountServiceError::Kind::Failed, std::string(message)};
}
inline AccountServiceError account_unauthorized(std::string message) {
    return {AccountServiceError::Kind::Unauthorized, std::move(message)};
}

// The session the service issued: {"token", "auth_data"} (members in any
// order, others ignored; a member missing, or given twice in a text, fails),
// or the array [token, auth_data] of exactly two texts.
struct AuthPayload : json::RecordForms<AuthPayload> {
    std::string token;
    std::string auth_data;

    bool operator==(const AuthPayload&) const = default;
    static const json::RecordSchema<AuthPayload>& schema();
};

// The device token of the client-information sync: {"deviceToken": text or
// null} (missing means none; others ignored; given twice in a text fails), or
// an array of exactly that one element.
struct DeviceTokenPayload : json::RecordForms<DeviceTokenPayload> {
    std::optional<std::string> device_token;

    bool operator==(const DeviceTokenPayload&) const = default;
    static const json::RecordSchema<DeviceTokenPayload>& schema();
};

// Where a step of an account service call goes: the session operation log
// unless a test listens in.
using SessionStepRecorder = std::function<void(std::string_view operation, std::string_view detail)>;

// Where an envelope's `data` came from: for the record of a payload that
// cannot be read.
struct AccountDataContext {
    std::string_view operation;
    std::string_view path;
    long status = 0;
    std::int64_t code = 0;
    SessionStepRecorder record = session_trace::record_session_operation;
};

// "null", "scalar" (a boolean, number or text), "array" or "object".
std::string_view json_kind_word(const json::Value& value);

// The payload, or "data-decode-error url=<path> status=<status> code=<code>
// dataType=<kind> error=<reader's text>" recorded and `Failed`
// "api.invalidResponse".
AccountResult<AuthPayload> decode_auth_payload_data(const json::Value& data, const AccountDataContext& context);
AccountResult<DeviceTokenPayload> decode_device_token_data(const json::Value& data, const AccountDataContext& context);

// The service's `msg` trimmed of white space when it is a text that is not
// blank, else "Unknown API error.".
std::string api_error_message(const json::Value& body);

// The refusal's message when the caller is not authorised: the status 401 or
// 403, or a body that is an object whose `code` is the integer 401 or 403.
// Nothing otherwise.
std::optional<std::string> unauthorized_api_message(long status, const std::optional<json::Value>& body);

// The envelope's `code` when the body is an object with members whose `code`
// is an integer in the signed 64-bit range; nothing for anything else (an
// empty object, a missing code, 200.0, "200", an integer above 2^63 - 1).
std::optional<std::int64_t> envelope_code(const json::Value& body);

}  // namespace pyrrox::account_session
