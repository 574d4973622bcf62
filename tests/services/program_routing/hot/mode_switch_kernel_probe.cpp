// Starts the stand-in kernel of a TUN launch with program rules (in a process
// with the machine's elevated environment and the flow channel the test
// names), stages the runtime state of the connected session with the
// kernel's receipt, and runs the mode step through a sequence of rows: the
// user's wanted mode under a new mode revision, synthetic flows opened
// before, and what each row changes around the step. Prints one JSON object
// with, per row, the step's result, the PATCHes the kernel logged, the
// journal's and the control's confirmation, the clean-up record, the
// observations and which flows the channel reported closed.
//   mode_switch_kernel_probe <resource folder> <VLESS server port> <flow socket>
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/program_routing/source/slot.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "support/flow_client.h"
#include "hot_kernel_probe.h"

using namespace pyrrox;
namespace pr = pyrrox::program_routing;
namespace probe = pyrrox::program_routing_hot::kernel_probe;

namespace {

nlohmann::json cleanup_json(const pr::Cleanup& c) {
    return {{"modeRevision", c.mode_revision}, {"ids", c.ids.size()},      {"attempted", c.attempted},
            {"limited", c.limited},            {"rounds", c.rounds},       {"roundIds", c.round_ids.size()}};
}

class Rows {
public:
    Rows(const probe::TunKernel& kernel, std::string socket)
        : dir_(kernel.dir), log_(kernel.log), client_(kernel.client), flows_(socket) {}

    std::vector<std::string> open_flows(int count) { return probe::open_tool_flows(flows_, count, 3, 41000, opened_); }

    // One pass of the mode step; `old` are the flows whose closing the row reports.
    nlohmann::json step(const std::vector<std::string>& old,
                        const std::function<void()>& before_step = nullptr) {
        nlohmann::json row;
        const int changes = probe::count_in_file(log_, "updated mode: ");
        auto result = probe::run_mode_pass(*client_, dir_, before_step);
        row["result"] = result ? nlohmann::json(nullptr) : nlohmann::json(result.error());
        row["patches"] = probe::count_in_file(log_, "updated mode: ") - changes;
        const pr::Journal after = **pr::load_program_rules_journal(dir_);
        row["confirmedEnabled"] = after.confirmed_enabled ? nlohmann::json(*after.confirmed_enabled) : nullptr;
        row["confirmedModeRevision"] = after.confirmed_mode_revision;
        row["modeRevision"] = after.mode_revision;
        row["revision"] = after.revision;
        row["modeError"] = after.mode_error ? nlohmann::json(*after.mode_error) : nullptr;
        row["cleanup"] = cleanup_json(after.cleanup);
        auto control = pr::read_acceptance_control(dir_);
        if (control && *control && (*control)->confirmed) {
            const auto& c = *(*control)->confirmed;
            row["confirmed"] = {{"instance", c.instance == after.instance},
                                {"revision", c.revision},
                                {"enabled", c.enabled},
                                {"cleanupPending", c.cleanup_pending}};
        } else {
            row["confirmed"] = nullptr;
        }
        // The kernel closes a flow before it answers its DELETE.
        int closed = 0;
        for (const auto& id : old) {
            if (closed_.count(id) || !flows_.wait_closed(id, std::chrono::milliseconds(500))) continue;
            closed_.insert(id);
            ++closed;
        }
        row["closed"] = closed;
        row["stillOpen"] = static_cast<int>(old.size()) - static_cast<int>(std::count_if(old.begin(), old.end(), [&](const std::string& id) { return closed_.count(id) > 0; }));
        nlohmann::json seen = nlohmann::json::array();
        while (auto next = observations_->try_receive()) seen.push_back(next->phase + "/" + next->code);
        row["observations"] = seen;
        return row;
    }

    pr::Path dir_;
    std::string log_;
    std::shared_ptr<http::Client> client_;
    pyrrox::testing::FlowClient flows_;
    std::optional<pr::RoutingObservationReceiver> observations_ = pr::open_routing_observation_queue();
    std::set<std::string> closed_;
    int opened_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    return probe::run_probe(argc, argv, [](probe::TunKernel& kernel, const std::string& socket, nlohmann::json& out) {
        const auto& dir = kernel.dir;
        out["log"] = true;
        out["logPath"] = kernel.log;
        Rows rows(kernel, socket);
        out["acknowledged"] = probe::wait_for_journal(dir, probe::both_acknowledged);

        // Already in the wanted mode ("program_off" of the launch), the
        // journal behind; then the same step once more.
        const auto early = rows.open_flows(2);
        out["alreadyLagging"] = rows.step(early);
        out["alreadyCurrent"] = rows.step(early);

        // On, with 20 flows of the old mode: 16 by the first call, 4 by the next.
        auto old = early;
        for (const auto& id : rows.open_flows(18)) old.push_back(id);
        probe::want_mode(dir, true);
        out["switchOnFirst"] = rows.step(old);
        out["switchOnNext"] = rows.step(old);

        // Off while a new target's content is still to be published: runs at once.
        probe::want_mode(dir, false);
        const auto last = rows.open_flows(1);
        out["offContentPending"] = rows.step(last, [&] {
            (void)pr::update_hot_publication(dir, [](pr::Journal& j) -> Result<void> {
                j.queued = j.accepted;
                j.queued->source_saved_revision += 1;
                return {};
            });
        });

        // On while the proxy slot waits for the kernel's acknowledgement (the
        // rule source stopped, so that nothing acknowledges it meanwhile);
        // then, acknowledged, the same mode revision switches with no flow open.
        probe::want_mode(dir, true);
        out["onUnacknowledged"] = rows.step({}, [&] {
            (void)program_rule_source::clear_rule_source();
            (void)pr::update_hot_publication(dir, [](pr::Journal& j) -> Result<void> {
                j.queued.reset();
                j.proxy.acknowledged = false;
                return {};
            });
        });
        out["onNone"] = rows.step({}, [&] {
            (void)pr::update_hot_publication(dir, [](pr::Journal& j) -> Result<void> {
                j.proxy.acknowledged = true;
                return {};
            });
        });
    });
}
