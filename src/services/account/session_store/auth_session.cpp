/*
 * Turns stored session text into an `AuthSession` through two JSON schemas, one for each layout.
 * `parse_stored_session` tries the current schema first, then the legacy one, and converts a
 * complete legacy record field by field. Both schemas pass the token and authorization values
 * through `SecretText`, which keeps a value of the wrong kind out of the failure text.
 */
#include "services/account/session_store/auth_session.h"

#include "foundation/timestamp.h"
#include "vocabulary/text.h"

namespace pyrrox::session_store {
namespace {

namespace kind = json::kind;
using json::ReadFailure;

// A text whose value is a secret. A value of another kind fails as a text would,
// but the failure names only the kind found ("invalid type: integer, expected a
// string"), never the value, so no failure text carries a token.
struct SecretText {
    using type = std::string;

    // Cuts at the first space and backquote, where the value starts: "invalid type: integer `42`,
    // expected a string" becomes "invalid type: integer, expected a string". A message without
    // that mark is returned unchanged.
    static ReadFailure without_value(ReadFailure failure) {
        auto quoted = failure.message.find(" `");
        if (quoted != std::string::npos) failure.message = failure.message.substr(0, quoted) + ", expected a string";
        return failure;
    }
    static json::Read<type> from_value(const json::Value& v) {
        auto text = kind::Text::from_value(v);
        if (!text) return without_value(std::move(text).failure());
        return text;
    }
    static json::Read<type> read(json::TextReader& r) {
        auto c = r.parse_whitespace();
        // Another kind of value is caught before `Text::read` can report it. When no character was
        // obtained, `Text::read` meets the same input and gives the failure itself.
        if (c && *c != '"') return without_value(r.peek_invalid_type(kind::Text::expecting));
        return kind::Text::read(r);
    }
    static void write(json::Writer& w, const type& v) { kind::Text::write(w, v); }
    static json::Read<json::Value> to_value(const type& v) { return kind::Text::to_value(v); }
};

// Blank counts as missing: nullopt, "" and "  " all give false.
bool usable(const std::optional<std::string>& value) { return value && !text::trim(*value).empty(); }

}  // namespace

const json::RecordSchema<AuthSession>& AuthSession::schema() {
    using S = AuthSession;
    using json::field;
    constexpr auto R = json::Absence::Required;
    // Built on the first call and never freed, so the reference stays valid even while other
    // statics are destroyed at exit.
    static const auto& s = *new json::RecordSchema<S>("AuthSession", {
        field<&S::auth_from, kind::Enum<AuthFrom>>("authFrom", R),
        field<&S::auth_from_key, kind::Text>("authFromKey", R),
        field<&S::auth_token, SecretText>("authToken", R),
        field<&S::auth_data, SecretText>("authData", R),
        field<&S::device_token, kind::Optional<SecretText>>("deviceToken", json::Absence::Absent),
        field<&S::updated_at, kind::Text>("updatedAt", R),
    });
    return s;
}

const json::RecordSchema<LegacyAuthSession>& LegacyAuthSession::schema() {
    using S = LegacyAuthSession;
    using json::field;
    // With no key required, an incomplete record still reads, and `parse_stored_session` has to
    // check completeness.
    constexpr auto A = json::Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>("LegacyAuthSession", {
        field<&S::auth_from, kind::Optional<kind::Enum<AuthFrom>>>("authFrom", A),
        field<&S::auth_from_key, kind::OptText>("authFromKey", A),
        field<&S::auth_token, kind::Optional<SecretText>>("authToken", A),
        field<&S::auth_data, kind::Optional<SecretText>>("authData", A),
    });
    return s;
}

Result<AuthSession> parse_stored_session(std::string_view text, const Clock& clock) {
    // `updatedAt` is required here, so a record holding just the four legacy keys fails this
    // attempt and goes on to the legacy one.
    if (auto current = AuthSession::deserialize(text)) return current;
    auto legacy = LegacyAuthSession::deserialize(text);
    if (!legacy) return legacy.failure();
    // These checks also guard the dereferences below. Trimming serves the test alone; the values
    // are kept as stored.
    if (!legacy->auth_from || !usable(legacy->auth_from_key) || !usable(legacy->auth_token) ||
        !usable(legacy->auth_data)) {
        return fail("legacy auth state is incomplete");
    }
    AuthSession session;
    session.auth_from = *legacy->auth_from;
    session.auth_from_key = *legacy->auth_from_key;
    session.auth_token = *legacy->auth_token;
    session.auth_data = *legacy->auth_data;
    // The legacy layout holds no time, so parsing the same text twice can give two different
    // `updated_at` values.
    session.updated_at = timestamp::format_record_time(clock.wall_now());
    return session;
}

}  // namespace pyrrox::session_store
