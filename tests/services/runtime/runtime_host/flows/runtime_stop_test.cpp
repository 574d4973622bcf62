// The runtime stop on temporary machines, as one table: each row lays down a
// state and what the machine still holds, runs the stop with the real kernel
// stop, filter clean-up, system proxy and read-backs (only the route journal's
// clearing and, where a row needs it, the filter probe stand in), and checks
// the answer, the state written and how many snapshot writes reached the disk.
#include "services/runtime/runtime_host/runtime_stop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "services/state/runtime_state_store/state_fixture.h"
#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_host {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
namespace pv = system_proxy::proxy_values;
using namespace runtime_state_store::testing_support;
using namespace std::chrono_literals;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
using system_route::RouteClearResult;

// Public, so that the table's rows can arrange the machine through it.
class RuntimeStop : public StateMachine {
public:
    using StateMachine::dir;
    using StateMachine::paths;

    // The user's own proxy, intent revision 5 applied and off (once a row has
    // staged a newer one, the highest revision this process has known there:
    // revisions never go back), and the count of snapshot writes that reach
    // their final rename (refused ones do not).
    void prepare() {
        pv::set_user_values();
        // With no newer revision known this gives 5. After the row that stages revision 6, later
        // rows work from the value returned here, so the intent file and the snapshot below have
        // to use revision_ and not a literal 5.
        revision_ = runtime_state_store::raise_known_intent_revision(paths().intent, 5);
        write_text(paths().intent, sample_intent(revision_).to_file_text());
        runtime_state::RuntimeSnapshotV2 off;
        off.applied_intent_revision = revision_;
        write_text(paths().snapshot, off.to_file_text());
        context_.clock = &time_;
        context_.sleeper = &time_;
        // Reports success but deletes nothing, so a route-state.json that a test lays down is
        // still there when the read-back looks for it.
        context_.kernel.clear_routes = [this]() -> Result<RouteClearResult> {
            ++route_clears_;
            return RouteClearResult{};
        };
        // This fault serves as a counter. It delays each matching rename by 1 ms without failing
        // it, and its "seen" figure is what snapshot_writes() reads. The key limits it to the
        // snapshot path, so intent writes are not counted. It is added after the snapshot has been
        // laid down above.
        sim::FaultSpec writes;
        writes.call = "MoveFileExW";
        writes.kind = sim::FaultKind::Delay;
        writes.ms = 1;
        writes.key = paths().snapshot.string();
        ASSERT_TRUE(sim::add_fault(writes));
    }

    // A failed load is recorded as a test failure and a default state is returned, so the caller
    // can go on without unwrapping an error.
    PersistedRuntimeState loaded() {
        auto state = runtime_state_store::load_runtime_state();
        EXPECT_TRUE(state) << state.error();
        return state ? std::move(state).value() : PersistedRuntimeState{};
    }
    // Gives -1 when the fault table cannot be read or has no counting entry. No row expects that
    // number, so a lost counter shows up as a mismatch and not as zero writes.
    int snapshot_writes() {
        auto listed = sim::list_faults();
        if (!listed) return -1;
        const nlohmann::json table = std::move(listed).value();
        for (std::size_t i = 0; i < table.size(); ++i) {
            // The kind has to match as well as the call, because a row may add its own MoveFileExW
            // entry that refuses a write. Only the delay entry from prepare() is the counter.
            if (table[i]["call"] == "MoveFileExW" && table[i]["kind"] == "delay") return table[i]["seen"].get<int>();
        }
        return -1;
    }
    runtime_state::RuntimeSnapshotV2 on_disk() {
        return runtime_state::RuntimeSnapshotV2::deserialize(read_text(paths().snapshot)).value();
    }
    // Moves only the intent file ahead, for example from 5 to 6. The snapshot's applied revision
    // and revision_ stay behind, and that difference is what the stop has to notice. revision_
    // catches up at the next prepare().
    void stage_new_intent() {
        // The GUI stages the next revision through the store's writer.
        ASSERT_TRUE(runtime_state_store::update_runtime_state([this](runtime_state_store::LockedRuntimeState& locked) {
            runtime_state::RuntimeIntentV2 intent = locked.files().intent;
            intent.revision = revision_ + 1;
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        }));
    }

    testing::FakeTime time_;
    // No test here stores a child in it, so the real kernel stop takes its path without a child.
    kernel_process::KernelProcessState kernel_;
    // Filled by prepare(), then adjusted by a row's arrange step, and reset at the end of each
    // row. An override set before prepare() could be overwritten.
    RuntimeStopContext context_;
    int route_clears_ = 0;
    std::uint64_t revision_ = 5;
};

// Changes only the state in memory; the snapshot on disk still says Off until the stop writes. The
// timestamps and reasons are filled in so that the later checks for empty fields prove they were
// reset. wfp_enabled is left alone, which the filter rows depend on.
void make_connected(PersistedRuntimeState& state) {
    state.runtime_status = RuntimeStatus::Connected;
    state.session_active = true;
    state.started_at = "2025-03-04T05:00:00+00:00";
    state.connection_started_at = "2025-03-04T05:00:00+00:00";
    state.enforcement_state.routes_applied = true;
    state.network_change_reason = "gateway changed";
    state.failure_reason = "earlier";
}

// Builds the whole expected message. For example, errors "x" with only route set gives "disconnect
// network recovery incomplete: x; residue_readback=route:true wfp:false
// managed_system_proxy:false".
std::string incomplete(const std::string& errors, bool route, bool wfp, bool proxy) {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return "disconnect network recovery incomplete: " + errors + "; residue_readback=route:" + flag(route) +
           " wfp:" + flag(wfp) + " managed_system_proxy:" + flag(proxy);
}

kill_switch_cleanup::WfpPolicyPresence presence(bool provider, std::uint64_t unknown) {
    kill_switch_cleanup::WfpPolicyPresence p;
    p.provider_present = provider;
    p.unknown_reference_count = unknown;
    return p;
}

TEST_F(RuntimeStop, OutcomesOfTheStop) {
    struct Case {
        const char* name;
        std::function<void(RuntimeStop&, PersistedRuntimeState&)> arrange;
        // A text that ends in ": " is compared as a beginning only, for rows whose remaining text
        // is not spelled out. Any other text has to match the whole error, so a full message must
        // not end that way.
        std::optional<std::string> error;  // none: success
        RuntimeStatus status;              // in memory and on disk (unless the final write was refused)
        int writes;
    };
    const Case cases[] = {
        {"at rest: a silent clean-up with one write", [](RuntimeStop&, PersistedRuntimeState&) {}, std::nullopt,
         RuntimeStatus::Off, 1},
        {"at rest, the route journal survives",
         [](RuntimeStop& t, PersistedRuntimeState&) { write_text(t.dir() / "route-state.json", "{}"); },
         incomplete("route-readback: route journal remains after cleanup", true, false, false), RuntimeStatus::Error,
         1},
        {"connected: every transition written", [](RuntimeStop&, PersistedRuntimeState& s) { make_connected(s); },
         std::nullopt, RuntimeStatus::Off, 4},
        {"a newer intent staged while the kernel stops",
         [](RuntimeStop& t, PersistedRuntimeState& s) {
             make_connected(s);
             // Stages the newer intent first and then runs the real kernel stop, so the change
             // falls in the middle of the runtime stop. The snapshot writes that follow are
             // refused, which leaves two counted writes and Disconnecting on disk while the state
             // in memory reaches Off.
             t.context_.stop_kernel = [&t](kernel_process::KernelProcessState& k) {
                 t.stage_new_intent();
                 return stop_kernel_process(k, t.context_.kernel);
             };
         },
         "__runtime_intent_changed__", RuntimeStatus::Off, 2},
        {"the first write fails for another reason",
         [](RuntimeStop& t, PersistedRuntimeState& s) {
             make_connected(s);
             sim::FaultSpec spec;
             spec.call = "MoveFileExW";
             spec.status = platform::kErrorAccessDenied;
             spec.key = t.paths().snapshot.string();
             // Only the first snapshot rename is refused. Later ones go through, so the Error
             // status can still be checked on disk.
             spec.nth(1);
             ASSERT_TRUE(sim::add_fault(spec));
         },
         "disconnect network recovery incomplete: snapshot-persist-disconnecting: ", RuntimeStatus::Error, 4},
        {"the kernel stop fails, the later stages still run",
         [](RuntimeStop& t, PersistedRuntimeState& s) {
             make_connected(s);
             // Replaces the kernel stop entirely, including the route clearing it can do itself.
             // The route_clears_ check after the run therefore shows that the runtime stop has a
             // route stage of its own.
             t.context_.stop_kernel = [](kernel_process::KernelProcessState&) -> Result<void> {
                 return fail("kernel would not go");
             };
         },
         incomplete("[runtime-host] network cleanup stage failed kernel-stop: kernel would not go", false, false,
                    false),
         RuntimeStatus::Error, 4},
        {"filters recorded as applied get the leased clear",
         [](RuntimeStop&, PersistedRuntimeState& s) {
             // This one flag is all that sets the row apart from a runtime at rest, yet four
             // writes are expected and not one. The refused transaction makes the filter clear
             // visible through its error.
             s.enforcement_state.wfp_enabled = true;
             sim::FaultSpec spec;
             spec.call = "FwpmTransactionBegin0";
             spec.status = platform::kErrorAccessDenied;
             ASSERT_TRUE(sim::add_fault(spec));
         },
         "disconnect network recovery incomplete: [runtime-host] network cleanup stage failed wfp-clear: ",
         RuntimeStatus::Error, 4},
        {"without them nothing of the filters remains to clear",
         [](RuntimeStop&, PersistedRuntimeState& s) {
             // The same refusal as in the row above, but wfp_enabled stays false. Success shows
             // that the stop did not depend on a filter transaction here.
             make_connected(s);
             sim::FaultSpec spec;
             spec.call = "FwpmTransactionBegin0";
             spec.status = platform::kErrorAccessDenied;
             ASSERT_TRUE(sim::add_fault(spec));
         },
         std::nullopt, RuntimeStatus::Off, 4},
        {"the kernel's port with another bypass list is the user's",
         [](RuntimeStop&, PersistedRuntimeState&) {
             // The address is the same one the managed rows below write; the bypass list differs.
             // Type 1 is REG_SZ. If the address alone decided, these settings would count as the
             // managed proxy.
             pv::set_setting("ProxyServer", 1, pv::utf16z("127.0.0.1:22109"));
             pv::set_setting("ProxyOverride", 1, pv::utf16z("<local>"));
             ASSERT_TRUE(platform::registry_delete_value(platform::RegistryHive::CurrentUser,
                                                         system_proxy::kInternetSettingsKey, "AutoConfigURL"));
         },
         std::nullopt, RuntimeStatus::Off, 1},
        {"the managed proxy without its lease is turned off",
         [](RuntimeStop&, PersistedRuntimeState&) {
             // Written directly, with no lease recorded. Success needs the read-back to find the
             // managed proxy off; left on, it would be reported as in the next row.
             ASSERT_TRUE(system_proxy::write_internet_settings_proxy("127.0.0.1:22109"));
         },
         std::nullopt, RuntimeStatus::Off, 1},
        {"the managed proxy that cannot be turned off remains",
         [](RuntimeStop&, PersistedRuntimeState&) {
             ASSERT_TRUE(system_proxy::write_internet_settings_proxy("127.0.0.1:22109"));
             // Added after the proxy has been written, so that the refusal meets the stop and not
             // this set-up. The stop then reports two errors, the failed clear and the read-back
             // that still finds the proxy on.
             ASSERT_TRUE(sim::add_fault(pv::fault("RegSetValueExW", platform::kErrorAccessDenied,
                                                  std::string("HKCU\\") + system_proxy::kInternetSettingsKey +
                                                      "\\ProxyEnable")));
         },
         incomplete("[runtime-host] network cleanup stage failed system-proxy-clear: write registry value "
                    "ProxyEnable failed: Access is denied. (os error 5); system-proxy-readback: managed Pyrrox "
                    "proxy remains enabled",
                    false, false, true),
         RuntimeStatus::Error, 1},
        {"unknown references alone are no residue",
         [](RuntimeStop& t, PersistedRuntimeState&) {
             t.context_.probe_wfp = [] { return Result<kill_switch_cleanup::WfpPolicyPresence>(presence(false, 3)); };
         },
         std::nullopt, RuntimeStatus::Off, 1},
        {"a provider left behind is",
         [](RuntimeStop& t, PersistedRuntimeState&) {
             // The unknown count is 3 as in the row above; only the provider differs. That alone
             // turns the wfp flag true and the result into an error.
             t.context_.probe_wfp = [] { return Result<kill_switch_cleanup::WfpPolicyPresence>(presence(true, 3)); };
         },
         incomplete("wfp-readback: managed policy remains enabled=false provider=true sublayer=false "
                    "managedFilters=0 referencedFilters=0 unknownReferences=3",
                    false, true, false),
         RuntimeStatus::Error, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        PersistedRuntimeState state = loaded();
        c.arrange(*this, state);
        // Has to be read before the stop, which rewrites the state. It selects which of the two
        // success reasons is expected below.
        const bool silent = is_runtime_at_rest(state);
        time_.advance(1h);  // past the window the previous row opened

        auto stopped = ensure_runtime_stopped(kernel_, state, context_);
        if (!c.error) {
            EXPECT_TRUE(stopped) << stopped.error();
        } else if (c.error->ends_with(": ")) {  // the row names the beginning; nothing remains
            ASSERT_FALSE(stopped);
            EXPECT_TRUE(stopped.error().starts_with(*c.error)) << stopped.error();
            EXPECT_NE(stopped.error().find("residue_readback=route:false wfp:false managed_system_proxy:false"),
                      std::string::npos)
                << stopped.error();
        } else {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), *c.error);
        }
        EXPECT_EQ(snapshot_writes(), c.writes);
        EXPECT_GE(route_clears_, 1) << "the route stage runs whatever came before";
        // The clock was moved on by an hour before the stop, so a window left by the previous row
        // cannot satisfy this check.
        EXPECT_TRUE(ipv6_egress::is_network_observation_suppressed(time_));
        EXPECT_EQ(state.runtime_status, c.status);
        // The session fields are cleared on failure too, so these checks stand outside the branch
        // on the status.
        EXPECT_FALSE(state.session_active);
        EXPECT_FALSE(state.started_at);
        EXPECT_FALSE(state.connection_started_at);
        if (c.status == RuntimeStatus::Off) {
            EXPECT_EQ(state.last_transition_reason, silent ? "silent cleanup completed" : "disconnect completed");
            EXPECT_FALSE(state.failure_reason);
            EXPECT_FALSE(state.network_change_reason);
            EXPECT_EQ(state.enforcement_state, runtime_state::EnforcementState{});
        } else {
            EXPECT_EQ(state.failure_reason, stopped.error());
            EXPECT_EQ(state.enforcement_state.failure_reason, stopped.error());
            EXPECT_EQ(state.last_transition_reason, stopped.error());
        }
        if (!c.error || *c.error != "__runtime_intent_changed__") {
            auto disk = on_disk();
            EXPECT_EQ(disk.runtime_status, c.status);
            EXPECT_EQ(disk.applied_intent_revision, revision_);
            EXPECT_EQ(disk.last_transition_reason, state.last_transition_reason);
        } else {
            EXPECT_EQ(on_disk().runtime_status, RuntimeStatus::Disconnecting) << "the refused writes left it";
        }

        // All rows share one fixture and one machine. A leftover fault would hit the next row's
        // set-up, and an old counting entry could be found before the new one.
        ASSERT_TRUE(sim::clear_faults());
        fs::remove(dir() / "route-state.json");
        route_clears_ = 0;
        // Drops the row's stop_kernel and probe_wfp overrides, which prepare() does not reset, so
        // the next row gets the real ones again.
        context_ = {};
    }
}

// The failure state keeps what the read-backs found: routes and filters, and
// the IPv6 route only together with the routes.
TEST_F(RuntimeStop, FailureStateRecordsTheResidue) {
    prepare();
    PersistedRuntimeState state = loaded();
    make_connected(state);
    state.enforcement_state.ipv6_route_applied = true;
    state.base_network = runtime_state::BaseNetworkSnapshot{};
    write_text(dir() / "route-state.json", "{}");
    // The probe itself fails, so nothing is known about the filters. The stop counts that as
    // residue: wfp_enabled is expected true below although it was not set beforehand.
    context_.probe_wfp = [] { return Result<kill_switch_cleanup::WfpPolicyPresence>(fail("engine unavailable")); };

    auto stopped = ensure_runtime_stopped(kernel_, state, context_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), incomplete("route-readback: route journal remains after cleanup; "
                                          "wfp-readback: engine unavailable",
                                          true, true, false));
    EXPECT_TRUE(state.enforcement_state.routes_applied);
    EXPECT_TRUE(state.enforcement_state.wfp_enabled);
    EXPECT_TRUE(state.enforcement_state.ipv6_route_applied);
    EXPECT_TRUE(state.enforcement_state.last_updated_at);
    EXPECT_FALSE(state.base_network);
    EXPECT_EQ(state.network_change_reason, "gateway changed") << "only the success path resets the rest";
}

}  // namespace
}  // namespace pyrrox::runtime_host
