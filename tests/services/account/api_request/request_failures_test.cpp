// Failure classes over the client's failure records, the backoff and its wait
// on the fake clock, and the unauthorized clean-up by expected epoch.
#include <array>
#include <latch>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/request_failures.h"
#include "services/account/session_store/session_fixture.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;
using http::HttpError;
using Class = RequestFailureClass;

TEST(ClassifyRequestFailure, MessageJoinsTheCausesAndTheClassFollowsKindThenKeywords) {
    using K = HttpError::Kind;
    struct FailureCase {
        HttpError failure;
        std::string message;
        Class failure_class;
    };
    HttpError refused_tunnel{K::Request, "request failed: CONNECT tunnel failed, response 403", {}};
    refused_tunnel.proxy_status = 403;
    const FailureCase cases[] = {
        {{K::Timeout, "operation timed out: after 300 ms", {}}, "operation timed out: after 300 ms", Class::Transient},
        {{K::Connect, "connect failed: refused", {"Couldn't connect to server"}},
         "connect failed: refused: Couldn't connect to server", Class::Transient},
        {{K::Dns, "name not found", {}}, "name not found", Class::Transient},
        {{K::Tls, "peer rejected", {}}, "peer rejected", Class::Transient},
        {refused_tunnel, "request failed: CONNECT tunnel failed, response 403", Class::Transient},
        {{K::Body, "body read failed: Recv failure", {"Connection reset by peer"}},
         "body read failed: Recv failure: Connection reset by peer", Class::Transient},
        {{K::Request, "send failed", {"An existing connection was forcibly closed (os error 10054)"}},
         "send failed: An existing connection was forcibly closed (os error 10054)", Class::Transient},
        {{K::Request, "request failed: DNS cache", {}}, "request failed: DNS cache", Class::Transient},
        {{K::Request, "could not Resolve", {}}, "could not Resolve", Class::Transient},
        {{K::Request, "SSL_read: unexpected eof", {}}, "SSL_read: unexpected eof", Class::Transient},
        {{K::Request, "bad CERTIFICATE", {}}, "bad CERTIFICATE", Class::Transient},
        {{K::Request, "the handshakes", {}}, "the handshakes", Class::Transient},
        {{K::Body, "no lookups", {}}, "no lookups", Class::Transient},
        {{K::Request, "request failed: Received HTTP/0.9 when not allowed", {}},
         "request failed: Received HTTP/0.9 when not allowed", Class::Other},
        {{K::Status, "unexpected status 500", {"a", "b"}}, "unexpected status 500: a: b", Class::Other},
    };
    for (const auto& c : cases) {
        auto classified = classify_request_failure(c.failure);
        EXPECT_EQ(classified.message, c.message);
        EXPECT_EQ(classified.failure_class, c.failure_class) << c.message;
    }
    auto unbuilt = build_service_request("GE T", "https://127.0.0.1/x", {}, {});
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(classify_request_build_failure(unbuilt.failure()),
              (ClassifiedRequestFailure{unbuilt.error(), Class::Build}));
}

TEST(RetryBackoff, SeventyFiveMsPlusTheJitterOfTheWallClockAndTheCounter) {
    EXPECT_EQ(retry_backoff_for(0, 0), 75ms);
    EXPECT_EQ(retry_backoff_for(0, 50), 125ms);
    EXPECT_EQ(retry_backoff_for(0, 51), 75ms);
    EXPECT_EQ(retry_backoff_for(999'999'999, 0), 75ms + std::chrono::milliseconds(999'999'999 % 51));
    EXPECT_EQ(retry_backoff_for(6, 3), 80ms);  // 6 XOR 3 = 5

    // The fake wall clock stands at a whole second plus 6 ns: successive
    // draws use successive counter values, wrapping at 2^64.
    pyrrox::testing::FakeTime time(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                                   std::chrono::duration_cast<std::chrono::system_clock::duration>(6ns));
    std::atomic<std::uint64_t> counter{2};
    EXPECT_EQ(next_retry_backoff(time, counter), retry_backoff_for(6, 2));
    EXPECT_EQ(next_retry_backoff(time, counter), retry_backoff_for(6, 3));
    EXPECT_EQ(counter.load(), 4u);
    counter = UINT64_MAX;
    EXPECT_EQ(next_retry_backoff(time, counter), retry_backoff_for(6, UINT64_MAX));
    EXPECT_EQ(counter.load(), 0u);

    // Before 1970 n is 0.
    pyrrox::testing::FakeTime early(std::chrono::system_clock::time_point(-std::chrono::seconds(5)) +
                                    std::chrono::duration_cast<std::chrono::system_clock::duration>(6ns));
    counter = 9;
    EXPECT_EQ(next_retry_backoff(early, counter), retry_backoff_for(0, 9));

    const std::uint64_t before = retry_backoff_counter().load();
    const auto first = next_retry_backoff();
    const auto second = next_retry_backoff();
    EXPECT_EQ(retry_backoff_counter().load(), before + 2);
    for (auto backoff : {first, second}) {
        EXPECT_GE(backoff, 75ms);
        EXPECT_LE(backoff, 125ms);
    }
}

TEST(RetryBackoffDelay, WaitsTheBackoffOrFailsAtTheDeadline) {
    {
        pyrrox::testing::FakeTime time;
        const auto deadline = RequestDeadline::starting_now(time, time);
        time.advance(11s);
        EXPECT_TRUE(retry_backoff_delay(deadline, 80ms));
        EXPECT_EQ(time.elapsed(), 11s + 80ms);
    }
    for (auto backoff : {80ms, 50ms}) {
        pyrrox::testing::FakeTime time;
        const auto deadline = RequestDeadline::starting_now(time, time);
        time.advance(11s + 950ms);
        auto waited = retry_backoff_delay(deadline, backoff);
        ASSERT_FALSE(waited) << backoff.count();
        EXPECT_EQ(waited.error(), "native-request-deadline: retry backoff exceeded 12000ms total deadline");
        EXPECT_EQ(time.elapsed(), 12s);
    }
    pyrrox::testing::FakeTime time;
    const auto deadline = RequestDeadline::starting_now(time, time);
    EXPECT_FALSE(retry_backoff_delay(deadline, std::chrono::nanoseconds::max()));
    EXPECT_EQ(time.elapsed(), 12s);
}

class UnauthorizedCleanup : public ::testing::Test {
protected:
    void store_session() {
        for (auto service : {session_store::kServiceName, session_store::kFormerServiceName}) {
            for (auto entry : {session_store::kSessionEntry, session_store::kLegacySessionEntry}) {
                session_store::testing::put_entry(service, entry, session_store::testing::account_session("d").serialize());
            }
        }
    }
    void hold(std::uint64_t epoch, bool with_session) {
        session_store::testing::change_fields(*state_, [&](session_store::SessionFields& s) {
            s.epoch = epoch;
            s.loaded = true;
            if (with_session) s.session = session_store::testing::account_session("d");
        });
    }
    session_store::SessionFields fields() { return session_store::testing::fields_of(*state_); }

    session_store::testing::SessionFixture fixture_;
    std::shared_ptr<session_store::SessionState> state_ = std::make_shared<session_store::SessionState>();
    // Outlives the pool, which waits for tasks given up at their deadline.
    pyrrox::testing::FakeTime time_;
    WorkerPool pool_{blocking_pool_policy()};
};

TEST_F(UnauthorizedCleanup, SignsOutOnlyTheGenerationTheRequestWasPreparedWith) {
    const std::vector<std::string> every_entry = session_store::testing::entries_present();
    store_session();
    ASSERT_EQ(session_store::testing::entries_present().size(), 4u);
    hold(7, true);
    auto cleared = clear_unauthorized_session(pool_, RequestDeadline::starting_now(), state_, 7);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(*cleared);
    EXPECT_EQ(fields().epoch, 8u);
    EXPECT_FALSE(fields().session);
    EXPECT_EQ(session_store::testing::entries_present(), every_entry);

    // A sign-out moved the epoch on: nothing is touched.
    store_session();
    hold(8, true);
    auto stale = clear_unauthorized_session(pool_, RequestDeadline::starting_now(), state_, 7);
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_FALSE(*stale);
    EXPECT_EQ(fields().epoch, 8u);
    EXPECT_TRUE(fields().session);
    EXPECT_EQ(session_store::testing::entries_present().size(), 4u);

    // No session when the request was prepared: the clear still runs.
    auto empty = std::make_shared<session_store::SessionState>();
    state_ = empty;
    hold(3, false);
    auto no_session = clear_unauthorized_session(pool_, RequestDeadline::starting_now(), state_, 3);
    ASSERT_TRUE(no_session) << no_session.error();
    EXPECT_TRUE(*no_session);
    EXPECT_EQ(fields().epoch, 4u);
    EXPECT_TRUE(session_store::testing::entries_present().empty());
}

TEST_F(UnauthorizedCleanup, OfTwoRequestsWithOneExpectedEpochExactlyOneClears) {
    store_session();
    hold(7, true);
    std::latch start(2);
    std::array<std::optional<Result<bool>>, 2> answers;
    auto clear = [&](std::size_t i) {
        start.arrive_and_wait();
        answers[i] = clear_unauthorized_session(pool_, RequestDeadline::starting_now(), state_, 7);
    };
    std::thread first(clear, 0);
    std::thread second(clear, 1);
    first.join();
    second.join();
    ASSERT_TRUE(*answers[0]) << answers[0]->error();
    ASSERT_TRUE(*answers[1]) << answers[1]->error();
    EXPECT_NE(**answers[0], **answers[1]);
    EXPECT_EQ(fields().epoch, 8u);
    EXPECT_TRUE(session_store::testing::entries_present().empty());
}

TEST_F(UnauthorizedCleanup, NoTimeLeftOrAStateHeldPastTheDeadlineEndsIt) {
    hold(7, true);
    const auto deadline = RequestDeadline::starting_now(time_, time_);
    time_.advance(12s);
    auto late = clear_unauthorized_session(pool_, deadline, state_, 7);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "native-request-deadline: unauthorized session cleanup exceeded 12000ms total deadline");
    EXPECT_EQ(fields().epoch, 7u);

    // The session state held elsewhere past the deadline: the await gives up
    // at the deadline (the task runs on; the pool waits for it at the end).
    const auto waiting = RequestDeadline::starting_now(time_, time_);
    std::optional<Result<bool>> answer;
    {
        auto held = state_->lock();
        ASSERT_TRUE(held);
        answer = clear_unauthorized_session(pool_, waiting, state_, 7);
    }
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "native-request-deadline: unauthorized session cleanup exceeded 12000ms total deadline");
    EXPECT_EQ(time_.elapsed(), 24s);
}

}  // namespace
}  // namespace pyrrox::api_request
