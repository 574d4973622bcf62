// The three loopback ports: drawn from the system, or from a scripted
// allocator that repeats itself or fails.
#include "services/diagnostics/self_test/loopback_ports.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

namespace pyrrox::proxy_self_test {
namespace {

// The script is moved into the closure and the lambda is mutable, so each allocator owns its
// answers and uses them up from the front. calls points at the caller's counter, which must
// outlive the allocator. The count goes up before the script is looked at, so a call past its end
// is counted too and returns a failure instead of reading an empty deque.
PortAllocator scripted(std::deque<Result<std::uint16_t>> answers, int* calls) {
    return [answers = std::move(answers), calls]() mutable -> Result<std::uint16_t> {
        ++*calls;
        if (answers.empty()) return fail("script exhausted");
        auto next = answers.front();
        answers.pop_front();
        return next;
    };
}

TEST(SelfTestPorts, TheSystemGivesThreeDistinctLoopbackPorts) {
    const auto ports = allocate_loopback_ports();
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_NE(ports->socks, 0);
    EXPECT_NE(ports->socks, ports->http);
    EXPECT_NE(ports->http, ports->api);
    // Inequality does not carry over from one pair to the next, so all three pairs are compared.
    EXPECT_NE(ports->socks, ports->api);
}

TEST(SelfTestPorts, RepeatsFailuresAndTheEightAttempts) {
    struct Case {
        const char* name;
        std::deque<Result<std::uint16_t>> answers;
        std::string error;  // empty: these ports
        LoopbackPorts ports;
        int calls;
    };
    // For i = 0 the attempt draws 40000, 41000, 40000. Neighbours differ, so only comparing the
    // third port with the first finds the repeat.
    std::deque<Result<std::uint16_t>> eight_repeats;
    for (int i = 0; i < 8; ++i) {
        eight_repeats.push_back(40000 + i);
        eight_repeats.push_back(41000 + i);
        eight_repeats.push_back(40000 + i);  // the API port repeats the SOCKS port
    }
    // Twenty-one answers are seven whole attempts of three, which puts the good ports in the
    // eighth attempt and the count at 24.
    std::deque<Result<std::uint16_t>> seven_then_good(eight_repeats.begin(), eight_repeats.begin() + 21);
    for (std::uint16_t p : {50001, 50002, 50003}) seven_then_good.push_back(p);
    const Case cases[] = {
        {"distinct at once", {40001, 40002, 40003}, "", {40001, 40002, 40003}, 3},
        {"a repeated pair discarded", {40001, 40001, 40003, 40004, 40005, 40006}, "", {40004, 40005, 40006}, 6},
        {"good on the eighth attempt", seven_then_good, "", {50001, 50002, 50003}, 24},
        {"eight repeats", eight_repeats, std::string(kNoDistinctPorts), {}, 24},
        {"a bind failure ends at once", {40001, fail("Address already in use (os error 98)")},
         "Address already in use (os error 98)", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto ports = allocate_loopback_ports(scripted(c.answers, &calls));
        // The count shows that a repeat costs a whole attempt (40001 twice still draws 40003, six
        // calls in all) and that a failed draw is not tried again.
        EXPECT_EQ(calls, c.calls);
        if (!c.error.empty()) {
            ASSERT_FALSE(ports);
            EXPECT_EQ(ports.error(), c.error);
            continue;
        }
        ASSERT_TRUE(ports) << ports.error();
        EXPECT_EQ(ports->socks, c.ports.socks);
        EXPECT_EQ(ports->http, c.ports.http);
        EXPECT_EQ(ports->api, c.ports.api);
    }
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
