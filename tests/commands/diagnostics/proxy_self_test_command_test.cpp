// `run_proxy_only_self_test` with the self test behind its seam: the options'
// reader, the target rules, the view handed over, the time-out, the gate.
#include "commands/diagnostics/proxy_self_test_command.h"

#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "commands/shell/managed_states.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::commands::diagnostics {
namespace {

using runtime_state::ProxyNode;
using runtime_state::RuntimeView;

// Every field but the id and name keeps its default, so two nodes built from the same arguments
// compare equal.
ProxyNode named(std::string id, std::string name) {
    ProxyNode n;
    n.id = std::move(id);
    n.name = std::move(name);
    return n;
}

TEST(SelfTestCommand, OptionsAreReadByTheirKeyTable) {
    const auto read = [](const json::Value& v) { return ProxyOnlySelfTestOptions::from_value(v); };
    // An unknown key is skipped rather than refused, and the id keeps its blanks here: trimming is
    // left to the target's resolution.
    auto object = read({{"targetNodeId", " a "}, {"timeoutSeconds", 60}, {"other", true}});
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->target_node_id, " a ");
    EXPECT_EQ(object->timeout_seconds, 60u);
    // An array is read by position: target id, target name, time-out, then download limit, so 45
    // is the time-out and 2 the limit.
    auto array = read(json::Value::parse(R"(["a", "b", 45, 2])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->target_node_name, "b");
    EXPECT_EQ(array->fast_download_url_limit, 2u);
    // Empty input of either shape gives the defaults; a short array leaves the options past its
    // end unset.
    EXPECT_EQ(read(json::Value::array()).value(), ProxyOnlySelfTestOptions{});
    EXPECT_EQ(read(json::Value::object()).value(), ProxyOnlySelfTestOptions{});
    // A null holds its place without setting anything, so the 5 still lands on the time-out.
    EXPECT_EQ(read(json::Value::parse(R"([null, null, 5])"))->timeout_seconds, 5u);

    // Each wording is only a part of the expected message, looked up with find. Five entries are
    // refused, not cut to the options that have a position.
    const std::pair<const char*, const char*> refused[] = {
        {R"(["a", "b", 1, 2, 3])", "invalid length 5, expected fewer elements in array"},
        {R"({"timeoutSeconds": -1})", "invalid value"},
        {R"({"timeoutSeconds": 1.5})", "invalid type"},
        {R"({"targetNodeId": 5})", "invalid type"},
        {R"("text")", "struct ProxyOnlySelfTestOptions"},
    };
    for (const auto& [text, wording] : refused) {
        auto r = read(json::Value::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().find(wording), std::string::npos) << text << ": " << r.error();
    }
}

TEST(SelfTestCommand, TimeOutSeconds) {
    // The request is clamped to 30 through 180, and only an absent one gives 90: a 0 counts as a
    // request and becomes 30. The largest unsigned value guards the order of the steps: turned
    // into a signed count before the clamp it would be negative and come out as 30, not 180.
    const std::pair<std::optional<std::uint64_t>, long> cases[] = {
        {0, 30}, {29, 30}, {30, 30}, {31, 31}, {180, 180}, {181, 180},
        {std::numeric_limits<std::uint64_t>::max(), 180}, {std::nullopt, 90}};
    for (const auto& [requested, seconds] : cases) EXPECT_EQ(self_test_timeout(requested).count(), seconds);
}

TEST(SelfTestCommand, TargetResolution) {
    RuntimeView view;
    // The blanks and letter case are deliberate: they show which side of a comparison is trimmed
    // and that case counts.
    view.nodes = {named("n1", "Tokyo"), named(" n2 ", "Osaka"), named("n3", " Osaka"), named("n4", "tokyo"),
                  named("n5", "Seoul")};
    view.active_node_id = "n5";
    int sealed_reads = 0;
    // Counts its calls, so the test can tell a node found in the view from one that had to be
    // loaded.
    const ActiveNodeLoader sealed = [&]() -> Result<std::optional<ProxyNode>> {
        ++sealed_reads;
        return std::optional<ProxyNode>(named("sealed", "Sealed"));
    };
    // Folds both outcomes into one string, the node's id or the error behind a prefix, so each
    // rule below fits on one line.
    const auto resolve = [&](std::optional<std::string> id, std::optional<std::string> name) {
        ProxyOnlySelfTestOptions o;
        o.target_node_id = std::move(id);
        o.target_node_name = std::move(name);
        auto r = resolve_proxy_only_self_test_target(view, o, sealed);
        return r ? r->id : "error: " + r.error();
    };
    EXPECT_EQ(resolve("  n1\t", std::nullopt), "n1");
    // The requested id is trimmed but a node's own id is not: "n2" does not match the stored " n2
    // ".
    EXPECT_EQ(resolve("n2", std::nullopt), "error: proxy-only self-test target node is unavailable");
    // An id that matches nothing ends the search, even though the name beside it would have found
    // n1.
    EXPECT_EQ(resolve("missing", "Tokyo"), "error: proxy-only self-test target node is unavailable");
    // An id of blanks alone counts as absent, so the name decides.
    EXPECT_EQ(resolve("   ", "Tokyo"), "n1");
    // The name is trimmed and compared with its case: n4 is "tokyo", while n1 is "Tokyo". Ignoring
    // case would make this ambiguous.
    EXPECT_EQ(resolve(std::nullopt, " tokyo "), "n4");
    // Node names, unlike node ids, are trimmed before comparing: "Osaka" of n2 and " Osaka" of n3
    // both match, and neither is picked over the other.
    EXPECT_EQ(resolve(std::nullopt, "Osaka"), "error: proxy-only self-test target node name is ambiguous");
    EXPECT_EQ(resolve(std::nullopt, "Kyoto"), "error: proxy-only self-test target node is unavailable");
    EXPECT_EQ(resolve(std::nullopt, std::nullopt), "n5");
    EXPECT_EQ(sealed_reads, 0);
    // With an active id that is not among the nodes, and an empty name that counts as absent, the
    // loader is the last resort.
    view.active_node_id = "gone";
    EXPECT_EQ(resolve(std::nullopt, ""), "sealed");
    EXPECT_EQ(sealed_reads, 1);

    ProxyOnlySelfTestOptions none;
    // A loader that finds no node and one that fails are told apart: the first gets the command's
    // own message, the second passes its error on unchanged.
    EXPECT_EQ(resolve_proxy_only_self_test_target(view, none, [] { return Result<std::optional<ProxyNode>>(std::nullopt); })
                  .error(),
              "proxy-only self-test has no authenticated node context");
    EXPECT_EQ(resolve_proxy_only_self_test_target(view, none, [] { return Result<std::optional<ProxyNode>>(fail("sealed record unreadable")); })
                  .error(),
              "sealed record unreadable");
}

TEST(SelfTestCommand, TheViewOfTheTargetAlone) {
    RuntimeView view;
    view.nodes = {named("n1", "Tokyo"), named("n2", "Osaka")};
    view.active_node_id = "n1";
    view.proxy_type = runtime_state::ProxyType::Tun;
    view.proxy_mode = runtime_state::ProxyMode::Rule;
    view.session_active = true;
    view.started_at = "2026-01-01T00:00:00+00:00";
    view.connection_started_at = view.started_at;
    view.failure_reason = "earlier";
    view.base_network.emplace();
    view.session_baseline.emplace();
    view.routing_rule_state.control_plane_direct_domains = {"api.test"};
    ProxyNode target = named("n2", "Osaka");
    // Set on the target only, not on the view's own n2, so the checks below show that the node and
    // both strategies come from the target handed in.
    target.ip_strategy = runtime_state::IpStrategy::Ipv6;

    const RuntimeView prepared = prepare_self_test_view(view, target);
    EXPECT_EQ(prepared.nodes, std::vector<ProxyNode>{target});
    EXPECT_EQ(prepared.active_node_id, "n2");
    EXPECT_EQ(prepared.proxy_type, runtime_state::ProxyType::Proxy);
    EXPECT_EQ(prepared.proxy_mode, runtime_state::ProxyMode::Global);
    EXPECT_FALSE(prepared.session_active);
    // One check for all the optional fields: any of them carried over from the earlier session
    // fails it.
    EXPECT_FALSE(prepared.started_at || prepared.connection_started_at || prepared.failure_reason ||
                 prepared.base_network || prepared.session_baseline);
    EXPECT_EQ(prepared.requested_ip_strategy, runtime_state::IpStrategy::Ipv6);
    EXPECT_EQ(prepared.effective_ip_strategy, runtime_state::IpStrategy::Ipv6);
    // The routing rules are carried over, unlike the session's fields.
    EXPECT_EQ(prepared.routing_rule_state.control_plane_direct_domains, std::vector<std::string>{"api.test"});
}

class SelfTestCommandRun : public ::testing::Test {
protected:
    SelfTestCommandRun() {
        // The guard lives to the end of the constructor, so the state is unlocked again before a
        // test runs the command.
        auto shared = shared_.lock();
        (*shared)->nodes = {named("n1", "Tokyo")};
        (*shared)->active_node_id = "n1";
    }
    // Only the self test and the network gate are replaced; target resolution, time-out and
    // operation gate are the command's own.
    Result<json::Value> run(const ProxyOnlySelfTestOptions& options, SelfTestRunner runner) {
        SelfTestCommandSeams seams;
        seams.run = std::move(runner);
        seams.skip_network_gate = true;
        return run_proxy_only_self_test(app_, shared_, process_, options, seams);
    }

    testing::FakeDesktopShell shell_;
    ManagedStates states_;
    runtime_state::SharedState shared_;
    kernel_process::KernelProcessState process_;
    WorkerPool tasks_{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking_{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    // Members are built in declaration order, so the shell, the states and both pools must stay
    // above the handle made from them.
    AppHandle app_{shell_, states_, tasks_, blocking_};
};

TEST_F(SelfTestCommandRun, OneAtATimeAndTheGateClearedOnce) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::optional<std::chrono::milliseconds> budget;
    // The command returns only once its runner does, so the first call needs a thread of its own
    // while the second is asked from here.
    auto first = std::async(std::launch::async, [&] {
        ProxyOnlySelfTestOptions o;
        o.timeout_seconds = 5;
        return run(o, [&](ProxyNode node, RuntimeView view, std::chrono::milliseconds b, std::optional<unsigned>) {
            // Written on another thread and read only after first.get(), which orders the two.
            budget = b;
            started.set_value();
            released.wait();
            return Result<json::Value>(json::Value{{"status", "pass"}, {"node", node.id}, {"nodes", view.nodes.size()}});
        });
    });
    // Without this wait the second call could reach the gate first and run, instead of being
    // refused.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the first self test never ran";
    const auto refused = run({}, [](auto, auto, auto, auto) -> Result<json::Value> {
        ADD_FAILURE() << "a second self test ran";
        return json::Value::object();
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "proxy-only self-test already running");
    release.set_value();
    const auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (json::Value{{"node", "n1"}, {"nodes", 1}, {"status", "pass"}}));
    // The 5 seconds asked for reach the runner as the lower bound of 30.
    EXPECT_EQ(budget, std::chrono::seconds(30));

    // Accepted again afterwards, whatever the earlier outcome.
    EXPECT_EQ(run({}, [](auto, auto, auto, auto) -> Result<json::Value> { return fail("invalid node URL: missing URL"); })
                  .error(),
              "invalid node URL: missing URL");
    // The runner here would succeed, so the error can only come from resolving the target. The
    // call after it shows that this early exit gives the mark back too.
    ProxyOnlySelfTestOptions missing;
    missing.target_node_id = "none";
    EXPECT_EQ(run(missing, [](auto, auto, auto, auto) { return Result<json::Value>(json::Value::object()); }).error(),
              "proxy-only self-test target node is unavailable");
    // An exception from the runner comes back as an error with a fixed prefix; only the prefix is
    // checked. The last call succeeds only if the throw also released the mark.
    const auto thrown = run({}, [](auto, auto, auto, auto) -> Result<json::Value> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().rfind("proxy-only self-test worker failed: ", 0), 0u) << thrown.error();
    EXPECT_TRUE(run({}, [](auto, auto, auto, auto) { return Result<json::Value>(json::Value::object()); }));
}

// None beside a cache clear, a one-click run or a manual session, and none of
// them beside a self test: the marks live in the one operation gate.
TEST_F(SelfTestCommandRun, RefusedBesideTheOtherDiagnosticsAndTheyBesideIt) {
    using operation_gate::DiagnosticsOperationGate;
    struct Case {
        const char* name;
        void (*set)(DiagnosticsOperationGate&);
        std::string_view refusal;
    };
    const Case cases[] = {
        {"a cache clear", [](DiagnosticsOperationGate& g) { g.cache_clear_active = g.cache_clear_restart_pending = true; },
         "Client restart is in progress"},
        {"a one-click run", [](DiagnosticsOperationGate& g) { g.diagnostics_run_active = true; },
         "diagnostics already running"},
        {"a manual session", [](DiagnosticsOperationGate& g) { g.manual_diagnostics_running = true; },
         kManualSessionActive},
    };
    for (const Case& c : cases) {
        // The gate is shared by the whole process, so each case starts from an empty one, and the
        // loop is followed by another reset for whatever runs next.
        SCOPED_TRACE(c.name);
        *operation_gate::lock_diagnostics_operation_gate() = {};
        // The lock is a temporary that ends with the statement; kept in a variable it would still
        // be held when the command asks for the gate.
        c.set(*operation_gate::lock_diagnostics_operation_gate());
        const DiagnosticsOperationGate before = *operation_gate::lock_diagnostics_operation_gate();
        const auto refused = run({}, [](auto, auto, auto, auto) -> Result<json::Value> {
            ADD_FAILURE() << "the self test ran";
            return json::Value::object();
        });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.refusal);
        // A refusal leaves the gate exactly as it was: the other operation's mark stays, and no
        // self-test mark is added.
        EXPECT_EQ(*operation_gate::lock_diagnostics_operation_gate(), before);
    }
    *operation_gate::lock_diagnostics_operation_gate() = {};

    // While one runs, its mark is in the gate the others read.
    bool marked = false;
    ASSERT_TRUE(run({}, [&](auto, auto, auto, auto) {
        // The runner can take the lock here because the command holds a mark during the run, not
        // the lock itself.
        marked = operation_gate::lock_diagnostics_operation_gate()->self_test_running;
        return Result<json::Value>(json::Value::object());
    }));
    EXPECT_TRUE(marked);
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->self_test_running);
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics
