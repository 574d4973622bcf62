// The metadata refresh follows the node's name: a literal address has none.
#include "services/runtime/runtime_host_loop/refresh_deadline.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"

namespace pyrrox::runtime_host_loop {
namespace {

// Runs the table once for each of three context strings and expects the answer to depend on the
// domain alone. The three refused rows are literal addresses from first character to last.
TEST(MetadataRefreshDeadline, OnlyAWholeLiteralAddressSchedulesNothing) {
    struct Case {
        std::optional<std::string> domain;
        bool scheduled;
    };
    // A trailing space, a port, brackets, a leading zero or an octet of 256 makes the text count
    // as a name, so a refresh is scheduled. An absent or empty domain is scheduled too.
    const Case cases[] = {
        {"203.0.113.7", false},  {"2001:db8::1", false},       {"::ffff:192.0.2.1", false},
        {"node.example.com", true}, {std::nullopt, true},      {"1.2.3.4 ", true},
        {"1.2.3.4:443", true},   {"[2001:db8::1]", true},      {"01.2.3.4", true},
        {"256.1.1.1", true},     {"", true},
    };
    testing::FakeTime time;
    // Moves the clock off its starting point, so the expected deadline is counted from a later
    // reading.
    time.advance(std::chrono::seconds(12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain.value_or("<absent>"));
        runtime_state::PersistedRuntimeState state;
        state.node_connect_state.domain = c.domain;
        for (std::string_view context : {"runtime-start", "periodic-refresh", "legacy-stabilizing-recovery"}) {
            auto deadline = next_metadata_refresh_deadline(state, context, time);
            if (c.scheduled) {
                ASSERT_TRUE(deadline.has_value());
                // Time stands still between the call and this line, so the 30 seconds can be
                // compared exactly.
                EXPECT_EQ(*deadline, time.steady_now() + std::chrono::seconds(30));
            } else {
                EXPECT_FALSE(deadline.has_value());
            }
        }
    }
}

}  // namespace
}  // namespace pyrrox::runtime_host_loop
