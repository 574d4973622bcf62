// The kernel document as the stand-in understands it: what `check` accepts and
// `run` starts from. Only the keys the stand-in knows exist here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "values.h"

namespace pyrrox::kernel {

enum class Level { trace, debug, info, warn, error, fatal, panic };

struct LogOptions {
    bool disabled = false;
    Level level = Level::info;
    std::string output;  // empty: standard error
    bool timestamp = false;
};

struct DnsServer {
    std::string type;  // local, udp, https
    std::string tag;
};

struct TunOptions {
    std::string interface_name;
    std::vector<Prefix> address;
    std::int64_t mtu = 0;
    bool auto_route = false;
    bool strict_route = false;
    std::vector<Prefix> route_address;
    std::vector<Prefix> route_exclude_address;
    std::string stack;
    std::string dns_mode;
    std::vector<asio::ip::address> dns_address;
};

struct Inbound {
    std::string type;  // socks, http, mixed, tun
    std::string tag;
    asio::ip::address listen = asio::ip::make_address("127.0.0.1");
    std::uint16_t listen_port = 0;
    TunOptions tun;
};

struct Header {
    std::string name;
    std::string value;
};

struct VlessOptions {
    std::string server;
    std::uint16_t server_port = 0;
    Uuid uuid{};
    bool tls = false;
    bool insecure = false;
    std::string server_name;
    bool websocket = false;
    std::string ws_path;
    std::vector<Header> ws_headers;
    std::string domain_resolver;
    std::string network;  // tcp, udp, or empty for both
};

struct Outbound {
    std::string type;  // vless, direct, block
    std::string tag;
    VlessOptions vless;
};

enum class ActionKind { route, reject, hijack_dns, sniff };

struct Action {
    ActionKind kind = ActionKind::route;
    std::string outbound;
    bool present = false;  // a headless or sub-rule carries none
};

// One route rule or headless rule-set rule; logical rules hold sub-rules.
struct Rule {
    bool logical = false;
    bool mode_and = true;
    std::vector<Rule> rules;

    std::vector<std::string> inbound;
    std::vector<std::string> network;
    std::vector<std::string> domain;
    std::vector<std::string> domain_suffix;
    std::vector<std::string> domain_keyword;
    std::vector<std::string> domain_regex_text;
    std::vector<std::shared_ptr<const re2::RE2>> domain_regex;
    std::vector<std::string> ip_cidr_text;
    std::vector<Prefix> ip_cidr;
    bool ip_is_private = false;
    std::vector<std::uint16_t> port;
    std::vector<std::string> port_range_text;
    std::vector<PortRange> port_range;
    std::vector<std::string> process_name;
    std::vector<std::string> process_path;
    std::vector<std::string> process_path_regex_text;
    std::vector<std::shared_ptr<const re2::RE2>> process_path_regex;
    std::vector<std::string> rule_set;
    std::string clash_mode;
    bool invert = false;

    Action action;
};

// The rules of one rule set, shared so a running router can swap them whole.
struct RuleSetContent {
    std::vector<Rule> rules;
    bool opaque = false;  // binary content the stand-in does not evaluate: matches nothing
};

struct RuleSetEntry {
    std::string type;  // inline, local, remote
    std::string tag;
    std::string format;
    std::string path;
    std::string url;
    std::chrono::nanoseconds update_interval = std::chrono::hours(24);
    std::vector<Header> headers;
    std::shared_ptr<const RuleSetContent> content;  // inline and local: read at decode time
};

struct RouteOptions {
    std::string final;
    bool auto_detect_interface = false;
    bool find_process = false;
    std::string default_domain_resolver;
    std::vector<RuleSetEntry> rule_sets;
    std::vector<Rule> rules;
};

struct ClashApiOptions {
    bool present = false;
    std::string external_controller;
    std::string secret;
    std::string default_mode;
    bool allow_private_network = false;
};

struct Config {
    LogOptions log;
    std::vector<DnsServer> dns_servers;
    std::string dns_final;
    std::vector<Inbound> inbounds;
    std::vector<Outbound> outbounds;
    RouteOptions route;
    ClashApiOptions clash_api;

    const Outbound* outbound(const std::string& tag) const;
    const RuleSetEntry* rule_set(const std::string& tag) const;
};

// The sing-box release whose acceptance rules the stand-in applies.
enum class Release { v1_12, v1_13, v1_14 };

struct DecodeContext {
    Release release = Release::v1_14;
    std::string file;  // as given on the command line, for failure texts
};

// Everything `check` does: decode, parse every value, compile every regex,
// read local rule-set files. The failure is the one line to report.
Result<Config> decode_config(const std::string& text, const DecodeContext& context);
// What only `run` checks: every name a document uses refers to an object.
Result<void> check_references(const Config& config);

const char* level_word(Level level);

}  // namespace pyrrox::kernel
