#include "commands/diagnostics/proxy_self_test_command.h"

#include <algorithm>
#include <limits>

#include "services/diagnostics/one_click/run_admission.h"
#include "services/diagnostics/self_test/self_test_flow.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::commands::diagnostics {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string_view> given(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The self test's mark in the operation gate, set only here: refused while
// another self test runs, a cache clear holds the gate, a one-click run or a
// manual session (its start included) is marked. A self test beside any of
// them would take the others' network changes for its own, or they its
// kernel for theirs.
Result<void> claim_self_test() {
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    if (gate->self_test_running) return fail(std::string(kAlreadyRunning));
    if (gate->cache_clear_active) return fail(std::string(one_click::kClientRestartInProgress));
    if (gate->diagnostics_run_active) return fail(std::string(one_click::kDiagnosticsAlreadyRunning));
    if (gate->manual_diagnostics_running) return fail(std::string(kManualSessionActive));
    gate->self_test_running = true;
    return success();
}

void clear_gate() { operation_gate::lock_diagnostics_operation_gate()->self_test_running = false; }

}  // namespace

const json::RecordSchema<ProxyOnlySelfTestOptions>& ProxyOnlySelfTestOptions::schema() {
    using S = ProxyOnlySelfTestOptions;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>(
        "ProxyOnlySelfTestOptions",
        {
            field<&S::target_node_id, kind::Optional<kind::Text>>("targetNodeId", Absence::Default),
            field<&S::target_node_name, kind::Optional<kind::Text>>("targetNodeName", Absence::Default),
            field<&S::timeout_seconds, kind::Optional<kind::U64>>("timeoutSeconds", Absence::Default),
            field<&S::fast_download_url_limit, kind::Optional<kind::U64>>("fastDownloadUrlLimit", Absence::Default),
        });
    return s;
}

Result<runtime_state::ProxyNode> resolve_proxy_only_self_test_target(const runtime_state::RuntimeView& state,
                                                                      const ProxyOnlySelfTestOptions& options,
                                                                      const ActiveNodeLoader& load_active_node) {
    if (const auto id = given(options.target_node_id)) {
        for (const auto& node : state.nodes)
            if (node.id == *id) return node;
        return fail(std::string(kTargetUnavailable));
    }
    if (const auto name = given(options.target_node_name)) {
        const runtime_state::ProxyNode* found = nullptr;
        for (const auto& node : state.nodes) {
            if (trim(node.name) != *name) continue;
            if (found) return fail(std::string(kTargetNameAmbiguous));
            found = &node;
        }
        if (!found) return fail(std::string(kTargetUnavailable));
        return *found;
    }
    if (state.active_node_id) {
        for (const auto& node : state.nodes)
            if (node.id == *state.active_node_id) return node;
    }
    auto sealed = load_active_node();
    if (!sealed) return sealed.failure();
    if (!*sealed) return fail(std::string(kNoNodeContext));
    return **sealed;
}

runtime_state::RuntimeView prepare_self_test_view(runtime_state::RuntimeView copy,
                                                  const runtime_state::ProxyNode& target) {
    copy.nodes = {target};
    copy.active_node_id = target.id;
    copy.proxy_type = runtime_state::ProxyType::Proxy;
    copy.proxy_mode = runtime_state::ProxyMode::Global;
    copy.session_active = false;
    copy.started_at.reset();
    copy.connection_started_at.reset();
    copy.failure_reason.reset();
    copy.base_network.reset();
    copy.session_baseline.reset();
    copy.requested_ip_strategy = target.ip_strategy;
    copy.effective_ip_strategy = target.ip_strategy;
    return copy;
}

std::chrono::seconds self_test_timeout(std::optional<std::uint64_t> requested) {
    if (!requested) return std::chrono::seconds(90);
    return std::chrono::seconds(std::clamp<std::uint64_t>(*requested, 30, 180));
}

Result<json::Value> run_proxy_only_self_test(AppHandle& app, runtime_state::SharedState& state,
                                             kernel_process::KernelProcessState& process,
                                             const ProxyOnlySelfTestOptions& options,
                                             const SelfTestCommandSeams& seams) {
    if (!seams.skip_network_gate) {
        if (auto gate = startup_network_gate::require_startup_network_gate(process); !gate) return gate.failure();
    }
    if (auto claimed = claim_self_test(); !claimed) return claimed.failure();

    runtime_state::ProxyNode target;
    runtime_state::RuntimeView view;
    {
        auto shared = state.lock();
        if (!shared) {
            clear_gate();
            return fail(std::string(kSharedStateLockFailed));
        }
        const ActiveNodeLoader loader =
            seams.active_node ? seams.active_node : ActiveNodeLoader(&sealed_store::load_active_node_context);
        auto resolved = resolve_proxy_only_self_test_target(**shared, options, loader);
        if (!resolved) {
            clear_gate();
            return resolved.failure();
        }
        target = std::move(resolved).value();
        view = runtime_state_store::copy_runtime_view(**shared);
    }
    view = prepare_self_test_view(std::move(view), target);
    const std::chrono::milliseconds timeout = self_test_timeout(options.timeout_seconds);
    std::optional<unsigned> url_limit;
    if (options.fast_download_url_limit)
        url_limit = static_cast<unsigned>(
            std::min<std::uint64_t>(*options.fast_download_url_limit, std::numeric_limits<unsigned>::max()));

    const SelfTestRunner run = seams.run ? seams.run : SelfTestRunner([](auto node, auto v, auto budget, auto limit) {
        return proxy_self_test::execute_proxy_only_self_test(std::move(node), std::move(v), budget, limit);
    });
    auto joined = app.blocking
                      .spawn([run, target, view = std::move(view), timeout, url_limit]() mutable {
                          return run(std::move(target), std::move(view), timeout, url_limit);
                      })
                      .join();
    clear_gate();
    if (!joined) return fail(std::string(kWorkerFailed) + joined.error());
    return std::move(joined).value();
}

}  // namespace pyrrox::commands::diagnostics
