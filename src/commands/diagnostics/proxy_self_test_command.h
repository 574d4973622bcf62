// The front end's `run_proxy_only_self_test`: its options, one self test at a
// time in the process and none beside a cache clear, a one-click run or a
// manual session, the target node, the runtime view of that node alone, and
// the test run on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "foundation/json/record.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::diagnostics {

inline constexpr std::string_view kAlreadyRunning = operation_gate::kSelfTestRunning;
inline constexpr std::string_view kManualSessionActive =
    "manual diagnostics are active; stop manual diagnostics before running the proxy-only self-test";
inline constexpr std::string_view kSharedStateLockFailed = "failed to lock shared state for proxy-only self-test";
inline constexpr std::string_view kTargetUnavailable = "proxy-only self-test target node is unavailable";
inline constexpr std::string_view kTargetNameAmbiguous = "proxy-only self-test target node name is ambiguous";
inline constexpr std::string_view kNoNodeContext = "proxy-only self-test has no authenticated node context";
inline constexpr std::string_view kWorkerFailed = "proxy-only self-test worker failed: ";

struct ProxyOnlySelfTestOptions : json::RecordForms<ProxyOnlySelfTestOptions> {
    std::optional<std::string> target_node_id;
    std::optional<std::string> target_node_name;
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<std::uint64_t> fast_download_url_limit;

    bool operator==(const ProxyOnlySelfTestOptions&) const = default;
    static const json::RecordSchema<ProxyOnlySelfTestOptions>& schema();
};

// The sealed active node, as `load_active_node_context` reads it.
using ActiveNodeLoader = std::function<Result<std::optional<runtime_state::ProxyNode>>()>;

// By trimmed id, else by trimmed name (one match only), else the view's
// active node, else the sealed one. A copy; the view is never changed.
Result<runtime_state::ProxyNode> resolve_proxy_only_self_test_target(const runtime_state::RuntimeView& state,
                                                                      const ProxyOnlySelfTestOptions& options,
                                                                      const ActiveNodeLoader& load_active_node);

// The copied view as the view of the target alone: only that node, active,
// proxy and global, no session, no base network, no failure, the node's IP
// strategy.
runtime_state::RuntimeView prepare_self_test_view(runtime_state::RuntimeView copy,
                                                  const runtime_state::ProxyNode& target);

// 30 to 180 seconds; 90 when not given.
std::chrono::seconds self_test_timeout(std::optional<std::uint64_t> requested);

using SelfTestRunner = std::function<Result<json::Value>(runtime_state::ProxyNode, runtime_state::RuntimeView,
                                                         std::chrono::milliseconds, std::optional<unsigned>)>;

struct SelfTestCommandSeams {
    SelfTestRunner run;              // empty: the proxy-only self test
    ActiveNodeLoader active_node;    // empty: load_active_node_context
    bool skip_network_gate = false;  // tests of the command alone
};

Result<json::Value> run_proxy_only_self_test(AppHandle& app, runtime_state::SharedState& state,
                                             kernel_process::KernelProcessState& process,
                                             const ProxyOnlySelfTestOptions& options,
                                             const SelfTestCommandSeams& seams = {});

}  // namespace pyrrox::commands::diagnostics
