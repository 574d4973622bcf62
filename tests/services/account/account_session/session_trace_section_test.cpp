// The session trace section of a diagnostic report: its keys and note, the
// newest 128 records, the limited answer when the log's lock is held or
// broken, and a sign-out's steps in it with no credential of the session.
#include "services/account/account_session/session_trace_section.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_store/session_fixture.h"
#include "support/held_lock.h"

namespace pyrrox::account_session {
namespace {

using session_trace::SessionOperationLog;

const json::Value kLimitedSessionTrace = {{"processScoped", true}, {"reason", "session trace busy"}, {"status", "limited"}};

std::vector<std::string> section_keys(const json::Value& section) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : section.items()) keys.push_back(key);
    return keys;
}

TEST(SessionTraceSection, AnEmptyLogIsUnavailable) {
    SessionOperationLog log;
    const json::Value section = build_session_trace_section(log);
    EXPECT_EQ(section_keys(section), (std::vector<std::string>{"capacity", "dropped", "events", "note", "processId",
                                                               "processScoped", "status"}));
    EXPECT_EQ(section["capacity"], 128);
    EXPECT_EQ(section["dropped"], 0);
    EXPECT_EQ(section["events"], json::Value::array());
    EXPECT_EQ(section["note"], "Current process only; trace availability is not proof of successful login. No raw "
                               "request/response or credential values retained.");
    EXPECT_EQ(section["processId"], platform::current_process_id());
    EXPECT_EQ(section["processScoped"], true);
    EXPECT_EQ(section["status"], "unavailable");
}

TEST(SessionTraceSection, HoldsTheNewest128RecordsOldestFirst) {
    SessionOperationLog log;
    for (int i = 0; i < 130; ++i) log.record("sync_native_client_session", "http-done status=" + std::to_string(i));
    const json::Value section = build_session_trace_section(log);
    EXPECT_EQ(section["status"], "collected");
    EXPECT_EQ(section["dropped"], 0);
    ASSERT_EQ(section["events"].size(), 128u);
    EXPECT_EQ(section["events"][0]["fields"]["status"], 2);
    EXPECT_EQ(section["events"][127]["fields"]["status"], 129);
    EXPECT_EQ(section["events"][127]["operation"], "sync_native_client_session");
    EXPECT_EQ(section["events"][127]["stage"], "http-done");
}

// The section never waits for a writer, and a writer never waits for it:
// each meets the other's held lock and gives up at once.
TEST(SessionTraceSection, IsLimitedWhileTheLogIsHeldOrBroken) {
    SessionOperationLog log;
    log.record("native_logout", "start");
    {
        testing::HeldLock held([&] { return log.hold_lock_for_test(); });
        EXPECT_EQ(build_session_trace_section(log), kLimitedSessionTrace);
        log.record("native_logout", "done");
    }
    const json::Value section = build_session_trace_section(log);
    EXPECT_EQ(section["dropped"], 1);
    EXPECT_EQ(section["events"].size(), 1u);

    try {
        auto held = log.hold_lock_for_test();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(build_session_trace_section(log), kLimitedSessionTrace);
}

// The whole way: a stored session signed out by the session store records
// into the process's log, and the section shows both steps and nothing of
// the session's credentials.
TEST(SessionTraceSection, ShowsASignOutsStepsAndNoCredential) {
    session_store::testing::SessionFixture f;
    session_store::AuthSession stored = session_store::testing::account_session("dev-secret-key");
    stored.auth_token = "tok-secret-1";
    stored.auth_data = "Bearer data-secret-2";
    stored.device_token = "dt-secret-3";
    ASSERT_TRUE(session_store::commit_native_session(stored, f.deps));
    session_store::SessionState state;
    ASSERT_TRUE(session_store::load_native_session(state, f.deps).value().session);
    ASSERT_TRUE(session_store::native_logout(state, f.deps));

    const json::Value section = build_session_trace_section();
    ASSERT_EQ(section["status"], "collected");
    const json::Value& events = section["events"];
    ASSERT_GE(events.size(), 2u);
    const json::Value& start = events[events.size() - 2];
    const json::Value& done = events[events.size() - 1];
    EXPECT_EQ(start["operation"], "native_logout");
    EXPECT_EQ(start["stage"], "start");
    EXPECT_EQ(start["fields"], json::Value::object());
    EXPECT_EQ(done["operation"], "native_logout");
    EXPECT_EQ(done["stage"], "done");
    EXPECT_EQ(done["fields"], json::Value({{"authFrom", "none"}, {"sessionAvailable", false}}));
    const std::string written = section.dump();
    for (const char* secret : {"secret", "tok-", "Bearer", "dev-"}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in " << written;
    }
}

}  // namespace
}  // namespace pyrrox::account_session
