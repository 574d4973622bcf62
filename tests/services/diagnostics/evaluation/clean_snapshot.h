// The clean native snapshot after a TUN connection, as the collector writes
// it: the physical "Ethernet" (index 12) with its DNS server, the app's TUN
// (index 30) up and read back, both default route lists on the physical
// adapter, the local network 192.168.1.0/24 with its route, and a proxy
// environment without any proxy. Tests vary it one field per row.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation::testing {

// A JSON text read by the project's reader (numbers past 2^64 - 1 are floats);
// a text that does not parse fails the test and gives null.
inline json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

inline json::Value clean_after_snapshot() {
    static const json::Value snapshot = parsed(R"({
      "source": "nativeWindowsApi",
      "networkAdapters": [
        {"interfaceIndex": 1, "interfaceAlias": "Loopback Pseudo-Interface 1", "status": "Up", "ifType": 24,
         "accessType": 1, "isPyrroxTun": false, "isVirtual": false, "dnsServers": []},
        {"interfaceIndex": 12, "interfaceAlias": "Ethernet", "interfaceDescription": "Intel(R) Ethernet",
         "status": "Up", "ifType": 6, "accessType": 2, "isPyrroxTun": false, "isVirtual": false,
         "dnsServers": ["192.168.1.1", "2001:db8:1::53"]},
        {"interfaceIndex": 30, "interfaceAlias": "Pyrrox TUN", "status": "Up", "ifType": 53, "accessType": 2,
         "isPyrroxTun": true, "isVirtual": true, "dnsServers": ["172.19.0.2"]}
      ],
      "activePhysicalAdapters": [
        {"interfaceIndex": 12, "interfaceAlias": "Ethernet", "interfaceDescription": "Intel(R) Ethernet",
         "status": "Up", "ifType": 6, "accessType": 2, "isPyrroxTun": false, "isVirtual": false,
         "dnsServers": ["192.168.1.1", "2001:db8:1::53"]}
      ],
      "activeVirtualAdapters": [
        {"interfaceIndex": 30, "interfaceAlias": "Pyrrox TUN", "status": "Up", "ifType": 53, "accessType": 2,
         "isPyrroxTun": true, "isVirtual": true, "dnsServers": ["172.19.0.2"]}
      ],
      "systemDnsServers": ["192.168.1.1", "2001:db8:1::53"],
      "tunAdapters": [{"name": "Pyrrox TUN", "interfaceIndex": 30, "status": "Up", "mtu": 1400}],
      "defaultRoutes": [{"interfaceIndex": 12, "interfaceAlias": "Ethernet", "nextHop": "192.168.1.1",
                         "routeMetric": 0, "interfaceMetric": 25}],
      "defaultRoutesV6": [{"interfaceIndex": 12, "interfaceAlias": "Ethernet", "nextHop": "fe80::1",
                           "routeMetric": 0, "interfaceMetric": 25}],
      "localNetworks": [{"localNetworkCidr": "192.168.1.0/24", "interfaceIndex": 12, "interfaceAlias": "Ethernet"}],
      "localNetworkRoutes": [
        {"localNetworkCidr": "192.168.1.0/24", "localInterfaceIndex": 12, "routeInterfaceIndex": 12,
         "routeInterfaceAlias": "Ethernet", "routeInterfaceIsPyrroxTun": false, "routeInterfaceIsVirtual": false,
         "routeInterfaceIsActivePhysical": true, "isExactLocalNetworkRoute": true,
         "isEffectiveForLocalAddress": true}
      ],
      "proxyEnvironment": {
        "winInet": {"enabled": false, "serverPresent": false, "autoDetect": false, "autoConfigUrlPresent": false,
                    "bypassPresent": true},
        "winHttp": {"enabled": false, "serverPresent": false, "bypassPresent": true},
        "env": {"httpProxyPresent": false, "httpsProxyPresent": false, "allProxyPresent": false,
                "noProxyPresent": true}
      },
      "snapshotWarnings": [],
      "commandErrors": [],
      "nativeTunNetwork": {
        "checked": true, "source": "nativeWindowsApi+stableKernelConfig", "owner": "sing-box",
        "clientNetworkMutation": false, "interfaceIndex": 30, "addressesVerified": true, "dnsVerified": true,
        "configurationStable": true, "ipv4RouteCoverageVerified": true, "ipv6RouteCoverageVerified": true,
        "ipv4RouteCount": 2, "ipv6RouteCount": 2
      }
    })");
    return snapshot;
}

// A copy of `value` with the member at `pointer` set (written as JSON text)
// or, for the text "-", removed.
inline json::Value varied(json::Value value, const std::string& pointer, const std::string& replacement) {
    const json::Value::json_pointer at(pointer);
    if (replacement == "-") {
        value.at(at.parent_pointer()).erase(at.back());
    } else {
        value[at] = parsed(replacement);
    }
    return value;
}


}  // namespace pyrrox::diagnostic_evaluation::testing
