// Whether well-known sites answer through the temporary kernel's loopback HTTP
// proxy: the runtime commands' connectivity probe, a second attempt when the
// proxy was not ready, and a summary that keeps the verdicts and short error
// classes but no address and no raw error text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/probe.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::chrono::milliseconds kSiteProbeTimeout{15000};
inline constexpr std::chrono::milliseconds kSecondAttemptPause{400};

inline constexpr std::string_view kNotAvailableClass = "not_available_in_this_build";

// "not_available_in_this_build" for a "... is not available in this build"
// text (a site without an address: no request was sent); otherwise
// "timeout", "connect", "status", "decode" or "unknown", by what the
// lower-cased text mentions, in that order.
std::string classify_error_text(std::string_view text);

json::Value summarize_site_reachability(const runtime_state::ProbeResult& result);

// One attempt, and a second 400 ms later when the first found the proxy not
// ready; each logged at "sites". The last attempt's result.
runtime_state::ProbeResult probe_loopback_reachability(
    const std::string& proxy_url, const platform::Path& log_path,
    const proxy_diagnostics::ProbeSites& sites = proxy_diagnostics::build_connectivity_sites(),
    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::proxy_self_test
