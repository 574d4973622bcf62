#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/session_store.h"
#include "session_fixture.h"
#include "vocabulary/utf16.h"

namespace pyrrox::session_store {
namespace {

using testing::SessionFixture;
using testing::fields_of;

AuthSession session_of(AuthFrom from, std::string key, std::string token, std::string data,
                       std::optional<std::string> device, std::string updated) {
    AuthSession s;
    s.auth_from = from;
    s.auth_from_key = std::move(key);
    s.auth_token = std::move(token);
    s.auth_data = std::move(data);
    s.device_token = std::move(device);
    s.updated_at = std::move(updated);
    return s;
}

constexpr const char* kNow = "2026-01-02T03:04:05+00:00";     // the fixture's clock
constexpr const char* kStamp = "2025-12-31T23:59:59.5+00:00";  // what a stored record says

TEST(StoredSession, WrittenCompactInKeyOrderWithNullForNoDeviceToken) {
    auto with = session_of(AuthFrom::Account, "dev-1", "tok", "Bearer x", "dt", kStamp);
    EXPECT_EQ(with.serialize(),
              R"({"authFrom":"account","authFromKey":"dev-1","authToken":"tok","authData":"Bearer x",)"
              R"("deviceToken":"dt","updatedAt":"2025-12-31T23:59:59.5+00:00"})");
    auto without = session_of(AuthFrom::Device, "dev-1", "tok", "auth", std::nullopt, kNow);
    EXPECT_EQ(without.serialize(),
              R"({"authFrom":"device","authFromKey":"dev-1","authToken":"tok","authData":"auth",)"
              R"("deviceToken":null,"updatedAt":"2026-01-02T03:04:05+00:00"})");
}

// Each stored text read by itself and as the "native-session-v1" entry by a
// load on a fresh state: both give the same session or the same failure, and
// the entry stays as it was.
TEST(StoredSession, EachLayoutReadsAlikeAloneAndThroughALoad) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<AuthSession> session;
        std::string failure;
    };
    const std::string legacy4 = R"({"authFrom":"device","authFromKey":"dev-1","authToken":"tok","authData":"auth"})";
    const std::vector<Case> cases{
        {"current layout",
         R"({"authFrom":"account","authFromKey":"dev-1","authToken":"tok","authData":"Bearer x","deviceToken":"dt","updatedAt":"2025-12-31T23:59:59.5+00:00"})",
         session_of(AuthFrom::Account, "dev-1", "tok", "Bearer x", "dt", kStamp), ""},
        {"current layout, white space around, unknown keys ignored, no device token",
         " \n{ \"x\": [1, {\"y\": null}], \"authFrom\" : \"device\", \"authFromKey\":\"k\", \"authToken\":\"t\", "
         "\"authData\":\"d\", \"updatedAt\":\"u\" }\r\n\t",
         session_of(AuthFrom::Device, "k", "t", "d", std::nullopt, "u"), ""},
        {"current layout, device token null",
         R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":"d","deviceToken":null,"updatedAt":"u"})",
         session_of(AuthFrom::Device, "k", "t", "d", std::nullopt, "u"), ""},
        {"current layout keeps a blank token",
         R"({"authFrom":"device","authFromKey":"k","authToken":"   ","authData":"d","deviceToken":null,"updatedAt":"u"})",
         session_of(AuthFrom::Device, "k", "   ", "d", std::nullopt, "u"), ""},
        {"legacy four keys: no device token, made now", legacy4,
         session_of(AuthFrom::Device, "dev-1", "tok", "auth", std::nullopt, kNow), ""},
        {"legacy values kept untrimmed",
         R"({"authFrom":"account","authFromKey":" k ","authToken":" t","authData":"d "})",
         session_of(AuthFrom::Account, " k ", " t", "d ", std::nullopt, kNow), ""},
        {"no updatedAt reads as legacy, its device token dropped",
         R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":"d","deviceToken":"dt"})",
         session_of(AuthFrom::Device, "k", "t", "d", std::nullopt, kNow), ""},
        {"a numeric device token reads as legacy",
         R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":"d","deviceToken":7,"updatedAt":"u"})",
         session_of(AuthFrom::Device, "k", "t", "d", std::nullopt, kNow), ""},
        {"legacy blank token", R"({"authFrom":"device","authFromKey":"k","authToken":" \t ","authData":"d"})",
         std::nullopt, "legacy auth state is incomplete"},
        {"legacy without authFrom", R"({"authFromKey":"k","authToken":"t","authData":"d"})", std::nullopt,
         "legacy auth state is incomplete"},
        {"legacy null key", R"({"authFrom":"account","authFromKey":null,"authToken":"t","authData":"d"})",
         std::nullopt, "legacy auth state is incomplete"},
        {"authFrom none", R"({"authFrom":"none","authFromKey":"k","authToken":"t","authData":"d"})", std::nullopt,
         "unknown variant `none`, expected `device` or `account` at line 1 column 18"},
        {"repeated key",
         R"({"authFrom":"device","authFromKey":"k","authFrom":"device","authToken":"t","authData":"d","updatedAt":"u"})",
         std::nullopt, "duplicate field `authFrom` at line 1 column 49"},
        {"text after the object", legacy4 + " x", std::nullopt, "trailing characters at line 1 column 81"},
        {"not an object", "[]", std::nullopt, "invalid length 0, expected struct LegacyAuthSession with 4 elements at line 1 column 2"},
        {"empty", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        auto parsed = parse_stored_session(c.text, f.time);
        ASSERT_TRUE(write_credential_entry(kServiceName, kSessionEntry, c.text));
        SessionState state;
        auto loaded = load_native_session(state, f.deps);
        if (c.session) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.session);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->session, c.session);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.failure);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.failure);
            EXPECT_FALSE(fields_of(state).loaded);
        }
        EXPECT_EQ(read_credential_entry(kServiceName, kSessionEntry).value(), c.text);
    }
}

// Any program of the user can write the blob: one that does not decode as
// UTF-16 reads with replacement characters and fails as text, left as it is.
TEST(StoredSession, BlobsThatDoNotDecodeFailWithTheReadersText) {
    const std::string record = R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":"d"})";
    const std::string bytes = utf16::to_utf16le_bytes(record, false);
    struct Case {
        const char* name;
        std::string blob;
        std::string failure;
    };
    const Case cases[] = {
        {"odd length", bytes + "x", "trailing characters at line 1 column 71"},
        {"lone surrogate for the closing brace", bytes.substr(0, bytes.size() - 2) + std::string("\x00\xd8", 2),
         "expected `,` or `}` at line 1 column 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        platform::Credential credential;
        credential.target_name = credential_target(kServiceName, kSessionEntry);
        credential.user_name = std::string(kSessionEntry);
        credential.credential_blob = c.blob;
        ASSERT_TRUE(platform::cred_write(credential));
        SessionState state;
        auto loaded = load_native_session(state, f.deps);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.failure);
        EXPECT_EQ(platform::cred_read(credential.target_name, platform::kCredTypeGeneric)->credential_blob, c.blob);
    }
}

TEST(StoredSession, NoFailureTextCarriesASecret) {
    SessionFixture f;
    const char* texts[] = {
        R"({"authFrom":"device","authFromKey":"k","authToken":918273645,"authData":"d"})",
        R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":true})",
        R"({"authFrom":"device","authFromKey":"k","authToken":"t","authData":918273645.5})",
    };
    const char* expected[] = {
        "invalid type: integer, expected a string at line 1 column 60",
        "invalid type: boolean, expected a string at line 1 column 70",
        "invalid type: floating point, expected a string at line 1 column 77",
    };
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto parsed = parse_stored_session(texts[i], f.time);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), expected[i]);
    }
}

TEST(ApplySessionCredentials, AddsTheSessionsHeadersAndToken) {
    json::Value params = {{"token", "caller's"}, {"page", 2}};
    RequestHeaders headers{{"devicetoken", "earlier"}, {"lang", "en"}};
    apply_session_credentials(params, headers, std::nullopt);
    EXPECT_EQ(params, (json::Value{{"token", "caller's"}, {"page", 2}}));
    EXPECT_EQ(headers.size(), 2u);

    auto blank_device = session_of(AuthFrom::Device, "k", "tok", "Bearer a", " \t", kNow);
    apply_session_credentials(params, headers, blank_device);
    EXPECT_EQ(params, (json::Value{{"token", "tok"}, {"page", 2}}));
    EXPECT_EQ(headers, (RequestHeaders{{"Authorization", "Bearer a"}, {"devicetoken", "earlier"}, {"lang", "en"}}));

    auto with_device = session_of(AuthFrom::Device, "k", "tok2", "Bearer b", " dt ", kNow);
    apply_session_credentials(params, headers, with_device);
    EXPECT_EQ(params["token"], "tok2");
    EXPECT_EQ(headers, (RequestHeaders{{"Authorization", "Bearer b"}, {"devicetoken", " dt "}, {"lang", "en"}}));
}

}  // namespace
}  // namespace pyrrox::session_store
