#include "services/account/account_session/account_payloads.h"

#include <limits>

#include "services/account/api_request/request_construction.h"
#include "vocabulary/text.h"

namespace pyrrox::account_session {
namespace {

template <class Payload>
AccountResult<Payload> decode_payload_data(const json::Value& data, const AccountDataContext& context) {
    auto payload = Payload::from_value(data);
    if (payload) return std::move(payload).value();
    // The reader's text ends the detail: the log keeps nothing of it.
    context.record(context.operation, "data-decode-error url=" + std::string(context.path) +
                                               " status=" + std::to_string(context.status) +
                                               " code=" + std::to_string(context.code) +
                                               " dataType=" + std::string(json_kind_word(data)) +
                                               " error=" + payload.error());
    return account_failed(kApiInvalidResponse);
}

}  // namespace

const json::RecordSchema<AuthPayload>& AuthPayload::schema() {
    using S = AuthPayload;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("AuthPayload", {
        field<&S::token, kind::Text>("token", R),
        field<&S::auth_data, kind::Text>("auth_data", R),
    });
    return s;
}

const json::RecordSchema<DeviceTokenPayload>& DeviceTokenPayload::schema() {
    using S = DeviceTokenPayload;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>("DeviceTokenPayload", {
        field<&S::device_token, kind::OptText>("deviceToken", json::Absence::Absent),
    });
    return s;
}

std::string_view json_kind_word(const json::Value& value) {
    if (value.is_null()) return "null";
    if (value.is_array()) return "array";
    if (value.is_object()) return "object";
    return "scalar";
}

AccountResult<AuthPayload> decode_auth_payload_data(const json::Value& data, const AccountDataContext& context) {
    return decode_payload_data<AuthPayload>(data, context);
}

AccountResult<DeviceTokenPayload> decode_device_token_data(const json::Value& data, const AccountDataContext& context) {
    return decode_payload_data<DeviceTokenPayload>(data, context);
}

std::string api_error_message(const json::Value& body) {
    if (body.is_object()) {
        auto msg = body.find("msg");
        if (msg != body.end() && msg->is_string()) {
            std::string_view trimmed = text::trim(msg->get_ref<const std::string&>());
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::string(kUnknownApiError);
}

std::optional<std::string> unauthorized_api_message(long status, const std::optional<json::Value>& body) {
    const bool refused = status == 401 || status == 403 || (body && api_request::is_unauthorized_body_code(*body));
    if (!refused) return std::nullopt;
    return body ? api_error_message(*body) : std::string(kUnknownApiError);
}

std::optional<std::int64_t> envelope_code(const json::Value& body) {
    if (!body.is_object() || body.empty()) return std::nullopt;
    auto code = body.find("code");
    if (code == body.end()) return std::nullopt;
    if (code->is_number_unsigned()) {
        const auto value = code->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (code->is_number_integer()) return code->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace pyrrox::account_session
