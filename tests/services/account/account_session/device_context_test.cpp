// The device context of the account session: the device key (trimmed, or
// the machine's stable id for a blank one), the default request headers
// whatever the settings file holds, a session's request headers, the session
// snapshot and its summary, and the failure texts of broken states.
#include "services/account/account_session/device_context.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/registry.h"
#include "services/state/sealed_store/device_id.h"
#include "services/account/session_store/session_fixture.h"
#include "support/temp_machine.h"

namespace pyrrox::account_session {
namespace {

using Headers = api_request::RequestHeaders;
using session_store::AuthSession;
using session_store::SessionState;
using session_store::testing::account_session;
using session_store::testing::change_fields;
using session_store::testing::poison;

constexpr const char* kStableKey = "<the machine's stable device id>";

runtime_state::RuntimeView view_of_device(std::string device_id) {
    runtime_state::RuntimeView view;
    view.device_info.device_id = std::move(device_id);
    view.device_info.version = "2.4.1";
    return view;
}

void write_device_settings(const testing::TempMachine& machine, std::string_view text) {
    ASSERT_TRUE(write_file_atomically(machine.roaming_app_data() / "pyrrox-desktop" / "settings.json", text));
}

AuthSession session_with(std::string auth_data, std::optional<std::string> device_token) {
    AuthSession session = account_session("dev-1");
    session.auth_data = std::move(auth_data);
    session.device_token = std::move(device_token);
    return session;
}

TEST(DeviceContext, KeyDefaultHeadersAndSessionHeaders) {
    struct DeviceCase {
        const char* name;
        std::string device_id;
        std::optional<std::string> settings_file;  // none: no file
        nlohmann::json ui_languages;
        AuthSession session;
        std::string key;  // kStableKey: the machine's stable id
        Headers headers;  // of the session's request
    };
    const std::vector<DeviceCase> cases{
        {"a device id of spaces", " \t\xe3\x80\x80 ", std::nullopt, {"en-US"}, session_with("Bearer a", "dt"),
         kStableKey, {{"app", "win32"}, {"lang", "en-US"}, {"version", "2.4.1"}, {"Authorization", "Bearer a"},
                      {"devicetoken", "dt"}}},
        {"a device id with spaces around it", "  dev-7\xc2\xa0", std::nullopt, {"en-US"},
         session_with("Bearer a", " dt "), "dev-7",
         {{"app", "win32"}, {"lang", "en-US"}, {"version", "2.4.1"}, {"Authorization", "Bearer a"},
          {"devicetoken", " dt "}}},
        {"saved settings", "dev-7", R"({"revision":9,"settings":{"language":"DE"}})", {"fa-IR"},
         session_with("Bearer a", "dt"), "dev-7",
         {{"app", "win32"}, {"lang", "de-DE"}, {"version", "2.4.1"}, {"Authorization", "Bearer a"},
          {"devicetoken", "dt"}}},
        {"an unreadable settings file", "dev-7", "{\"revision\": [", {"fa-IR", "de-DE"},
         session_with("Bearer a", "dt"), "dev-7",
         {{"app", "win32"}, {"lang", "fa-IR"}, {"version", "2.4.1"}, {"Authorization", "Bearer a"},
          {"devicetoken", "dt"}}},
        {"no device token, a blank authData", "dev-7", std::nullopt, {"en-US"}, session_with("", std::nullopt),
         "dev-7", {{"app", "win32"}, {"lang", "en-US"}, {"version", "2.4.1"}, {"Authorization", ""}}},
        {"a device token of white space", "dev-7", std::nullopt, {"en-US"},
         session_with("Bearer a", " \t\xe3\x80\x80"), "dev-7",
         {{"app", "win32"}, {"lang", "en-US"}, {"version", "2.4.1"}, {"Authorization", "Bearer a"}}},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        machine.set("preferredUiLanguages", c.ui_languages);
        if (c.settings_file) write_device_settings(machine, *c.settings_file);
        const std::string key = c.key == kStableKey ? sealed_store::stable_device_id().value() : c.key;
        runtime_state::SharedState shared(view_of_device(c.device_id));

        auto resolved = resolve_device_key(shared);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(*resolved, key);

        auto context = read_device_context(shared);
        ASSERT_TRUE(context) << context.error();
        EXPECT_EQ(context->device_key, key);
        EXPECT_EQ(context->device, view_of_device(c.device_id).device_info);

        Headers defaults = c.headers;
        defaults.erase("Authorization");
        defaults.erase("devicetoken");
        auto loaded = load_default_request_headers(context->device);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, defaults);

        auto headers = build_session_request_headers(c.session, shared);
        ASSERT_TRUE(headers) << headers.error();
        EXPECT_EQ(*headers, c.headers);
    }
}

// A broken shared state, or a blank device id on a machine whose stable id
// cannot be read, gives its failure: never a key of another device.
TEST(DeviceContext, BrokenStatesAndAnUnreadableMachineIdGiveTheirTexts) {
    testing::TempMachine machine;
    runtime_state::SharedState broken(view_of_device("dev-7"));
    poison(broken);
    EXPECT_EQ(resolve_device_key(broken).error(), "failed to lock shared state");
    EXPECT_EQ(read_device_context(broken).error(), "failed to lock shared state");
    EXPECT_EQ(build_session_request_headers(account_session("dev-7"), broken).error(), "failed to lock shared state");

    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                             "MachineGuid", platform::RegistryValue::of_dword(1)));
    auto machine_id = sealed_store::stable_device_id();
    ASSERT_FALSE(machine_id);
    runtime_state::SharedState blank(view_of_device("   "));
    auto key = resolve_device_key(blank);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), machine_id.error());
    EXPECT_FALSE(read_device_context(blank));

    // A device id of its own needs no machine id.
    runtime_state::SharedState named(view_of_device("dev-7"));
    EXPECT_EQ(resolve_device_key(named).value(), "dev-7");
}

TEST(SessionSnapshot, CopiesTheStateWithoutReadingTheStore) {
    session_store::testing::SessionFixture f;
    AuthSession stored = account_session("dev-1");
    ASSERT_TRUE(session_store::commit_native_session(stored, f.deps));

    SessionState state;
    auto before_load = snapshot_session_state(state);
    ASSERT_TRUE(before_load) << before_load.error();
    EXPECT_EQ(before_load->session, std::nullopt);
    EXPECT_EQ(before_load->epoch, 0u);
    EXPECT_FALSE(before_load->committed);
    auto empty = summarize_session_snapshot(before_load);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->summary, session_store::SessionSummary{});

    stored.device_token = "  ";
    change_fields(state, [&](session_store::SessionFields& fields) {
        fields.session = stored;
        fields.epoch = 41;
        fields.loaded = true;
    });
    auto held = snapshot_session_state(state);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->session, stored);
    EXPECT_EQ(held->epoch, 41u);
    auto summary = summarize_session_snapshot(held);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->summary.serialize(),
              R"({"authFrom":"account","authFromKey":"dev-1","sessionAvailable":true,"deviceTokenAvailable":false})");
    EXPECT_EQ(summary->epoch, 41u);
    EXPECT_FALSE(summary->committed);

    SessionSnapshot committed{stored, 42, true};
    auto after_commit = summarize_session_snapshot(committed);
    ASSERT_TRUE(after_commit);
    EXPECT_EQ(after_commit->epoch, 42u);
    EXPECT_TRUE(after_commit->committed);

    poison(state);
    auto broken = snapshot_session_state(state);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "failed to lock session state");
    auto passed_on = summarize_session_snapshot(broken);
    ASSERT_FALSE(passed_on);
    EXPECT_EQ(passed_on.error(), "failed to lock session state");
}

}  // namespace
}  // namespace pyrrox::account_session
