#include "services/diagnostics/assembly/takeover_wait.h"

#include <algorithm>

#include "services/diagnostics/assembly/json_item_refs.h"
#include "services/diagnostics/assembly/own_tun_adapter.h"
#include "services/network/windows_native/native_snapshot.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::string_view kTunAdaptersEmptyWarning = "pyrrox-tun-adapters-empty";
constexpr std::string_view kAdapterListKeys[] = {"tunAdapters", "networkAdapters", "activeVirtualAdapters",
                                                 "activePhysicalAdapters"};

std::uint64_t whole_ms(nanoseconds duration) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

bool adapter_visible(const json::Value& snapshot, const std::optional<std::string>& expected) {
    const std::optional<std::string_view> name = expected ? std::optional<std::string_view>(*expected) : std::nullopt;
    return std::any_of(std::begin(kAdapterListKeys), std::end(kAdapterListKeys), [&](std::string_view key) {
        return any_own_tun_adapter(collect_json_item_refs(snapshot, key), name);
    });
}

bool warns_of_no_tun_adapter(const json::Value& snapshot) {
    const ValueRefs warnings = collect_json_item_refs(snapshot, "snapshotWarnings");
    return std::any_of(warnings.begin(), warnings.end(), [](const json::Value* warning) {
        return warning->is_string() &&
               text::equals_ascii_ci(warning->get_ref<const std::string&>(), kTunAdaptersEmptyWarning);
    });
}

json::Value sample_of(const json::Value& snapshot, bool matched, nanoseconds elapsed) {
    const auto count = [&snapshot](std::string_view key) { return collect_json_item_refs(snapshot, key).size(); };
    json::Value error = nullptr;
    if (snapshot.is_object()) {
        const auto found = snapshot.find("error");
        if (found != snapshot.end() && found->is_string()) error = *found;
    }
    return json::Value{{"commandErrorCount", count("commandErrors")},
                       {"defaultRouteCount", count("defaultRoutes")},
                       {"defaultRouteV6Count", count("defaultRoutesV6")},
                       {"elapsedMs", whole_ms(elapsed)},
                       {"error", std::move(error)},
                       {"matched", matched},
                       {"tunAdapterCount", count("tunAdapters")},
                       {"warningCount", count("snapshotWarnings")}};
}

}  // namespace

json::Value wait_for_system_takeover(const std::optional<std::string>& expected_tun_name, nanoseconds budget,
                                     const TakeoverWaitSources& sources) {
    const Clock& clock = sources.clock ? *sources.clock : system_clock();
    Sleeper& sleeper = sources.sleeper ? *sources.sleeper : real_sleeper();
    const auto capture = sources.capture ? sources.capture
                                         : [](const std::string& label) { return windows_native::capture_native_system_snapshot(label); };
    const auto start = clock.steady_now();
    const auto elapsed = [&clock, start] {
        const auto now = clock.steady_now();
        return now > start ? nanoseconds(now - start) : nanoseconds::zero();
    };

    json::Value samples = json::Value::array();
    for (;;) {
        json::Value snapshot = capture(std::string(kTakeoverWaitLabel));
        const bool matched = adapter_visible(snapshot, expected_tun_name);
        samples.push_back(sample_of(snapshot, matched, elapsed()));

        std::optional<std::string_view> status;
        std::optional<std::string_view> reason;
        if (snapshot.is_object() && snapshot.contains("skipped")) {
            status = "limited";
            reason = "system_snapshot_unavailable";
        } else if (matched) {
            status = "matched";
        } else if (warns_of_no_tun_adapter(snapshot) && elapsed() >= 1s) {
            status = "limited";
            reason = "tun_adapter_observation_limited";
        } else if (elapsed() < budget) {
            sleeper.sleep_for(kTakeoverWaitPause);
            continue;
        } else {
            status = "timeout";
        }
        json::Value result{{"elapsedMs", whole_ms(elapsed())},
                           {"expectedTunName", json::or_null(expected_tun_name)},
                           {"lastSnapshot", std::move(snapshot)},
                           {"samples", std::move(samples)},
                           {"status", *status}};
        if (reason) result["reason"] = *reason;
        return result;
    }
}

json::Value run_system_takeover_wait(const std::optional<std::string>& expected_tun_name, nanoseconds budget,
                                     const TakeoverWaitSources& sources) {
    return wait_for_system_takeover(expected_tun_name, std::min<nanoseconds>(budget, kTakeoverWaitCap), sources);
}

}  // namespace pyrrox::diagnostic_assembly
