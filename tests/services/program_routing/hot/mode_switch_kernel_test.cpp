// The mode step against the stand-in kernel of a real TUN launch on an
// elevated temporary machine: the journal and the acceptance control of the
// launch, the runtime state of the connected session, synthetic flows through
// the kernel's flow channel. One table of the kernel's mode before, the
// wanted mode and the flows open, against the PATCHes the kernel logged, the
// journal's and the control's confirmation, the clean-up and the flows the
// channel reported closed.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_machine.h"
#include "support/tun_kernel_probe.h"

namespace pyrrox::program_routing_hot {
namespace {

struct Row {
    const char* name;
    int patches;
    bool confirmed_enabled;
    std::uint64_t confirmed_mode_revision;
    nlohmann::json cleanup;    // modeRevision, ids, attempted, limited, rounds, roundIds (counts for the lists)
    nlohmann::json confirmed;  // instance (the journal's), revision, enabled, cleanupPending
    int closed;
    int still_open;
    std::vector<std::string> observed;  // among the row's observations
};

nlohmann::json cleanup(std::uint64_t mode_revision, int ids, bool attempted, bool limited, int rounds, int round_ids) {
    return {{"modeRevision", mode_revision}, {"ids", ids},       {"attempted", attempted},
            {"limited", limited},            {"rounds", rounds}, {"roundIds", round_ids}};
}

nlohmann::json confirmation(std::uint64_t revision, bool enabled, bool pending) {
    return {{"instance", true}, {"revision", revision}, {"enabled", enabled}, {"cleanupPending", pending}};
}

TEST(ModeSwitchWithTheStandInKernel, SwitchesReadsBackConfirmsAndClosesTheOldFlows) {
    testing::TempMachine machine;
    auto result = testing::run_tun_kernel_probe(machine, "mode_switch_kernel_probe");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto out = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << result.out << result.err;
    ASSERT_TRUE(out["error"].is_null()) << out.dump();
    ASSERT_EQ(out["log"], true) << "the kernel logs its mode changes";
    ASSERT_EQ(out["acknowledged"], true) << "the kernel fetched and revalidated both rule sets";

    const std::vector<Row> rows = {
        {"alreadyLagging", 0, false, 1, cleanup(0, 0, false, false, 0, 0), confirmation(1, false, false), 0, 2,
         {"mode-readback/observed", "mode-readback/confirmed"}},
        {"alreadyCurrent", 0, false, 1, cleanup(0, 0, false, false, 0, 0), confirmation(1, false, false), 0, 2, {}},
        {"switchOnFirst", 1, true, 2, cleanup(2, 4, false, false, 1, 4), confirmation(2, true, true), 16, 4,
         {"mode-readback/observed", "mode-patch/attempt", "mode-patch/response", "mode-readback/confirmed",
          "mode-cleanup/round-confirmed"}},
        {"switchOnNext", 0, true, 2, cleanup(2, 0, true, false, 1, 0), confirmation(2, true, false), 4, 0,
         {"mode-cleanup/round-confirmed"}},
        {"offContentPending", 1, false, 3, cleanup(3, 0, true, false, 1, 0), confirmation(3, false, false), 1, 0,
         {"mode-patch/response", "mode-readback/confirmed"}},
        {"onUnacknowledged", 0, false, 3, cleanup(4, 0, false, false, 0, 0), confirmation(3, false, false), 0, 0,
         {"mode-wait/content-pending"}},
        {"onNone", 1, true, 4, cleanup(4, 0, true, false, 0, 0), confirmation(4, true, false), 0, 0,
         {"mode-patch/response", "mode-readback/confirmed"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& got = out[row.name];
        ASSERT_TRUE(got.is_object()) << out.dump();
        EXPECT_TRUE(got["result"].is_null()) << got.dump();
        EXPECT_EQ(got["patches"], row.patches) << got.dump();
        EXPECT_EQ(got["confirmedEnabled"], row.confirmed_enabled);
        EXPECT_EQ(got["confirmedModeRevision"], row.confirmed_mode_revision);
        EXPECT_TRUE(got["modeError"].is_null());
        EXPECT_EQ(got["cleanup"], row.cleanup);
        EXPECT_EQ(got["confirmed"], row.confirmed);
        EXPECT_EQ(got["closed"], row.closed);
        EXPECT_EQ(got["stillOpen"], row.still_open);
        const auto& seen = got["observations"];
        for (const auto& wanted : row.observed) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), wanted), seen.end()) << wanted << " in " << seen.dump();
        }
        if (row.observed.empty()) {
            for (const auto& o : seen) EXPECT_EQ(o.get<std::string>().rfind("mode-readback/", 0), std::string::npos) << o;
        }
    }
    EXPECT_EQ(out["alreadyCurrent"]["revision"], out["alreadyLagging"]["revision"]) << "nothing left to write";
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
