// The kernel configuration section's fixture: the summary of the document the
// kernel configuration builder writes for a global TUN connection (sing-box,
// its TUN inbound excluding the five local ranges, which the summary keeps
// without the node's /32), the after-connect runtime of that connection, and
// the section built from them, varied one JSON pointer at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/kernel_config_section/kernel_config_section.h"

namespace pyrrox::diagnostic_kernel_config_section::testing {

// Malformed text is reported as a non-fatal failure that quotes it, and the caller then gets a
// default json::Value, which is null, so the test runs on. EXPECT_TRUE fits here because the fatal
// ASSERT_ form can't be used in a function that returns a value.
inline json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// The text is parsed once, on the first call, and later calls share that object by const
// reference. A test that needs a difference passes it to varied(), which works on its own copy.
inline const json::Value& global_tun_summary() {
    // Some facts appear more than once and a variation may have to change them together:
    // directLanRuleCount, for example, is 1 under both ruleChecks and rulesStats. The raw string
    // leaves the doubled backslashes in "path" for the JSON parser, which turns each pair into
    // one.
    static const json::Value summary = parsed(R"({
      "status": "ok", "kernel": "sing-box", "path": "C:\\Pyrrox\\sing-box-config.json", "log": null,
      "inbounds": [
        {"tag": "tun-in", "protocol": "tun", "tunName": "Pyrrox TUN", "tunMtu": 9000, "autoRoute": true,
         "localRouteExcludeCidrs": ["10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16"]},
        {"tag": "socks-in", "protocol": "socks", "listen": "127.0.0.1", "port": 22108, "localRouteExcludeCidrs": null},
        {"tag": "http-in", "protocol": "http", "listen": "127.0.0.1", "port": 22109, "localRouteExcludeCidrs": null}
      ],
      "outbounds": [
        {"tag": "selected-proxy", "protocol": "vless", "sendThrough": null},
        {"tag": "direct", "protocol": "direct"},
        {"tag": "direct-lan", "protocol": "direct"},
        {"tag": "block", "protocol": "block"}
      ],
      "routing": {
        "domainStrategy": "prefer_ipv4", "modeTag": null,
        "nativeRoute": {"autoDetectInterface": true, "unscopedDnsHijackCount": 0},
        "ruleCount": 6,
        "ruleChecks": {"hasDnsHijackRule": true, "dnsRuleOrderValid": true, "hasQuicUdp443BlockRule": true,
                       "localCidrDirectLanCoverage": true, "directLanRuleCount": 1},
        "rulesPreview": [
          {"protocol": "dns", "action": "hijack-dns"},
          {"ip": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"],
           "outboundTag": "direct-lan"},
          {"network": "udp", "port": "443", "action": "reject"}
        ],
        "rulesStats": {"directDnsRuleCount": 0, "directLanRuleCount": 1, "dnsInToProxyCount": 0,
                       "hasQuicUdp443BlockRule": true, "localCidrDirectLanCoverage": true,
                       "localCidrDnsInCoverage": null, "localCidrTunExclusionCoverage": true}
      },
      "dns": {"queryStrategy": "prefer_ipv4", "runtimeRemoteDnsServers": ["https://1.1.1.1/dns-query"],
              "runtimeLocalFallbackDnsServers": [], "hasLocalFallbackDnsServer": false},
      "remarks": {"quicPolicy": {"udp443Blocked": true, "supportDeclared": false,
                                 "supportSource": "missing-explicit-node-capability", "dataPath": "tcp-only"}}
    })");
    return summary;
}

inline const json::Value& global_tun_runtime() {
    static const json::Value runtime = parsed(R"({
      "proxyType": "tun", "proxyMode": "global", "effectiveIpStrategy": "ipv4", "requestedIpStrategy": "ipv4",
      "sessionBaseline": {"localIpv4": "192.168.1.20", "ipv6Checked": true},
      "protectionPlan": {"protectDnsRoutes": false, "dnsServerIps": ["192.168.1.1"]}
    })");
    return runtime;
}

// `value` with the member at each pointer replaced by the JSON text, or
// removed for "-".
inline json::Value varied(json::Value value, const std::vector<std::pair<std::string, std::string>>& changes) {
    // Changes apply in list order, each to the result of the one before, so a parent must be
    // replaced before a member inside it.
    for (const auto& [pointer, replacement] : changes) {
        const json::Value::json_pointer at(pointer);
        // A lone "-" is not valid JSON, so it can't clash with a real replacement. The text "null"
        // differs: it keeps the member and sets it to null.
        if (replacement == "-") {
            // Erasing goes through the parent by key, so it suits object members, not array
            // elements. A missing parent throws, while a missing key leaves the value as it was.
            value.at(at.parent_pointer()).erase(at.back());
        } else {
            // A missing object member is created here, so a mistyped pointer may add a member
            // instead of failing. The replacement is JSON text, so a string needs its own quotes:
            // "\"tun\"" stores tun, while "tun" fails to parse and stores null.
            value[at] = parsed(replacement);
        }
    }
    return value;
}

inline diagnostic_model::RunnerInput input_of(json::Value summary, json::Value runtime) {
    // Fields not set below keep their defaults, so the section sees just this summary and runtime.
    diagnostic_model::RunnerInput input;
    input.sing_box_config_summary_after = std::move(summary);
    input.after_runtime = std::move(runtime);
    return input;
}

inline diagnostic_model::DiagnosticSection section_of(json::Value summary, json::Value runtime) {
    return build_kernel_config_section(input_of(std::move(summary), std::move(runtime)));
}

// The check named `name`; a failure and an empty check when there is none.
inline diagnostic_model::DiagnosticCheckResult check_of(const diagnostic_model::DiagnosticSection& section,
                                                        std::string_view name) {
    // The first match wins if a name repeats. It is returned by value, so the result outlives a
    // temporary section.
    for (const auto& item : section.items) {
        if (item.name == name) return item;
    }
    // ADD_FAILURE doesn't stop the test, so later expectations run against the empty check and may
    // fail too.
    ADD_FAILURE() << "no check " << name;
    return {};
}

}  // namespace pyrrox::diagnostic_kernel_config_section::testing
