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
#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/app_paths.h"
#include "platform/process.h"
#include "services/kernel_launch/kernel_start.h"
#include "services/kernel_launch/launch_test_support.h"
#include "services/kernel_live_capture/diagnostic_state_store.h"
#include "services/kernel_process/kernel_process_state.h"
#include "services/program_rule_source/slot.h"
#include "services/program_routing/acceptance_sync.h"
#include "services/program_routing/journal.h"
#include "services/program_routing/routing_observation.h"
#include "services/program_routing/store.h"
#include "services/program_routing_hot/control_api.h"
#include "services/program_routing_hot/mode_switch.h"
#include "services/routing_observer/api_identity_proof.h"
#include "services/runtime_state_store/state_files.h"
#include "services/runtime_state_store/state_paths.h"
#include "support/flow_client.h"

using namespace pyrrox;
namespace kl = pyrrox::kernel_launch;
namespace kp = pyrrox::kernel_process;
namespace pr = pyrrox::program_routing;
namespace hot = pyrrox::program_routing_hot;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The "updated mode:" lines the kernel has logged so far.
int logged_mode_changes(const std::string& log) {
    const std::string text = read_text(log);
    int count = 0;
    for (auto at = text.find("updated mode: "); at != std::string::npos; at = text.find("updated mode: ", at + 1)) {
        ++count;
    }
    return count;
}

nlohmann::json cleanup_json(const pr::Cleanup& c) {
    return {{"modeRevision", c.mode_revision}, {"ids", c.ids.size()},      {"attempted", c.attempted},
            {"limited", c.limited},            {"rounds", c.rounds},       {"roundIds", c.round_ids.size()}};
}

class Rows {
public:
    Rows(pr::Path dir, std::string log, std::string socket)
        : dir_(std::move(dir)), log_(std::move(log)), flows_(socket) {
        client_ = *routing_observer::kernel_control_api_client();
    }

    // The user's wanted mode under the next mode revision, as the commands
    // write it, carried into the journal as the publisher's pass does.
    bool want(bool enabled) {
        auto lock = pr::lock_program_routing_dir(dir_);
        if (!lock) return false;
        auto control = pr::read_acceptance_control(dir_);
        if (!control || !*control) return false;
        pr::Control next = **control;
        next.desired_enabled = enabled;
        next.mode_revision += 1;
        return static_cast<bool>(pr::write_acceptance_control(dir_, next));
    }

    std::vector<std::string> open_flows(int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            auto flow = flows_.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(41000 + opened_++),
                                    "example.test:443", "C:\\Apps\\tool" + std::to_string(i % 3) + ".exe");
            ids.push_back(flow.value("id", ""));
        }
        return ids;
    }

    bool wait_acknowledged() {
        for (int i = 0; i < 100; ++i) {
            auto journal = pr::load_program_rules_journal(dir_);
            if (journal && *journal && (*journal)->blocked.acknowledged && (*journal)->proxy.acknowledged) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // One pass: the acceptance synchronised, then the mode step with the held
    // control; `old` are the flows whose closing the row reports.
    nlohmann::json step(const std::vector<std::string>& old,
                        const std::function<void()>& before_step = nullptr) {
        nlohmann::json row;
        const int changes = logged_mode_changes(log_);
        auto stored = pr::load_program_rules_journal(dir_);
        if (!stored || !*stored) return {{"error", "no journal"}};
        if (auto synced = pr::sync_journal_with_acceptance(dir_, **stored); !synced) {
            return {{"error", "sync: " + synced.error()}};
        }
        if (before_step) before_step();
        pr::Journal pass = **pr::load_program_rules_journal(dir_);
        auto held = pr::load_context_acceptance(dir_, pass);
        if (!held) return {{"error", "acceptance: " + held.error()}};
        if (*held) pr::apply_control_to_journal(pass, **held);

        auto result = hot::switch_kernel_mode(*client_, dir_, pass, *held, hot::system_control_api_ops());
        row["result"] = result ? nlohmann::json(nullptr) : nlohmann::json(result.error());
        row["patches"] = logged_mode_changes(log_) - changes;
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
    pyrrox::testing::FlowClient flows_;
    std::shared_ptr<http::Client> client_;
    std::optional<pr::RoutingObservationReceiver> observations_ = pr::open_routing_observation_queue();
    std::set<std::string> closed_;
    int opened_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ::testing::InitGoogleTest();  // the support header's assertions report here
    kl::test::prepare_state();
    // A running diagnostic capture gives the launch its log file, where the
    // kernel writes its "updated mode:" lines.
    kernel_live_capture::KernelDiagnosticLogState capture;
    capture.started_at = "2026-12-19T07:00:00+00:00";
    capture.reason = "manual-diagnostics";
    capture.owner_pid = platform::current_process_id();
    capture.access_log = "capture-access.log";
    capture.error_log = "capture-error.log";
    capture.process_log = "capture-process.log";
    (void)kernel_live_capture::write_kernel_diagnostic_state(capture);
    nlohmann::json out;
    kp::KernelProcessState state;
    auto started = kl::test::start_tun_kernel(state, argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])));
    out["error"] = started ? nullptr : nlohmann::json(started.error());
    const auto dir = pr::resolve_program_routing_dir().value();
    auto journal = pr::read_hot_publication(dir);
    if (started && journal && *journal && (*journal)->core) {
        kl::test::write_tun_intent(kl::test::kRevision);
        kl::test::write_session_snapshot(runtime_state::RuntimeStatus::Connected, *(*journal)->core);
        auto config = nlohmann::json::parse(read_text(app_paths::kernel_config_file(false).value().string()), nullptr,
                                            false);
        const std::string log = config.is_object() ? config["log"].value("output", "") : "";
        out["log"] = !log.empty();
        out["logPath"] = log;
        Rows rows(dir, log, argv[3]);
        out["acknowledged"] = rows.wait_acknowledged();

        // Already in the wanted mode ("program_off" of the launch), the
        // journal behind; then the same step once more.
        const auto early = rows.open_flows(2);
        out["alreadyLagging"] = rows.step(early);
        out["alreadyCurrent"] = rows.step(early);

        // On, with 20 flows of the old mode: 16 by the first call, 4 by the next.
        auto old = early;
        for (const auto& id : rows.open_flows(18)) old.push_back(id);
        rows.want(true);
        out["switchOnFirst"] = rows.step(old);
        out["switchOnNext"] = rows.step(old);

        // Off while a new target's content is still to be published: runs at once.
        rows.want(false);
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
        rows.want(true);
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
    }
    kl::test::stop_tun_kernel(state);
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
