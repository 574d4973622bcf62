// The account session as the credential store keeps it: `AuthSession` in its
// compact JSON text, and the four-key layout of earlier versions
// (`LegacyAuthSession`), which is only ever read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "vocabulary/result.h"

namespace pyrrox::session_store {

// How the session was obtained. "none" is what summaries report without a
// session; it is never stored, and a stored "none" is refused.
enum class AuthFrom { Device, Account };

}  // namespace pyrrox::session_store

namespace pyrrox::json {
template <>
struct EnumInfo<session_store::AuthFrom> {
    static constexpr std::array<std::string_view, 2> names{"device", "account"};
};
}  // namespace pyrrox::json

namespace pyrrox::session_store {

// Stored as one compact object, keys in this order; `deviceToken` written as
// null when absent. Reading: the five texts are required, `deviceToken` may be
// absent or null, other keys are ignored, a repeated key is refused, and only
// white space may follow the object.
struct AuthSession : json::RecordForms<AuthSession> {
    AuthFrom auth_from = AuthFrom::Device;
    std::string auth_from_key;
    std::string auth_token;   // sent as the request parameter "token"
    std::string auth_data;    // sent as the header "Authorization"
    std::optional<std::string> device_token;
    std::string updated_at;   // RFC 3339, "+00:00"

    bool operator==(const AuthSession&) const = default;
    static const json::RecordSchema<AuthSession>& schema();
};

// The layout of earlier versions: every key may be absent or null.
struct LegacyAuthSession : json::RecordForms<LegacyAuthSession> {
    std::optional<AuthFrom> auth_from;
    std::optional<std::string> auth_from_key;
    std::optional<std::string> auth_token;
    std::optional<std::string> auth_data;

    static const json::RecordSchema<LegacyAuthSession>& schema();
};

// A stored record in either layout. When neither reads, the failure is the
// legacy attempt's reader text; a legacy record without `authFrom` or with a
// missing or blank key, token or authorization value is "legacy auth state is
// incomplete". A legacy record becomes a session without a device token,
// made now (`clock`'s wall time). No failure text quotes the token,
// authorization or device token values.
Result<AuthSession> parse_stored_session(std::string_view text, const Clock& clock = system_clock());

}  // namespace pyrrox::session_store
