// Kernel documents shaped as the client builds them: the proxy-mode and the
// TUN-mode document with their fixed inbounds, outbounds, DNS, rules and rule
// sets. The local rule set is written into the folder as a header-only
// binary file, as the project ships them.
#pragma once

#include <fstream>
#include <filesystem>

#include "kernel/kernel_harness.h"

namespace pyrrox::testing {

// Builds the two documents that kernel tests start from, as values a caller may change freely.
// proxy_document is the base and takes its outbounds and private ranges from the helpers;
// tun_document copies it, adds an inbound and two rule sets, and weaves its own rules in among the
// base rules. Entries refer to each other by tag, and tests address them by index, so both the
// tags and the order are relied upon. Both documents name a rule-set file by relative path, so
// write_shipped_rule_set has to fill the working directory before they can pass `check`.
inline Document client_outbounds(const std::string& server) {
    // The proxy outbound stays first because tests spoil it as outbounds[0]. Its resolver names
    // dns-local, which must exist among the DNS servers, or the document is refused with "domain
    // resolver not found".
    return Document::array({
        {{"domain_resolver", {{"server", "dns-local"}, {"strategy", "prefer_ipv4"}}},
         {"domain_strategy", "prefer_ipv4"},
         {"server", server},
         {"server_port", 443},
         {"tag", "selected-proxy"},
         {"tls", {{"enabled", true}, {"insecure", false}, {"server_name", "edge.example.net"}}},
         {"transport",
          {{"headers", {{"Host", "edge.example.net"}, {"User-Agent", "Mozilla/5.0"}}}, {"path", "/vl"}, {"type", "ws"}}},
         {"type", "vless"},
         {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}},
        {{"tag", "direct"}, {"type", "direct"}},
        {{"tag", "direct-dns"}, {"type", "direct"}},
        {{"tag", "direct-lan"}, {"type", "direct"}},
        {{"tag", "blocked"}, {"type", "block"}},
        {{"tag", "blocked-lan-noise"}, {"type", "block"}},
        {{"tag", "api"}, {"type", "direct"}},
        {{"tag", "blocked-quic"}, {"type", "block"}},
    });
}

inline Document private_ranges() {
    return {"10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16"};
}

// Writes sing-box-rule-set/geosite-cn.srs (the header alone) under `dir`.
inline void write_shipped_rule_set(const TempDir& dir) {
    // Folders that already exist are no error here, so the function may run repeatedly on one
    // directory, as it does when a test calls check in a loop.
    std::filesystem::create_directories(dir.path() / "sing-box-rule-set");
    // The file is the three letters SRS and one byte of value 1; the length 4 counts them. Binary
    // mode keeps the bytes as they are on each platform.
    std::ofstream(dir.path() / "sing-box-rule-set" / "geosite-cn.srs", std::ios::binary) << std::string("SRS\x01", 4);
}

inline Document proxy_document() {
    // A list holding a single object needs one more pair of braces, as in servers and rule_set;
    // without it the value would become the object itself. The listen ports are fixed, so a test
    // that runs this document replaces them first.
    return Document{
        {"$schema", "https://sing-box.sagernet.org/schema.json"},
        {"dns",
         {{"final", "dns-local"}, {"servers", {{{"tag", "dns-local"}, {"type", "local"}}}}, {"strategy", "prefer_ipv4"}}},
        {"experimental",
         {{"clash_api",
           {{"access_control_allow_private_network", false},
            {"external_controller", "127.0.0.1:22110"},
            {"secret", ""}}}}},
        {"inbounds",
         {{{"listen", "127.0.0.1"}, {"listen_port", 22108}, {"tag", "socks-in"}, {"type", "socks"}},
          {{"listen", "127.0.0.1"},
           {"listen_port", 22109},
           {"set_system_proxy", false},
           {"tag", "http-in"},
           {"type", "http"}}}},
        {"log", {{"level", "warn"}, {"timestamp", true}}},
        {"outbounds", client_outbounds("203.0.113.7")},
        {"route",
         {{"auto_detect_interface", false},
          {"default_domain_resolver", {{"server", "dns-local"}, {"strategy", "prefer_ipv4"}}},
          {"final", "selected-proxy"},
          {"rule_set",
           {{{"format", "binary"}, {"path", "sing-box-rule-set/geosite-cn.srs"}, {"tag", "geosite-cn"}, {"type", "local"}}}},
          {"rules",
           {{{"action", "route"}, {"inbound", {"socks-in", "http-in"}}, {"ip_cidr", private_ranges()}, {"outbound", "direct-lan"}},
            {{"action", "route"},
             {"inbound", {"socks-in", "http-in"}},
             {"network", "udp"},
             {"outbound", "blocked-quic"},
             {"port", {443}}},
            {{"action", "route"}, {"domain_suffix", {"api.pyrrox.example"}}, {"outbound", "direct"}},
            {{"action", "route"},
             {"domain", {"ads.example.com"}},
             {"domain_keyword", {"tracker"}},
             {"domain_regex", {"^telemetry\\..*\\.example$"}},
             {"outbound", "blocked"}},
            {{"action", "route"}, {"ip_is_private", true}, {"port_range", {"1000:2000", ":80", "8000:"}}, {"outbound", "direct"}},
            {{"action", "route"}, {"outbound", "direct"}, {"rule_set", {"geosite-cn"}}},
            {{"action", "route"}, {"network", {"tcp", "udp"}}, {"outbound", "selected-proxy"}}}}}}};
}

inline Document tun_document() {
    Document document = proxy_document();
    document["inbounds"].push_back({{"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
                                    {"auto_route", true},
                                    {"dns_address", {"172.19.0.2", "fdfe:dcba:9876::2"}},
                                    {"dns_mode", "hijack"},
                                    {"interface_name", "Pyrrox TUN"},
                                    {"mtu", 9000},
                                    {"route_exclude_address", {"10.0.0.0/8", "127.0.0.0/8", "203.0.113.7/32"}},
                                    {"stack", "system"},
                                    {"strict_route", true},
                                    {"tag", "tun-in"},
                                    {"type", "tun"}});
    // The start mode is program_off, so the rules below that ask for program_on stay inactive
    // until the mode is changed.
    document["experimental"]["clash_api"]["default_mode"] = "program_off";
    document["route"]["auto_detect_interface"] = true;
    document["route"]["find_process"] = true;
    // After C++ unescaping the pattern reads (?i)^C:\\Games\\.*\.exe$, so c:\games\demo\play.EXE
    // matches and D:\Games\play.exe does not.
    document["route"]["rule_set"].push_back(
        {{"rules", {{{"process_path_regex", {"(?i)^C:\\\\Games\\\\.*\\.exe$"}}}}}, {"tag", "program-blocked"}, {"type", "inline"}});
    document["route"]["rule_set"].push_back(
        {{"rules", {{{"process_name", {"browser.exe"}}}}}, {"tag", "program-proxy"}, {"type", "inline"}});
    // This is a reference, so the assignment at the end replaces the array inside the document.
    // The new order is built in a separate array because the old entries are still being read.
    Document& rules = document["route"]["rules"];
    Document tun_rules = Document::array({
        {{"action", "hijack-dns"}, {"inbound", {"tun-in"}}, {"port", {53}}},
        {{"action", "sniff"}, {"inbound", {"tun-in"}}},
    });
    // The order decides: private ranges first, then blocked programs, then proxied ones, and last
    // a rule that sends the remaining tun-in traffic direct while the mode is program_on. Moved
    // ahead, that last rule would hide both program rules.
    Document program_rules = Document::array({
        {{"action", "route"}, {"inbound", {"tun-in"}}, {"ip_cidr", private_ranges()}, {"outbound", "direct-lan"}},
        {{"action", "reject"},
         {"mode", "and"},
         {"rules", {{{"inbound", {"tun-in"}}}, {{"clash_mode", "program_on"}}, {{"rule_set", {"program-blocked"}}}}},
         {"type", "logical"}},
        {{"action", "route"},
         {"mode", "and"},
         {"outbound", "selected-proxy"},
         {"rules", {{{"inbound", {"tun-in"}}}, {{"clash_mode", "program_on"}}, {{"rule_set", {"program-proxy"}}}}},
         {"type", "logical"}},
        {{"action", "route"},
         {"mode", "and"},
         {"outbound", "direct"},
         {"rules", {{{"inbound", {"tun-in"}}}, {{"clash_mode", "program_on"}}}},
         {"type", "logical"}},
    });
    // The result has 7 + 2 + 4 = 13 rules: base 0 and 1, the two TUN rules at 2 and 3, base 2 at
    // 4, the program rules at 5 to 8, and base 3 to 6 at 9 to 12.
    Document merged = Document::array();
    merged.push_back(rules[0]);
    merged.push_back(rules[1]);
    for (const auto& rule : tun_rules) merged.push_back(rule);
    // This domain rule follows sniff because TUN traffic arrives with an address, and sniffing can
    // supply the name. It precedes the program rules, so the domain stays direct even for a
    // program they would block.
    merged.push_back(rules[2]);
    for (const auto& rule : program_rules) merged.push_back(rule);
    for (std::size_t i = 3; i < rules.size(); ++i) merged.push_back(rules[i]);
    rules = merged;
    return document;
}

}  // namespace pyrrox::testing
