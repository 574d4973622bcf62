#include "services/diagnostics/self_test/site_reachability.h"

#include "foundation/not_built.h"
#include "services/diagnostics/self_test/self_test_files.h"

namespace pyrrox::proxy_self_test {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool mentions(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

json::Value failure_reason_class(const std::optional<std::string>& reason) {
    if (!reason) return nullptr;
    const std::string lower = ascii_lower(*reason);
    if (mentions(lower, "domestic")) return "domestic_reachability";
    if (mentions(lower, "international") || mentions(lower, "global")) return "international_reachability";
    if (mentions(lower, "google")) return "google_reachability";
    return classify_error_text(*reason);
}

runtime_state::ProbeResult logged_attempt(int attempt, const std::string& proxy_url, const platform::Path& log_path,
                                          const proxy_diagnostics::ProbeSites& sites, Clock& clock) {
    runtime_state::ProbeResult result =
        proxy_diagnostics::probe_connectivity_sites(sites, proxy_url, kSiteProbeTimeout, 1, clock);
    append_self_test_log(log_path, "sites",
                         "attempt=" + std::to_string(attempt) + " summary=" + summarize_site_reachability(result).dump(),
                         clock);
    return result;
}

}  // namespace

std::string classify_error_text(std::string_view text) {
    // A site this build has no address for was not asked: no failure of the node.
    if (says_not_available_in_this_build(text)) return std::string(kNotAvailableClass);
    const std::string lower = ascii_lower(text);
    if (mentions(lower, "timeout") || mentions(lower, "timed out")) return "timeout";
    if (mentions(lower, "connection") || mentions(lower, "connect")) return "connect";
    if (mentions(lower, "status") || mentions(lower, "http")) return "status";
    if (mentions(lower, "decode") || mentions(lower, "json")) return "decode";
    return "unknown";
}

json::Value summarize_site_reachability(const runtime_state::ProbeResult& result) {
    json::Value targets = json::Value::array();
    for (const runtime_state::ProbeTargetStatus& target : result.targets) {
        json::Value latency = nullptr;
        if (target.latency_ms) latency = static_cast<std::uint64_t>(*target.latency_ms);
        targets.push_back({
            {"errorClass", target.error ? json::Value(classify_error_text(*target.error)) : json::Value(nullptr)},
            {"key", target.key},
            {"latencyMs", latency},
            {"reachable", target.reachable},
            {"statusCode", json::or_null(target.status_code)},
        });
    }
    return json::Value{
        {"domesticReachable", result.domestic_reachable},
        {"failureReason", failure_reason_class(result.failure_reason)},
        {"globalReachable", result.global_reachable},
        {"googleReachable", result.google_reachable},
        {"localProxyReady", result.local_proxy_ready},
        {"targets", targets},
    };
}

runtime_state::ProbeResult probe_loopback_reachability(const std::string& proxy_url, const platform::Path& log_path,
                                                       const proxy_diagnostics::ProbeSites& sites, Clock& clock,
                                                       Sleeper& sleeper) {
    runtime_state::ProbeResult result = logged_attempt(1, proxy_url, log_path, sites, clock);
    if (result.local_proxy_ready) return result;
    sleeper.sleep_for(kSecondAttemptPause);
    return logged_attempt(2, proxy_url, log_path, sites, clock);
}

}  // namespace pyrrox::proxy_self_test
