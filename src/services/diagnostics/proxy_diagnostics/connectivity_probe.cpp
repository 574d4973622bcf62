#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/timestamp.h"
#include "foundation/url/url.h"
#include "services/kernel/kernel_process/port_owners.h"
#include "vocabulary/text.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using runtime_state::ProbeResult;
using runtime_state::ProbeTargetStatus;

std::string unexpected_status_text(long status) {
    std::string text = "unexpected status " + std::to_string(status);
    if (auto phrase = http::status_reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
    return text;
}

bool reachable_status(long status) { return status >= 200 && status <= 499 && status != 407; }

bool target_reachable(const std::vector<ProbeTargetStatus>& targets, std::string_view key) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](const ProbeTargetStatus& t) { return t.key == key && t.reachable; });
}

// Whether the check of those keys was left out by the build: it has targets
// and every one is a site this build has no address for, so nothing was dialled.
bool left_out(const std::vector<ProbeTargetStatus>& targets, std::initializer_list<std::string_view> keys) {
    bool any = false;
    for (const ProbeTargetStatus& t : targets) {
        if (std::find(keys.begin(), keys.end(), t.key) == keys.end()) continue;
        if (t.error != kSiteUrlUnavailable) return false;
        any = true;
    }
    return any;
}

// The first check that was made and failed, in the checks' order; when none
// failed, a check of sites this build has no address for says so, never
// that it failed.
std::optional<std::string> probe_reason(const ProbeResult& result) {
    const auto& t = result.targets;
    const bool domestic_made = !left_out(t, {kTaobaoKey});
    const bool global_made = !left_out(t, {kBingKey, kGithubKey, kGoogleKey});
    const bool google_made = !left_out(t, {kGoogleKey});
    // A check that was not made cannot have failed.
    ProbeResult judged;
    judged.domestic_reachable = result.domestic_reachable || !domestic_made;
    judged.global_reachable = result.global_reachable || !global_made;
    judged.google_reachable = result.google_reachable || !google_made;
    if (auto failed = runtime_state::probe_failure_reason(judged)) return failed;
    if (!domestic_made || !global_made || !google_made) return std::string(kSiteUrlUnavailable);
    return std::nullopt;
}

ProbeTargetStatus unreachable_target(const ConnectivitySite& site, std::string error) {
    ProbeTargetStatus target;
    target.key = site.key;
    target.url = site.url;
    target.error = std::move(error);
    return target;
}

}  // namespace

ProbeSites build_connectivity_sites() {
    const DiagnosticEndpoints table = diagnostic_endpoints();
    ProbeSites sites;
    sites.sites = {
        {std::string(kTaobaoKey), table.url(DiagnosticEndpoint::ConnectivityTaobao)},
        {std::string(kBingKey), table.url(DiagnosticEndpoint::ConnectivityBing)},
        {std::string(kGithubKey), table.url(DiagnosticEndpoint::ConnectivityGithub)},
        {std::string(kGoogleKey), table.url(DiagnosticEndpoint::ConnectivityGoogle)},
    };
    sites.extra_root_pem = table.extra_root_pem;
    return sites;
}

Result<http::Proxy> parse_proxy_url(std::string_view proxy_url) {
    auto parsed = url::parse(proxy_url);
    if (!parsed) return fail("invalid proxy URL: " + parsed.error());
    if (parsed->scheme != "http") return fail("unsupported proxy scheme: " + parsed->scheme);
    // The address comes from the user's settings: it names where to connect,
    // never credentials to hand over.
    if (!parsed->username.empty() || !parsed->password.empty()) return fail("invalid proxy URL: credentials are not sent");
    if (!parsed->host || parsed->host->empty()) return fail("invalid proxy URL: empty host");
    if (parsed->path != "/" || parsed->query || parsed->fragment) return fail("invalid proxy URL: unexpected path");
    return http::Proxy{http::Proxy::Kind::Http, *parsed->host, parsed->port.value_or(80)};
}

ProbeTargetStatus probe_site_target(http::Client& client, const ConnectivitySite& site, unsigned attempts,
                                    Clock& clock) {
    if (site.url.empty()) return unreachable_target(site, std::string(kSiteUrlUnavailable));
    ProbeTargetStatus target;
    target.key = site.key;
    target.url = site.url;
    const http::Request request{"GET", site.url, {{"User-Agent", std::string(kProbeUserAgent)}}, {}};
    for (unsigned attempt = 0; attempt < std::max(attempts, 1u); ++attempt) {
        const auto started = clock.steady_now();
        auto response = client.send(request);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started);
        target.latency_ms = static_cast<unsigned __int128>(std::max<std::int64_t>(0, elapsed.count()));
        if (response) {
            const long status = response->status();  // the body is dropped unread with the response
            target.status_code = static_cast<std::uint16_t>(status);
            // Over https the answer came inside the tunnel, from the site; a
            // plain http request through a proxy may be the proxy's own.
            if (text::starts_with(site.url, "https://")) target.answered_by = std::string(runtime_state::kAnsweredBySite);
            else target.answered_by.reset();
            if (reachable_status(status)) {
                target.reachable = true;
                target.error.reset();
                return target;
            }
            target.error = unexpected_status_text(status);
        } else {
            // A proxy refusing the tunnel (a dead node behind it) answered with
            // a status of its own: it is kept, so the proxy counts as up, and
            // the site stays unreached with that status as its error, as any
            // other status that does not reach the site.
            const http::HttpError& failure = response.failure();
            if (failure.proxy_status) {
                target.status_code = static_cast<std::uint16_t>(*failure.proxy_status);
                target.error = unexpected_status_text(*failure.proxy_status);
                target.answered_by = std::string(runtime_state::kAnsweredByLocalProxy);
            } else {
                target.error = http::describe_http_error(failure);
                target.answered_by.reset();
            }
        }
    }
    return target;
}

ProbeResult summarize_probe_targets(std::vector<ProbeTargetStatus> targets, Clock& clock) {
    ProbeResult result;
    result.local_proxy_ready =
        std::any_of(targets.begin(), targets.end(), [](const ProbeTargetStatus& t) { return t.status_code.has_value(); });
    result.domestic_reachable = target_reachable(targets, kTaobaoKey);
    result.global_reachable = target_reachable(targets, kBingKey) || target_reachable(targets, kGithubKey) ||
                              target_reachable(targets, kGoogleKey);
    result.google_reachable = target_reachable(targets, kGoogleKey);
    result.targets = std::move(targets);
    result.last_probe_at = timestamp::format_rfc3339_utc(clock.wall_now());
    result.failure_reason = probe_reason(result);
    return result;
}

std::optional<std::string> local_proxy_taken_reason(std::string_view proxy_url) {
    auto proxy = parse_proxy_url(proxy_url);
    if (!proxy || (proxy->host != "127.0.0.1" && !text::equals_ascii_ci(proxy->host, "localhost"))) return std::nullopt;
    const auto& ports = kernel_process::kKernelFixedPorts;
    if (std::find(ports.begin(), ports.end(), proxy->port) == ports.end()) return std::nullopt;
    auto taken = kernel_process::find_foreign_port_owner();
    if (!taken) return std::nullopt;
    return kernel_process::foreign_port_owner_message(*taken);
}

ProbeResult probe_not_run(std::optional<std::string> reason) {
    ProbeResult result;
    result.failure_reason = std::move(reason);
    return result;
}

std::vector<ProbeTargetStatus> probe_sites_on_threads(
    const std::vector<ConnectivitySite>& sites, const std::function<ProbeTargetStatus(const ConnectivitySite&)>& probe_one) {
    std::vector<std::optional<ProbeTargetStatus>> outcomes(sites.size());
    std::vector<std::thread> threads;
    threads.reserve(sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        auto run = [&, i] {
            try {
                outcomes[i] = probe_one(sites[i]);
            } catch (...) {
                // The thread's end is its edge: the outcome stays empty.
            }
        };
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            threads.emplace_back();  // no thread: the site is reported like one that ended abnormally
        }
    }
    std::vector<ProbeTargetStatus> targets;
    targets.reserve(sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (threads[i].joinable()) threads[i].join();
        if (outcomes[i]) {
            targets.push_back(std::move(*outcomes[i]));
        } else {
            ProbeTargetStatus lost;
            lost.key = "unknown-" + std::to_string(i);
            lost.error = "probe thread panicked";
            targets.push_back(std::move(lost));
        }
    }
    return targets;
}

ProbeResult probe_connectivity_sites(const std::string& proxy_url, std::optional<std::chrono::milliseconds> timeout,
                                     unsigned attempts) {
    return probe_connectivity_sites(build_connectivity_sites(), proxy_url, timeout, attempts);
}

ProbeResult probe_connectivity_sites(const ProbeSites& sites, const std::string& proxy_url,
                                     std::optional<std::chrono::milliseconds> timeout, unsigned attempts,
                                     Clock& clock) {
    if (auto taken = local_proxy_taken_reason(proxy_url)) return probe_not_run(std::move(taken));
    // A zero limit would mean "no limit" to the client: the shortest real one instead.
    const auto limit = std::max(timeout.value_or(kDefaultProbeTimeout), std::chrono::milliseconds(1));
    std::shared_ptr<http::Client> client;
    std::string build_failure;
    if (auto proxy = parse_proxy_url(proxy_url); !proxy) {
        build_failure = proxy.error();
    } else {
        http::ClientOptions options;
        options.proxy = *proxy;
        options.connect_timeout = limit;
        options.total_timeout = limit;
        options.user_agent = std::string(kProbeUserAgent);
        options.extra_root_pem = sites.extra_root_pem;
        if (auto created = http::Client::create(std::move(options)); created) {
            client = *created;
        } else {
            build_failure = created.error();
        }
    }
    if (!client) {
        std::vector<ProbeTargetStatus> targets;
        for (const auto& site : sites.sites) {
            auto target = unreachable_target(
                site, site.url.empty() ? std::string(kSiteUrlUnavailable) : "client build failed: " + build_failure);
            target.latency_ms = 0;
            targets.push_back(std::move(target));
        }
        return summarize_probe_targets(std::move(targets), clock);
    }
    auto targets = probe_sites_on_threads(
        sites.sites, [&](const ConnectivitySite& site) { return probe_site_target(*client, site, attempts, clock); });
    return summarize_probe_targets(std::move(targets), clock);
}

}  // namespace pyrrox::proxy_diagnostics
