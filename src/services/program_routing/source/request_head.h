// The request head of the rule-source server: one HTTP/1.1 GET for one of the
// two rule-set paths, with at most one If-None-Match and one Authorization.
// The head comes from a local program that may be hostile, so the reader is
// strict: anything unexpected is a refusal, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pyrrox::program_rule_source {

struct RuleSourceRequestHead {
    std::string target;
    std::optional<std::string> if_none_match;  // trimmed
    std::optional<std::string> authorization;  // trimmed
};

enum class HeadRefusal {
    not_text,     // the head is not UTF-8: the connection is dropped without an answer
    bad_request,  // answered 400
};

// Reads a head received up to (and maybe past) its blank line; bytes after
// the blank line are ignored. The request line must be exactly "GET", the
// target and "HTTP/1.1" between runs of white space; header names are taken
// as sent (a leading space makes another name) and compared without regard to
// ASCII case; a line without a colon or a repeated If-None-Match or
// Authorization is refused.
std::variant<RuleSourceRequestHead, HeadRefusal> parse_rule_source_head(std::string_view bytes);

// A peer the server admits: IPv4 127.0.0.0/8 or IPv6 ::1 exactly.
bool is_loopback_peer(std::string_view ip, bool is_ipv6);

// "HTTP/1.1 <status> <reason>", Content-Length, "Content-Type:
// application/json", "Connection: close", "Cache-Control: no-cache", the ETag
// when given, then the blank line; every line ended by CR LF. Statuses other
// than 200, 304, 400, 401 and 404 carry "Service Unavailable".
std::string format_rule_source_response_head(std::uint16_t status, const std::optional<std::string>& etag,
                                             std::size_t body_length);

}  // namespace pyrrox::program_rule_source
