// The page's network checks: proxy diagnostics (does web traffic get through
// the kernel's local HTTP listener and through the proxy the user's Internet
// Settings name), a name resolved by the system's own resolver (beside the
// tunnel's DNS), and the wait for start-up and startup recovery.
//
// Each runs its work as one job on the blocking pool; the first two pass the
// startup network gate as that job's first step, the wait passes it after
// local start-up became ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>
#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "platform/sockets.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

inline constexpr unsigned kProxyDiagnosticsAttempts = 2;
inline constexpr std::chrono::seconds kStartupWaitLimit{40};
inline constexpr std::chrono::milliseconds kStartupWaitPoll{50};
inline constexpr std::string_view kStartupRecoveryWorkerFailed = "startup_recovery_worker_failed";

// The report in the answer's key order: `generatedAt`, `systemProxyEnabled`,
// `systemProxyServer`, `localProxy`, `explicitSystemProxy`,
// `legacySystemProxyProbe`, then `sessionObservation` when there is one.
Result<std::string> write_proxy_diagnostics_answer(const proxy_diagnostics::ProxyDiagnosticsReport& report);

// Without the gate: a first runtime readback, the Internet Settings (their
// failure ends it), the local listener, then the system proxy (by its address
// rule; "System proxy is disabled" or "System proxy enabled but server is
// missing" without one), each probed with 15 s and two attempts; the legacy
// probe's fixed result; the report; a second readback compared with the first.
// `sources.probe`, when set, stands in for the site probe (given the proxy
// address and the time-out).
Result<proxy_diagnostics::ProxyDiagnosticsReport> run_proxy_diagnostics_blocking(
    const proxy_diagnostics::DiagnosticsSources& sources);

// The shells.
Result<std::string> run_proxy_diagnostics(AppHandle& app, kernel_process::KernelProcessState& process,
                                          const proxy_diagnostics::DiagnosticsSources& sources);
Result<std::string> run_proxy_diagnostics(AppHandle& app, kernel_process::KernelProcessState& process);

// `domain` exactly as given, resolved as "{domain}:443" by the system's
// resolver: `ipv4` and `ipv6` in first-seen order, each address once. The
// resolver's own text on failure.
// The system's resolver as the command uses it; tests give their own.
using SystemResolver =
    std::function<Result<std::vector<platform::SocketAddress>>(const std::string& host, std::uint16_t port)>;
Result<std::string> resolve_domain_system_blocking(const std::string& domain,
                                                   const SystemResolver& resolver = platform::resolve_tcp,
                                                   Clock& clock = system_clock());
Result<std::string> resolve_domain_system(AppHandle& app, kernel_process::KernelProcessState& process,
                                          std::string domain);

// Polls every 50 ms (the status lock held only to decide) for at most 40 s
// until local start-up is ready; "local_startup_not_ready" when it ended
// otherwise or the time ran out. Then the startup network gate's report.
Result<recovery_records::StartupRecoveryReport> wait_for_startup_recovery(kernel_process::KernelProcessState& process,
                                                                          Clock& clock, Sleeper& sleeper);
Result<std::string> ensure_startup_recovery_ready(AppHandle& app, Clock& clock = system_clock(),
                                                  Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::commands::settings
