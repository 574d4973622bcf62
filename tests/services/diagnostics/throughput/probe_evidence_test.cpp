#include "services/diagnostics/throughput/probe_evidence.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

TEST(ProbeEvidence, ContentLengths) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"123", 123},
        {"+123", 123},
        {"0123", 123},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1a", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(parse_content_length(text), length) << '"' << text << '"';
}

TEST(ProbeEvidence, HeaderValuesAreReadOnlyAsVisibleAsciiOrTab) {
    EXPECT_EQ(visible_header_text(std::string("text/plain; a=\tb")), "text/plain; a=\tb");
    EXPECT_EQ(visible_header_text(std::string("")), "");
    EXPECT_FALSE(visible_header_text(std::nullopt));
    for (std::string bad : {std::string("caf\xc3\xa9"), std::string("a\x7f"), std::string("a\nb"),
                            std::string("1\0", 2)})
        EXPECT_FALSE(visible_header_text(bad)) << bad;
}

PersistedRuntimeState connected(const std::string& node) {
    PersistedRuntimeState s;
    s.active_node_id = node;
    s.session_active = true;
    s.runtime_status = RuntimeStatus::Connected;
    s.intent_revision = 7;
    s.applied_intent_revision = 7;
    s.started_at = "2025-03-04T05:00:00+00:00";
    return s;
}

TEST(ProbeEvidence, RuntimeIdentityStability) {
    struct Case {
        const char* name;
        void (*before)(PersistedRuntimeState&);
        void (*after)(PersistedRuntimeState&);
        bool stable;
    };
    const Case cases[] = {
        {"unchanged", [](auto&) {}, [](auto&) {}, true},
        {"connected to degraded", [](auto&) {}, [](auto& s) { s.runtime_status = RuntimeStatus::Degraded; }, true},
        {"degraded to connected", [](auto& s) { s.runtime_status = RuntimeStatus::Degraded; }, [](auto&) {}, true},
        {"stabilizing after", [](auto&) {}, [](auto& s) { s.runtime_status = RuntimeStatus::Stabilizing; }, false},
        {"switching before", [](auto& s) { s.runtime_status = RuntimeStatus::Switching; }, [](auto&) {}, false},
        {"another node after", [](auto&) {}, [](auto& s) { s.active_node_id = "other"; }, false},
        {"no node before", [](auto& s) { s.active_node_id.reset(); }, [](auto&) {}, false},
        {"session ended", [](auto&) {}, [](auto& s) { s.session_active = false; }, false},
        {"intent moved", [](auto&) {}, [](auto& s) { s.intent_revision = 8; }, false},
        {"applied moved", [](auto&) {}, [](auto& s) { s.applied_intent_revision = 6; }, false},
        {"restarted", [](auto&) {}, [](auto& s) { s.started_at = "2025-03-04T05:01:00+00:00"; }, false},
        {"one start time absent", [](auto&) {}, [](auto& s) { s.started_at.reset(); }, false},
        {"both start times absent", [](auto& s) { s.started_at.reset(); }, [](auto& s) { s.started_at.reset(); },
         true},
    };
    for (const auto& c : cases) {
        auto before = connected("n1"), after = connected("n1");
        c.before(before);
        c.after(after);
        EXPECT_EQ(runtime_identity_stable(before, after, "n1"), c.stable) << c.name;
    }
    EXPECT_FALSE(runtime_identity_stable(connected("n1"), connected("n1"), "N1"));  // byte for byte
}

TEST(ProbeEvidence, FinalizingTakesTheTransferFinishElseTheOwnElseNow) {
    testing::FakeTime time;
    const std::string now = "2025-03-04T05:06:07+00:00";
    struct Case {
        json::Value document;
        std::string finished;
    };
    const Case cases[] = {
        {{{"probeTransferFinishedAt", "T"}, {"probeFinishedAt", "F"}}, "T"},
        {{{"probeTransferFinishedAt", 5}, {"probeFinishedAt", "F"}}, "F"},
        {{{"probeTransferFinishedAt", nullptr}, {"probeFinishedAt", false}}, now},
        {json::Value::object(), now},
    };
    for (const auto& c : cases) {
        auto d = finalize_probe_timing(c.document, "S", time);
        EXPECT_EQ(d["probeStartedAt"], "S") << c.document;
        EXPECT_EQ(d["probeFinishedAt"], c.finished) << c.document;
        EXPECT_EQ(d["timingSource"], "inProcessWallClock") << c.document;
    }
    EXPECT_EQ(finalize_probe_timing(json::Value::array({1}), "S", time), json::Value::array({1}));
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
