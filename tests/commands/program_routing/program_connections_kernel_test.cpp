// The live connections of the stand-in kernel of a real TUN launch on the
// simulated machine, read as the program-routing page reads them: synthetic
// flows through the kernel's flow channel, the runtime state of a connected
// session with the kernel's receipt, and the situations in which the list is
// withheld.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_machine.h"
#include "support/tun_kernel_probe.h"

namespace pyrrox::commands::program_routing {
namespace {

TEST(ProgramConnectionsWithTheStandInKernel, ListsTheSessionsFlowsAndWithholdsThemWhenItCannotProveTheSession) {
    testing::TempMachine machine;
    auto result = testing::run_tun_kernel_probe(machine, "program_connections_probe");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Parsing without exceptions turns bad output into a value that is no object, so the next line
    // fails with the probe's output in its message.
    auto out = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << result.out << result.err;
    ASSERT_TRUE(out["error"].is_null()) << out.dump();
    // The probe writes this key only when the kernel started and the journal holds its receipt;
    // without it the checks below would have nothing to read.
    ASSERT_TRUE(out.contains("listed")) << out.dump();
    const auto& opened = out["opened"];
    ASSERT_EQ(opened.size(), 250u);

    const auto& listed = out["listed"];
    EXPECT_TRUE(listed["limitedReason"].is_null()) << listed.dump().substr(0, 400);
    EXPECT_EQ(listed["sessionKey"], out["sessionKey"]);
    const auto& connections = listed["connections"];
    ASSERT_EQ(connections.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        // The probe records ids in opening order, so place 0 is flow 249 and place 199 is flow 50.
        EXPECT_EQ(connections[i]["id"], opened[249 - i]) << "newest first, at " << i;
    }
    EXPECT_EQ(connections[0]["inbound"], "tun/tun-in");
    EXPECT_EQ(connections[0]["network"], "tcp");
    EXPECT_EQ(connections[0]["destination"], "example.test");
    EXPECT_EQ(connections[0]["destinationPort"], "443");
    EXPECT_EQ(connections[0]["processPath"], "C:\\Apps\\app.exe") << "named after its path and process";
    // Flow 248 was opened by tool(248 % 5), which is tool3.exe.
    EXPECT_EQ(connections[1]["processPath"], "C:\\Apps\\tool3.exe");
    EXPECT_FALSE(connections[0]["chains"].empty());
    EXPECT_TRUE(connections[0]["startedAt"].is_string());
    const std::set<std::string> listed_ids = [&] {
        std::set<std::string> ids;
        for (const auto& c : connections) ids.insert(c["id"].get<std::string>());
        return ids;
    }();
    // Flows 0 to 49 fall outside the 200 listed.
    EXPECT_FALSE(listed_ids.contains(opened[0].get<std::string>())) << "the oldest is left out";

    // The journal's creation time no longer fits the running process, so the same pid is not
    // enough. No session is proven, hence no session key.
    EXPECT_EQ(out["restarted"]["limitedReason"], "program_rules_owner_observation_limited");
    EXPECT_TRUE(out["restarted"]["sessionKey"].is_null());
    EXPECT_TRUE(out["restarted"]["connections"].empty());
    EXPECT_EQ(out["connecting"]["limitedReason"], "program_rules_no_current_evidence");
    EXPECT_TRUE(out["connecting"]["sessionKey"].is_null());
    // The session was proven before the intent moved, so the key stays while the connections are
    // withheld.
    EXPECT_EQ(out["moved"]["limitedReason"], "program_rules_session_changed");
    EXPECT_EQ(out["moved"]["sessionKey"], out["sessionKey"]);
    EXPECT_TRUE(out["moved"]["connections"].empty());
    // A refused request says nothing against the session itself, so its key is still given.
    EXPECT_EQ(out["unauthorised"]["limitedReason"], "program_rules_observation_limited");
    EXPECT_EQ(out["unauthorised"]["sessionKey"], out["sessionKey"]);
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
