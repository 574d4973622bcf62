// The request context over a temporary machine: the default headers, the
// page's headers over them by exact name, the session's credentials only for
// the service's own origin, and the epoch the session was loaded at, with or
// without one; and the settings stage's fallback.
#include <gtest/gtest.h>

#include <stdexcept>

#include "loopback_service_endpoint.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/request_context.h"
#include "services/account/api_request/request_stages.h"
#include "services/account/session_store/session_fixture.h"

namespace pyrrox::api_request {
namespace {

using session_store::testing::account_session;
using session_store::testing::change_fields;
using session_store::testing::SessionFixture;

class RequestContextTest : public LoopbackServiceEndpointTest {
protected:
    void SetUp() override {
        LoopbackServiceEndpointTest::SetUp();
        auto view = shared_.lock();
        ASSERT_TRUE(view);
        (*view)->device_info.version = "3.4.5";
        (*view)->device_info.platform = "win32";
        (*view)->device_info.device_id = "dev-1";
    }

    // A held session (loaded, so the store is not read) at `epoch`.
    static void hold_session(session_store::SessionState& state, std::uint64_t epoch) {
        change_fields(state, [&](session_store::SessionFields& s) {
            s.session = account_session("dev-1");
            s.epoch = epoch;
            s.loaded = true;
        });
    }

    Result<RequestContext> context_for(std::string target, RequestHeaders headers = {}, RequestParams params = {}) {
        RequestContextInput input;
        input.settings.revision = 3;
        input.settings.settings.language = "EN";
        input.headers = std::move(headers);
        input.params = std::move(params);
        input.target_url = std::move(target);
        return build_request_context(RequestDeadline::starting_now(fixture_.time, fixture_.time), shared_, session_,
                                     std::move(input), fixture_.deps);
    }

    SessionFixture fixture_;
    runtime_state::SharedState shared_;
    session_store::SessionState session_;
};

TEST_F(RequestContextTest, WithoutASessionNoCredentialsAndStillTheEpoch) {
    change_fields(session_, [](session_store::SessionFields& s) { s.epoch = 5; });
    auto context = context_for("https://127.0.0.1/miniapi/user", {}, {{"page", 2}});
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->session_epoch, 5u);
    EXPECT_TRUE(context->service_origin);
    EXPECT_FALSE(context->session_attached);
    EXPECT_EQ(context->headers, build_default_request_headers("EN", "win32", "3.4.5"));
    EXPECT_EQ(context->params, (RequestParams{{"page", 2}}));
}

TEST_F(RequestContextTest, TheSessionGoesToTheServiceOriginOnly) {
    hold_session(session_, 7);
    auto to_service = context_for("https://127.0.0.1/miniapi/user", {}, {{"token", "page's"}, {"page", 2}});
    ASSERT_TRUE(to_service) << to_service.error();
    EXPECT_TRUE(to_service->session_attached);
    EXPECT_EQ(to_service->session_epoch, 7u);
    EXPECT_EQ(to_service->headers.at("Authorization"), "Bearer a");
    EXPECT_EQ(to_service->headers.at("devicetoken"), "dt");
    EXPECT_EQ(to_service->params, (RequestParams{{"token", "tok"}, {"page", 2}}));

    for (const char* elsewhere : {"https://127.0.0.1:8443/miniapi/user", "http://127.0.0.1/miniapi/user",
                                  "https://example.invalid/miniapi/user"}) {
        auto context = context_for(elsewhere, {}, {{"page", 2}});
        ASSERT_TRUE(context) << context.error();
        EXPECT_FALSE(context->service_origin) << elsewhere;
        EXPECT_FALSE(context->session_attached) << elsewhere;
        EXPECT_EQ(context->session_epoch, 7u) << elsewhere;
        EXPECT_EQ(context->headers, build_default_request_headers("EN", "win32", "3.4.5")) << elsewhere;
        EXPECT_EQ(context->params, (RequestParams{{"page", 2}})) << elsewhere;
    }
}

TEST_F(RequestContextTest, ThePagesHeadersReplaceDefaultsOfExactlyTheirName) {
    auto context = context_for("https://127.0.0.1/miniapi/user", {{"lang", "de-DE"}, {"Lang", "fr-FR"}, {"x-a", "1"}});
    ASSERT_TRUE(context) << context.error();
    RequestHeaders expected = build_default_request_headers("EN", "win32", "3.4.5");
    expected["lang"] = "de-DE";
    expected["Lang"] = "fr-FR";
    expected["x-a"] = "1";
    EXPECT_EQ(context->headers, expected);
}

TEST_F(RequestContextTest, ABrokenSessionStateFailsWithItsText) {
    session_store::testing::poison(session_);
    auto context = context_for("https://127.0.0.1/miniapi/user");
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), "failed to lock session state");
}

// The stage's task on the pool hands back the same context.
TEST_F(RequestContextTest, TheStageRunsOnThePool) {
    auto shared = std::make_shared<runtime_state::SharedState>();
    auto session = std::make_shared<session_store::SessionState>();
    hold_session(*session, 2);
    WorkerPool pool(blocking_pool_policy());
    const auto deadline = RequestDeadline::starting_now();
    RequestContextInput input;
    input.target_url = "https://127.0.0.1/miniapi/user";
    auto task = prepare_request_context(pool, deadline, shared, session, input);
    ASSERT_TRUE(task) << task.error();
    auto context = stage_result(task->await_until_deadline(deadline), kRequestContextStage);
    ASSERT_TRUE(context) << context.error();
    EXPECT_TRUE(context->session_attached);
    EXPECT_EQ(context->session_epoch, 2u);
}

// A broken settings lock gives the default settings at revision 0, and the
// reason stays with them.
TEST(SettingsSnapshotStage, ABrokenSettingsLockGivesTheDefaultsAndItsText) {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    PoisonableMutex lock;
    try {
        auto guard = lock.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    auto loaded = run_settings_snapshot_stage(RequestDeadline::starting_now(time, time), lock);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->snapshot.revision, 0u);
    EXPECT_EQ(loaded->snapshot.settings, settings::load_settings_or_defaults(fail("broken")));
    EXPECT_EQ(loaded->load_failure, "failed to lock settings store: mutex poisoned");
}

}  // namespace
}  // namespace pyrrox::api_request
