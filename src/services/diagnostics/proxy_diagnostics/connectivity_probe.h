// The connectivity probe: can four well-known sites be reached through one
// HTTP proxy (the kernel's local listener, or the system proxy Windows is set
// to)? One GET per attempt, the response body never read, one thread per site.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "runtime_state/probe.h"
#include "services/common/http_client_pool/http_client.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_diagnostics {

inline constexpr std::string_view kProbeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 "
    "Safari/537.36";
inline constexpr std::chrono::milliseconds kDefaultProbeTimeout{15000};
inline constexpr std::string_view kSiteUrlUnavailable = "connectivity site URL is not available in this build";

// The site keys in probe order; "taobao" is the domestic check, the other three
// the international one, "google" also the Google check.
inline constexpr std::string_view kTaobaoKey = "taobao";
inline constexpr std::string_view kBingKey = "bing";
inline constexpr std::string_view kGithubKey = "github";
inline constexpr std::string_view kGoogleKey = "google";

struct ConnectivitySite {
    std::string key;
    std::string url;  // empty: the build has no address for this site
};

// What a probe dials: the sites in order and roots trusted besides the
// system's (a test's own CA).
struct ProbeSites {
    std::vector<ConnectivitySite> sites;
    std::string extra_root_pem;
};

// The four sites with the addresses of the endpoint table in force, and its root.
ProbeSites build_connectivity_sites();

// "http://host:port" (a trailing "/" allowed) as the proxy of a client; no
// credentials, path, query or fragment. Fails with the reason.
Result<http::Proxy> parse_proxy_url(std::string_view proxy_url);

// One site through the shared client: up to `attempts` GETs without pause,
// stopping at the first status from 200 to 499 other than 407. A proxy that
// refuses the tunnel answered with a status (kept as `statusCode`), but the
// site was not reached.
runtime_state::ProbeTargetStatus probe_site_target(http::Client& client, const ConnectivitySite& site,
                                                   unsigned attempts, Clock& clock = system_clock());

// The flags, `lastProbeAt` and the first failed check as `failureReason`; a
// check whose sites this build has no address for was not made and fails
// nothing: with no failed check, such a check gives `kSiteUrlUnavailable`.
runtime_state::ProbeResult summarize_probe_targets(std::vector<runtime_state::ProbeTargetStatus> targets,
                                                   Clock& clock = system_clock());

// When `proxy_url` is one of the kernel's fixed loopback ports and another
// program holds one of those ports: the sentence naming the port and the
// program. A probe through it would measure that program, not the node.
std::optional<std::string> local_proxy_taken_reason(std::string_view proxy_url);

// A probe that did not run: no targets, every flag false, the reason.
runtime_state::ProbeResult probe_not_run(std::optional<std::string> reason);

// Runs `probe_one` for every site on a thread of its own, all at once, and
// joins them in site order; an exception escaping a thread gives the target
// "unknown-<i>" with the error "probe thread panicked".
std::vector<runtime_state::ProbeTargetStatus> probe_sites_on_threads(
    const std::vector<ConnectivitySite>& sites,
    const std::function<runtime_state::ProbeTargetStatus(const ConnectivitySite&)>& probe_one);

// The four sites through `proxy_url` with the whole-request timeout (15 s when
// none) and `attempts` attempts each; not run, with the sentence of
// `local_proxy_taken_reason`, through a port another program holds. Never fails: a proxy URL that cannot be
// used gives every site "client build failed: ...".
runtime_state::ProbeResult probe_connectivity_sites(const std::string& proxy_url,
                                                    std::optional<std::chrono::milliseconds> timeout,
                                                    unsigned attempts);
runtime_state::ProbeResult probe_connectivity_sites(const ProbeSites& sites, const std::string& proxy_url,
                                                    std::optional<std::chrono::milliseconds> timeout,
                                                    unsigned attempts, Clock& clock = system_clock());

}  // namespace pyrrox::proxy_diagnostics
