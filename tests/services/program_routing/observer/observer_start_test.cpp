// Starting a process's observation: eight threads at once start one observer
// and one exchange thread (by their names among the process's threads), a
// start whose thread cannot be made counts and leaves the next call to try
// again, and observations are then completed instead of dropped. Each test
// runs in a process of its own: the start is once per process.
#include "services/program_routing/observer/observer_start.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/program_routing/hot/hot_worker.h"
#include "services/runtime/runtime_host_loop/host_entry.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::routing_observer {
namespace observer_start_test {

using program_routing::routing_observer_state;

// How many of this process's threads carry `name` (as the kernel keeps it: 15 bytes).
int threads_named(const std::string& name) {
    const std::string kept = name.substr(0, 15);
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == kept) ++count;
    }
    ::closedir(tasks);
    return count;
}

program_routing::RoutingObservation observation() {
    program_routing::RoutingObservation o;
    o.phase = "hot-error";
    o.code = "worker-start-limited";
    return o;
}

TEST(ObserverStart, EightCallersAtOnceStartOneObserverAndOneExchange) {
    testing::TempMachine machine;
    program_routing::record_routing_observation(observation());
    EXPECT_EQ(routing_observer_state().dropped_events.load(), 1u) << "dropped before the start";
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([] { spawn_diagnostic_observer(); });
    callers.clear();
    ASSERT_TRUE(program_routing::routing_observation_queue_published());
    ASSERT_TRUE(testing::wait_until([] {
        return threads_named("program-routing-diagnostic-observer") == 1 &&
               threads_named("routing-observation-exchange") == 1;
    }));
    spawn_diagnostic_observer();
    EXPECT_EQ(threads_named("program-routing-diagnostic-observer"), 1);
    EXPECT_EQ(threads_named("routing-observation-exchange"), 1);
    EXPECT_EQ(routing_observer_state().start_failures.load(), 0u);

    for (int i = 0; i < 5; ++i) program_routing::record_routing_observation(observation());
    ASSERT_TRUE(testing::wait_until([] { return routing_observer_state().completed_events.load() == 5; }));
    EXPECT_EQ(routing_observer_state().dropped_events.load(), 1u) << "none dropped once started";
    EXPECT_EQ(routing_observer_state().accepted_events.load(), 5u);
}

TEST(ObserverStart, AThreadThatCannotStartIsCountedAndTheNextCallTriesAgain) {
    testing::TempMachine machine;
    ObserverStartSeams failing;
    failing.start_thread = [](std::string name, std::function<void()>) -> Result<void> {
        EXPECT_EQ(name, "program-routing-diagnostic-observer");
        return fail("no threads left");
    };
    spawn_diagnostic_observer(failing);
    EXPECT_EQ(routing_observer_state().start_failures.load(), 1u);
    EXPECT_FALSE(program_routing::routing_observation_queue_published());
    program_routing::record_routing_observation(observation());
    EXPECT_EQ(routing_observer_state().dropped_events.load(), 1u);

    spawn_diagnostic_observer();
    ASSERT_TRUE(program_routing::routing_observation_queue_published());
    program_routing::record_routing_observation(observation());
    ASSERT_TRUE(testing::wait_until([] { return routing_observer_state().completed_events.load() == 1; }));
    EXPECT_EQ(routing_observer_state().start_failures.load(), 1u);
    EXPECT_EQ(threads_named("program-routing-diagnostic-observer"), 1);
}

TEST(ObserverStart, TheRuntimeHostsPublisherStartStartsObservationFirst) {
    testing::TempMachine machine;
    // The host's own start, with the flag won as its loop wins it: the
    // publisher thread starts observation first, then finds no wanted "tun"
    // connection on this machine and ends, clearing the flag.
    program_routing_hot::publisher_running().store(true);
    EXPECT_TRUE(runtime_host_loop::runtime_host_loop_ops().start_program_rule_publisher());
    ASSERT_TRUE(testing::wait_until([] { return !program_routing_hot::publisher_running().load(); }));
    ASSERT_TRUE(program_routing::routing_observation_queue_published());
    ASSERT_TRUE(testing::wait_until([] {
        return threads_named("program-routing-diagnostic-observer") == 1 &&
               threads_named("routing-observation-exchange") == 1;
    }));
    program_routing::record_routing_observation(observation());
    ASSERT_TRUE(testing::wait_until([] { return routing_observer_state().completed_events.load() == 1; }));
    EXPECT_EQ(routing_observer_state().dropped_events.load(), 0u);
}

}  // namespace observer_start_test
}  // namespace pyrrox::routing_observer
