// A second observing process for the exchange tests: binds a report through
// a double behind the manual-diagnostics seam, opens its observation queue
// and runs the observer, leaves one owner observation, starts the exchange
// thread and records a few observations.
//   exchange_producer_probe <reportId> <startedAt>
// Prints its pid and a line feed, then runs until its standard input ends
// and stops its exchange thread (3 when it does not end within 2 s).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/observer/observation_exchange.h"
#include "services/program_routing/observer/routing_observer.h"
#include "support/manual_diagnostics_double.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    pyrrox::testing::ManualDiagnosticsDoubleScope session;
    session->state.report_id = argv[1];
    session->state.started_at = argv[2];
    session->state.active = true;

    auto receiver = program_routing::open_routing_observation_queue();
    if (!receiver) return 1;
    std::jthread observer([r = std::move(*receiver)](std::stop_token stop) mutable {
        routing_observer::run_routing_observer(std::move(r), stop);
    });
    // An owner observation for the report's snapshot (nobody listens on port 9).
    (void)program_routing::observe_api_port_owner(1, 9);
    routing_observer::spawn_observation_exchange_threads();
    for (int i = 0; i < 3; ++i) {
        program_routing::RoutingObservation o;
        o.phase = "rule-source";
        o.code = "body-offered";
        program_routing::record_routing_observation(o);
    }
    std::printf("%u\n", platform::current_process_id());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // As the runtime host does on its way out: an exchange cycle still running
    // while the session double and the statics are torn down would crash.
    if (!routing_observer::stop_observation_exchange_before_exit(std::chrono::seconds(2))) return 3;
    return 0;
}
