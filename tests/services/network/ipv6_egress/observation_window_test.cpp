// The network observation suppression window: its end only ever moves later,
// and a passed end expires on the first reading.
#include <gtest/gtest.h>

#include "services/network/ipv6_egress/observation_window.h"
#include "support/fake_time.h"

namespace pyrrox::ipv6_egress {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ObservationWindow, ClosedUntilOpened) {
    testing::FakeTime time;
    ObservationWindow window;
    EXPECT_FALSE(window.is_suppressed(time));
}

TEST(ObservationWindow, EndsEightSecondsAfterTheLatestOpening) {
    testing::FakeTime time;
    ObservationWindow window;
    window.open(time);  // kernel stop at t: until t + 8
    time.advance(seconds{5});
    window.open(time);  // disconnect at t + 5: until t + 13
    time.advance(seconds{7});
    EXPECT_TRUE(window.is_suppressed(time)) << "t + 12 is inside the extended window";
    time.advance(milliseconds{999});
    EXPECT_TRUE(window.is_suppressed(time));
    time.advance(milliseconds{1});
    EXPECT_FALSE(window.is_suppressed(time)) << "the end itself is outside";
    EXPECT_FALSE(window.is_suppressed(time));
}

TEST(ObservationWindow, AnEarlierRequestedEndNeverShortensIt) {
    testing::FakeTime time;
    ObservationWindow window;
    window.open(time);
    time.advance(seconds{3});
    window.open(time);  // until t + 11
    // Another caller whose clock lags behind asks for an earlier end: ignored.
    testing::FakeTime lagging;
    window.open(lagging);
    time.advance(seconds{7});
    EXPECT_TRUE(window.is_suppressed(time));
    time.advance(seconds{1});
    EXPECT_FALSE(window.is_suppressed(time));
}

TEST(ObservationWindow, ReopensAfterExpiry) {
    testing::FakeTime time;
    ObservationWindow window;
    window.open(time);
    time.advance(seconds{9});
    EXPECT_FALSE(window.is_suppressed(time));
    window.open(time);
    EXPECT_TRUE(window.is_suppressed(time));
}

TEST(ObservationWindow, TheProcessWideWindowIsTheOneBothSidesUse) {
    testing::FakeTime time;
    time.advance(std::chrono::hours{24 * 365});  // later than any end another test may have left
    EXPECT_FALSE(is_network_observation_suppressed(time));
    suppress_ipv6_egress_observation("kernel_tun_start", time);
    EXPECT_TRUE(is_network_observation_suppressed(time));
    time.advance(seconds{8});
    EXPECT_FALSE(is_network_observation_suppressed(time));
}

}  // namespace
}  // namespace pyrrox::ipv6_egress
