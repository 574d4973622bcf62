// The elevated recovery child's launch through the machine's runas, with a
// probe standing in for the child: the command line it received and how its
// end (or its lack of one) becomes the outcome, on the injected clock.
#include "services/runtime/elevated_launch/elevated_launch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_calls.h"
#include "services/state/startup_recovery/process_identity.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

using namespace std::chrono_literals;
namespace winproc = platform::winproc;

// The probe's real child, with its end placed on the injected clock: until
// then every wait runs out after advancing the clock by its limit; from then
// on the real child is waited for (it ends at once unless told otherwise).
class TimedChild final : public ElevatedChild {
public:
    TimedChild(std::unique_ptr<ElevatedChild> child, testing::FakeTime& time,
               std::optional<std::chrono::nanoseconds> ends_at)
        : child_(std::move(child)), time_(time), ends_at_(ends_at) {}

    std::uint32_t wait(std::chrono::milliseconds limit) override {
        const auto now = time_.elapsed();
        if (!ends_at_ || now + limit < *ends_at_) {
            time_.advance(limit);
            return kWaitTimeout;
        }
        if (now < *ends_at_) time_.advance(*ends_at_ - now);
        return child_->wait(20s);
    }
    Result<std::uint32_t> exit_code() override { return child_->exit_code(); }

private:
    std::unique_ptr<ElevatedChild> child_;
    testing::FakeTime& time_;
    std::optional<std::chrono::nanoseconds> ends_at_;
};

// Tells the probe how to end: its exit code, and a real delay (long for a
// child that never ends within the test).
void plan_probe(const testing::TempMachine& machine, std::uint32_t exit_code, std::chrono::milliseconds delay) {
    std::ofstream(machine.root() / "recovery-probe.json")
        << nlohmann::json{{"exitCode", exit_code}, {"delayMs", delay.count()}}.dump();
}

ElevatedRecoveryOps probe_ops(testing::FakeTime& time, std::optional<std::chrono::nanoseconds> ends_at) {
    ElevatedRecoveryOps ops = elevated_recovery_ops();
    ops.current_executable = [] { return Result<platform::Path>(platform::Path(testing::helper_executable("recovery_probe"))); };
    auto machine_start = ops.start_elevated;
    ops.start_elevated = [machine_start, &time, ends_at](const platform::Path& file, const std::string& parameters)
        -> Result<std::unique_ptr<ElevatedChild>> {
        auto started = machine_start(file, parameters);
        if (!started || !*started) return started;
        return std::unique_ptr<ElevatedChild>(std::make_unique<TimedChild>(std::move(started).value(), time, ends_at));
    };
    ops.clock = &time;
    ops.sleeper = &time;
    return ops;
}

// Whether the process still runs; it is ended either way.
bool still_running_then_end(std::uint32_t pid) {
    auto process = winproc::open_process(winproc::kProcessTerminate | winproc::kSynchronize, false, pid);
    if (!process) return false;
    const bool running = winproc::wait_for_single_object(*process, 0) == winproc::kWaitTimeout;
    (void)winproc::terminate_process(*process, 1);
    return running;
}

TEST(ElevatedRecoveryLaunch, ChildCommandLineAndOutcome) {
    const std::uint32_t own_pid = platform::current_process_id();
    auto own = startup_recovery::query_process_identity(own_pid);
    ASSERT_TRUE(own) << own.error();
    const std::string launcher = std::to_string(own_pid) + ":" + std::to_string(own->creation_time);
    const auto operation = *uuid::parse_uuid("00112233-4455-4677-8899-AABBCCDDEEFF");
    const ParentIdentity gui{4242, 133'000'000'000'000'123};
    const std::optional<std::chrono::nanoseconds> never;
    constexpr auto kLong = 600s;  // the probe's real delay when it must outlive the launch

    struct Row {
        const char* name;
        ElevatedRecoveryRequest request;
        std::vector<std::string> arguments;
        std::uint32_t exit_code = 0;
        std::optional<std::chrono::nanoseconds> ends_at;  // on the injected clock; none: never
        std::string outcome;                              // empty: success
        bool declined = false;
        bool left_running = false;
    };
    const Row rows[] = {
        {"the cache-clear shape",
         {NetworkRecoveryAction::Clear, false, gui, CacheClearClaim{7, operation}},
         {"--network-recovery=clear", "--cache-clear-revision=7",
          "--cache-clear-operation=00112233-4455-4677-8899-aabbccddeeff", "--runtime-host-parent=4242:133000000000000123"},
         0, 30s, ""},
        {"repair with uninstall names the launcher",
         {NetworkRecoveryAction::Status, true, std::nullopt, std::nullopt},
         {"--network-recovery=repair", "--uninstall", "--network-recovery-parent=" + launcher},
         0, 0s, ""},
        {"a failing child", {NetworkRecoveryAction::Clear}, {"--network-recovery=clear"}, 3, 0s,
         "elevated network recovery failed exit_code=3"},
        {"a declined prompt", {NetworkRecoveryAction::Repair}, {"--network-recovery=repair"}, 0, 0s,
         "failed to launch elevated network recovery: The operation was canceled by the user. (os error 1223)", true},
        {"the plain wait runs out", {NetworkRecoveryAction::Repair}, {"--network-recovery=repair"}, 0, never,
         "timed out waiting for elevated network recovery wait_status=258", false, true},
        {"a claim child inside its deadline", {NetworkRecoveryAction::Clear, false, gui, CacheClearClaim{0, operation}},
         {"--network-recovery=clear", "--cache-clear-revision=0",
          "--cache-clear-operation=00112233-4455-4677-8899-aabbccddeeff", "--runtime-host-parent=4242:133000000000000123"},
         4, 119s, "elevated network recovery failed exit_code=4"},
        {"a claim child ending after 130 s", {NetworkRecoveryAction::Clear, false, gui, CacheClearClaim{9, operation}},
         {"--network-recovery=clear", "--cache-clear-revision=9",
          "--cache-clear-operation=00112233-4455-4677-8899-aabbccddeeff", "--runtime-host-parent=4242:133000000000000123"},
         0, 130s, "cache_clear_elevated_recovery_timeout"},
        {"a claim child never ending", {NetworkRecoveryAction::Clear, false, gui, CacheClearClaim{9, operation}},
         {"--network-recovery=clear", "--cache-clear-revision=9",
          "--cache-clear-operation=00112233-4455-4677-8899-aabbccddeeff", "--runtime-host-parent=4242:133000000000000123"},
         0, never, "cache_clear_elevated_recovery_timeout", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempMachine machine;
        if (row.declined) machine.set("elevationPrompt", "decline");
        plan_probe(machine, row.exit_code, row.ends_at ? 0ms : std::chrono::milliseconds(kLong));
        testing::FakeTime time;

        auto outcome = launch_elevated_network_recovery(row.request, probe_ops(time, row.ends_at));
        EXPECT_EQ(outcome ? std::string() : outcome.error(), row.outcome);

        auto launches = machine.store("shell")["launches"];
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0]["call"], "ShellExecuteExW");
        EXPECT_EQ(launches[0]["arguments"], nlohmann::json(row.arguments));
        if (row.declined) {
            EXPECT_EQ(launches[0]["outcome"], "declined");
            EXPECT_EQ(outcome.failure().os_code, 1223);
            continue;
        }
        ASSERT_EQ(launches[0]["outcome"], "started");
        EXPECT_EQ(still_running_then_end(launches[0]["pid"].get<std::uint32_t>()), row.left_running);
    }
}

TEST(ElevatedRecoveryLaunch, WaitsOnTheInjectedClock) {
    const auto operation = *uuid::parse_uuid("00112233-4455-4677-8899-aabbccddeeff");
    const ElevatedRecoveryRequest claim{NetworkRecoveryAction::Clear, false, std::nullopt, CacheClearClaim{1, operation}};
    struct Row {
        const char* name;
        ElevatedRecoveryRequest request;
        std::optional<std::chrono::nanoseconds> ends_at;
        std::chrono::nanoseconds waited_at_least;
        std::chrono::nanoseconds waited_at_most;
    };
    const Row rows[] = {
        // One wait of the whole limit.
        {"plain", {NetworkRecoveryAction::Repair}, std::nullopt, 120s, 120s},
        // Steps of 250 ms with 10 ms between them, given up on at the bound.
        {"claim, never ending", claim, std::nullopt, 150s, 150s + 260ms},
        {"claim, ending at 130 s", claim, 130s, 130s, 130s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempMachine machine;
        plan_probe(machine, 0, row.ends_at ? 0ms : std::chrono::milliseconds(600s));
        testing::FakeTime time;
        auto outcome = launch_elevated_network_recovery(row.request, probe_ops(time, row.ends_at));
        EXPECT_FALSE(outcome);
        EXPECT_GE(time.elapsed(), row.waited_at_least);
        EXPECT_LE(time.elapsed(), row.waited_at_most);
        if (row.request.cache_clear_claim) {
            EXPECT_EQ(outcome.code(), (ErrorCode{"cache_clear_elevated_recovery_timeout", Errc::timeout}));
            for (auto pause : time.sleeps()) EXPECT_EQ(pause, 10ms);
        } else {
            EXPECT_TRUE(time.sleeps().empty());
        }
        auto launches = machine.store("shell")["launches"];
        ASSERT_EQ(launches.size(), 1u);
        (void)still_running_then_end(launches[0]["pid"].get<std::uint32_t>());
    }
}

TEST(ElevatedRecoveryLaunch, NothingStartedWithoutAnExecutableAndNoHandleIsAFailure) {
    testing::TempMachine machine;
    testing::FakeTime time;
    ElevatedRecoveryOps ops = probe_ops(time, 0s);
    ops.current_executable = [] { return Result<platform::Path>(fail("current executable unavailable")); };
    auto outcome = launch_elevated_network_recovery({NetworkRecoveryAction::Clear}, ops);
    EXPECT_EQ(outcome.error(), "current executable unavailable");
    EXPECT_TRUE(machine.store("shell")["launches"].empty());

    ops = probe_ops(time, 0s);
    ops.start_elevated = [](const platform::Path&, const std::string&) {
        return Result<std::unique_ptr<ElevatedChild>>(std::unique_ptr<ElevatedChild>());
    };
    outcome = launch_elevated_network_recovery({NetworkRecoveryAction::Clear}, ops);
    EXPECT_EQ(outcome.error(), "elevated network recovery did not return a process handle");
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
