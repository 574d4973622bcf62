/*
 * Builds the proxy diagnostics report within a time budget: the system proxy settings, a probe
 * through the local proxy, one through the system proxy, and a comparison of two session
 * readbacks. Collection reads the settings and the first readback, runs the probes in parallel on
 * whatever time is left, then takes the second readback. The budgeted entry point turns the result
 * into JSON and replaces a failure with a fallback report. Each source that is unset in the passed
 * sources falls back to the real one.
 */
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "foundation/timestamp.h"
#include "services/runtime/runtime_probe/identity_readback.h"
#include "services/runtime/runtime_probe/probe_comparison.h"
#include "services/network/system_proxy/internet_settings.h"
#include "vocabulary/text.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using runtime_state::ProbeResult;
using std::chrono::milliseconds;

// One budgeted probe on a thread of its own; an exception escaping it leaves
// the outcome empty.
class BudgetedProbeThread {
public:
    // The thread keeps a reference to the sources and a pointer to this object, so the sources
    // must outlive it and the object must not move. The URL is moved into the closure and so needs
    // no such care.
    BudgetedProbeThread(const DiagnosticsSources& sources, std::string proxy_url, milliseconds remaining) {
        auto run = [this, &sources, url = std::move(proxy_url), remaining] {
            try {
                outcome_ = probe_within_budget(sources, url, remaining);
            } catch (...) {
            }
        };
        try {
            thread_ = std::thread(run);
        } catch (const std::system_error&) {
            // No thread could start: reported as a thread that ended abnormally.
        }
    }
    BudgetedProbeThread(const BudgetedProbeThread&) = delete;
    BudgetedProbeThread& operator=(const BudgetedProbeThread&) = delete;
    // Joining here covers an exit before join() was called; destroying a joinable std::thread
    // would end the process.
    ~BudgetedProbeThread() {
        if (thread_.joinable()) thread_.join();
    }

    // Call it once, since the outcome is moved out. The outcome is read only after the thread has
    // ended, so it needs no lock.
    ProbeResult join(std::string_view panicked_reason) {
        if (thread_.joinable()) thread_.join();
        if (!outcome_) return probe_not_run(std::string(panicked_reason));
        return std::move(*outcome_);
    }

private:
    static ProbeResult probe_within_budget(const DiagnosticsSources& sources, const std::string& proxy_url,
                                           milliseconds remaining) {
        if (remaining <= milliseconds::zero()) return probe_not_run(std::string(kBudgetExhausted));
        // With 4 s left the timeout is 4 s, with 40 s it is the default 15 s. The single attempt
        // passed below matters too, because every further attempt would get the whole timeout
        // again.
        const milliseconds timeout = std::min(remaining, kDefaultProbeTimeout);
        if (sources.probe) return sources.probe(proxy_url, timeout);
        Clock& clock = sources.clock ? *sources.clock : system_clock();
        return probe_connectivity_sites(sources.sites, proxy_url, timeout, 1, clock);
    }

    // Declared before the thread, so it exists before the thread can write to it.
    std::optional<ProbeResult> outcome_;
    std::thread thread_;
};

// An address of the Internet Settings' proxy list without the "http://" or
// "https://" some tools write before it and the slash after its port.
std::string_view proxy_list_address(std::string_view address) {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (address.size() >= scheme.size() && text::equals_ascii_ci(address.substr(0, scheme.size()), scheme)) {
            address.remove_prefix(scheme.size());
            break;
        }
    }
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return address;
}

json::Value session_readback(const DiagnosticsSources& sources) {
    return sources.runtime_readback ? sources.runtime_readback() : runtime_probe::collect_runtime_probe();
}

}  // namespace

// Adds to each target who answered it, pairing the value's targets with the probe's by index. A
// target without a recorded answerer gets no key here.
Result<json::Value> probe_report_value(const ProbeResult& probe) {
    auto value = probe.to_value();
    if (!value) return value.failure();
    json::Value& targets = (*value)["targets"];
    for (std::size_t i = 0; i < probe.targets.size() && i < targets.size(); ++i) {
        if (probe.targets[i].answered_by) targets[i]["answeredBy"] = *probe.targets[i].answered_by;
    }
    return value;
}

Result<json::Value> ProxyDiagnosticsReport::to_value() const {
    json::Value out = json::Value::object();
    out["generatedAt"] = generated_at;
    out["systemProxyEnabled"] = system_proxy_enabled;
    out["systemProxyServer"] = system_proxy_server ? json::Value(*system_proxy_server) : json::Value(nullptr);
    const std::pair<const char*, const ProbeResult*> probes[] = {
        {"localProxy", &local_proxy},
        {"explicitSystemProxy", &explicit_system_proxy},
        {"legacySystemProxyProbe", &legacy_system_proxy_probe},
    };
    // The first probe that cannot be turned into a value fails the whole report; no partial report
    // is returned.
    for (const auto& [key, probe] : probes) {
        auto value = probe_report_value(*probe);
        if (!value) return value.failure();
        out[key] = std::move(value).value();
    }
    // Unlike the missing server above, which is written as null, a missing observation leaves its
    // key out.
    if (session_observation) out["sessionObservation"] = *session_observation;
    return out;
}

// The session observation is not set here; collection adds it only after the probes have run.
ProxyDiagnosticsReport assemble_proxy_diagnostics_report(const system_proxy::SystemProxyState& settings,
                                                         ProbeResult local_proxy, ProbeResult explicit_system_proxy,
                                                         ProbeResult legacy_system_proxy_probe, Clock& clock) {
    ProxyDiagnosticsReport report;
    report.generated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    report.system_proxy_enabled = settings.enabled;
    report.system_proxy_server = settings.server;
    report.local_proxy = std::move(local_proxy);
    report.explicit_system_proxy = std::move(explicit_system_proxy);
    report.legacy_system_proxy_probe = std::move(legacy_system_proxy_probe);
    return report;
}

std::optional<std::string> system_proxy_address(std::string_view server) {
    // WinINet's list: "[protocol=]address" entries separated by ";", in any
    // order. An entry without a protocol serves every protocol that has none
    // of its own; "socks=" names a SOCKS proxy, which is not probed.
    std::optional<std::string_view> https_entry;
    std::optional<std::string_view> every_protocol_entry;
    std::optional<std::string_view> http_entry;
    // The last entry ends at the string's size, which puts start one past it and stops the loop.
    // An empty list or a trailing ";" yields one empty entry, which is dropped below.
    for (std::size_t start = 0; start <= server.size();) {
        const std::size_t end = std::min(server.find(';', start), server.size());
        std::string_view entry = text::trim(server.substr(start, end - start));
        start = end + 1;
        // An entry without "=" keeps this slot. A protocol other than http or https gets a null
        // slot and is ignored.
        std::optional<std::string_view>* slot = &every_protocol_entry;
        if (const auto equals = entry.find('='); equals != std::string_view::npos) {
            const std::string_view protocol = text::trim(entry.substr(0, equals));
            slot = text::equals_ascii_ci(protocol, "https")  ? &https_entry
                   : text::equals_ascii_ci(protocol, "http") ? &http_entry
                                                             : nullptr;
            entry = text::trim(entry.substr(equals + 1));
        }
        const std::string_view address = proxy_list_address(entry);
        // The first non-empty address of each kind wins: "https=;https=b:443" still gives "b:443".
        if (slot && !*slot && !address.empty()) *slot = address;
    }
    // The probe's sites are HTTPS: the entry their requests go through, else
    // the list's HTTP proxy.
    for (const auto* found : {&https_entry, &every_protocol_entry, &http_entry}) {
        // The views point into the caller's string, so the chosen one is copied out.
        if (*found) return std::string(**found);
    }
    return std::nullopt;
}

Result<ProxyDiagnosticsReport> collect_proxy_diagnostics(std::chrono::nanoseconds budget) {
    // The temporary sources live until this call returns, and by then both probe threads that
    // refer to them have been joined.
    return collect_proxy_diagnostics(budget, DiagnosticsSources{});
}

Result<ProxyDiagnosticsReport> collect_proxy_diagnostics(std::chrono::nanoseconds budget,
                                                         const DiagnosticsSources& sources) {
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    // Fixed before the settings are read, so that read and the first readback use up budget. If
    // they take 3 s of 10 s, each probe may use up to 7 s, and both spend it side by side.
    const auto deadline = clock.steady_now() + budget;
    auto settings = sources.read_system_proxy ? sources.read_system_proxy() : system_proxy::read_system_proxy_settings();
    if (!settings) return settings.failure();
    const ProbeResult legacy = probe_not_run(std::string(kLegacyProbeDisabled));

    std::optional<json::Value> first;
    if (clock.steady_now() < deadline) first = session_readback(sources);
    // The cast drops fractions, so less than one millisecond left counts as nothing left.
    const auto remaining = std::chrono::duration_cast<milliseconds>(time_left(clock, deadline));
    if (!first || remaining <= milliseconds::zero()) {
        // Nothing left: no probe starts, and a first readback is not kept alone.
        return assemble_proxy_diagnostics_report(*settings, probe_not_run(std::string(kBudgetExhausted)),
                                                 probe_not_run(std::string(kBudgetExhausted)), legacy, clock);
    }

    const std::optional<std::string> explicit_address =
        settings->enabled && settings->server ? system_proxy_address(*settings->server) : std::nullopt;
    ProbeResult local_result;
    ProbeResult explicit_result;
    {
        BudgetedProbeThread local(sources, sources.local_proxy_url, remaining);
        // An optional, because this probe may not be needed and its class can be neither copied
        // nor moved; emplace builds it in place. It starts before the first join, which is what
        // makes the two probes overlap.
        std::optional<BudgetedProbeThread> through_system;
        if (explicit_address) through_system.emplace(sources, "http://" + *explicit_address, remaining);
        local_result = local.join(kLocalProbePanicked);
        if (through_system) {
            explicit_result = through_system->join(kExplicitProbePanicked);
        } else {
            // An enabled proxy whose list holds no usable address, such as only a SOCKS entry, is
            // reported as a missing server.
            explicit_result =
                probe_not_run(std::string(settings->enabled ? kSystemProxyServerMissing : kSystemProxyDisabled));
        }
    }
    auto report = assemble_proxy_diagnostics_report(*settings, std::move(local_result), std::move(explicit_result),
                                                    legacy, clock);
    // The second readback is taken after both probes were joined, so the two readbacks enclose the
    // whole probing time.
    report.session_observation = runtime_probe::compare_runtime_probes(*first, session_readback(sources));
    return report;
}

json::Value run_budgeted_proxy_diagnostics(std::chrono::nanoseconds budget) {
    return run_budgeted_proxy_diagnostics(budget, DiagnosticsSources{});
}

// The caller gets a JSON value on every failure path. Settings that cannot be read and a report
// that cannot be turned into a value both lead to the fallback below.
json::Value run_budgeted_proxy_diagnostics(std::chrono::nanoseconds budget, const DiagnosticsSources& sources) {
    Clock& clock = sources.clock ? *sources.clock : system_clock();
    auto collected = collect_proxy_diagnostics(budget, sources);
    std::string failure;
    if (collected) {
        if (auto value = collected->to_value()) return std::move(value).value();
        else failure = value.error();
    } else {
        failure = collected.error();
    }
    ProxyDiagnosticsReport fallback;
    fallback.generated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    // The failure text stands only in the local probe; the other two carry no reason, so the cause
    // appears once.
    fallback.local_proxy = probe_not_run(failure);
    fallback.explicit_system_proxy = probe_not_run(std::nullopt);
    fallback.legacy_system_proxy_probe = probe_not_run(std::nullopt);
    // Nothing in the fallback report holds a number the value form could refuse.
    auto value = fallback.to_value();
    return value ? std::move(value).value() : json::Value{{"error", failure}};
}

}  // namespace pyrrox::proxy_diagnostics
