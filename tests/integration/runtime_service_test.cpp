// The service compatibility mode, started by the simulated service manager.
#include <gtest/gtest.h>

#include "platform/sim/service_manager.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

// Registers the service, starts it and returns the manager's record of the run. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value. After a failed start
// the record is null JSON, so the callers' own comparisons fail too.
nlohmann::json start(const std::string& service, const std::vector<std::string>& command,
                     const std::vector<std::string>& start_args = {}) {
    EXPECT_TRUE(platform::sim::create_service(service, command));
    auto outcome = platform::sim::start_service(service, start_args);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    if (!outcome) return {};
    EXPECT_EQ(outcome->process_exit_code, 0);
    return outcome->run;
}

TEST(RuntimeService, ReportsStoppedOnceAndEnds) {
    TempMachine machine;
    auto run = start("ZarodeDUVRuntime", {pyrrox_executable(), "--runtime-service"});
    EXPECT_EQ(run["handlerName"], "ZarodeDUVRuntime");
    // Must stop the test on a mismatch, since the next line takes element 0.
    ASSERT_EQ(run["statusReports"].size(), 1u);
    const auto& status = run["statusReports"][0];
    EXPECT_EQ(status["state"], "stopped");
    EXPECT_EQ(status["serviceType"], 0x10);
    EXPECT_EQ(status["currentState"], 1);
    EXPECT_EQ(status["controlsAccepted"], 0);
    EXPECT_EQ(status["win32ExitCode"], 0);
    EXPECT_EQ(status["serviceSpecificExitCode"], 0);
}

TEST(RuntimeService, HandlerTakesTheNameTheServiceMainReceives) {
    TempMachine machine;
    // The manager passes the service's own name first: registered in lower case,
    // it resolves to the known name.
    EXPECT_EQ(start("pyrroxruntime", {pyrrox_executable(), "--runtime-service"})["handlerName"], "PyrroxRuntime");
    // "Other" is not resolved to a known name here, so the start arguments decide. The first
    // switch has only a blank as its value, which does not count, and the later "=Custom" form
    // supplies the name.
    EXPECT_EQ(start("Other", {pyrrox_executable(), "--runtime-service"},
                    {"--runtime-service-name", " ", "--runtime-service-name=Custom"})["handlerName"],
              "Custom");
}

// Goes through the command-line tool, one process per step. Each gets the same environment, so the
// service created by the first is found by the second.
TEST(RuntimeService, PyrroxSimStartsARegisteredService) {
    TempMachine machine;
    auto env = machine.environment();
    auto created = run_process(pyrrox_sim_executable(), {"service", "create", "ZarodeDUVRuntime", pyrrox_executable(), "--runtime-service"}, env);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    auto started = run_process(pyrrox_sim_executable(), {"service", "start", "ZarodeDUVRuntime"}, env);
    ASSERT_EQ(started.exit_code, 0) << started.err;
    auto run = nlohmann::json::parse(started.out);
    EXPECT_EQ(run["processExitCode"], 0);
    ASSERT_EQ(run["statusReports"].size(), 1u);
    EXPECT_EQ(run["statusReports"][0]["state"], "stopped");
    EXPECT_EQ(run["statusReports"][0]["win32ExitCode"], 0);
    // A third process reads the state back, which shows that the run was recorded on the machine
    // and not only printed by the start.
    auto shown = nlohmann::json::parse(run_process(pyrrox_sim_executable(), {"show"}, env).out);
    EXPECT_EQ(shown["services"]["services"]["ZarodeDUVRuntime"]["runs"].size(), 1u);
}

}  // namespace
}  // namespace pyrrox::testing
