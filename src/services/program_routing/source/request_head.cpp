#include "services/program_routing/source/request_head.h"

#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::program_rule_source {

std::variant<RuleSourceRequestHead, HeadRefusal> parse_rule_source_head(std::string_view bytes) {
    if (!utf16::is_valid_utf8(bytes)) return HeadRefusal::not_text;
    std::size_t line_end = bytes.find("\r\n");
    const std::string_view request_line = bytes.substr(0, line_end);
    const auto words = text::split_white_space(request_line);
    if (words.size() != 3 || words[0] != "GET" || words[2] != "HTTP/1.1") return HeadRefusal::bad_request;
    RuleSourceRequestHead head;
    head.target = std::string(words[1]);

    while (line_end != std::string_view::npos) {
        const std::size_t begin = line_end + 2;
        line_end = bytes.find("\r\n", begin);
        const std::string_view line =
            bytes.substr(begin, line_end == std::string_view::npos ? std::string_view::npos : line_end - begin);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return HeadRefusal::bad_request;
        const std::string_view name = line.substr(0, colon);
        std::optional<std::string>* field = nullptr;
        if (text::equals_ascii_ci(name, "if-none-match")) field = &head.if_none_match;
        if (text::equals_ascii_ci(name, "authorization")) field = &head.authorization;
        if (field == nullptr) continue;
        if (field->has_value()) return HeadRefusal::bad_request;
        *field = std::string(text::trim(line.substr(colon + 1)));
    }
    return head;
}

bool is_loopback_peer(std::string_view ip, bool is_ipv6) {
    if (is_ipv6) return ip == "::1";
    return text::starts_with(ip, "127.");
}

std::string format_rule_source_response_head(std::uint16_t status, const std::optional<std::string>& etag,
                                             std::size_t body_length) {
    std::string_view reason = "Service Unavailable";
    switch (status) {
        case 200:
            reason = "OK";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 404:
            reason = "Not Found";
            break;
        default:
            break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    head += "Content-Length: " + std::to_string(body_length) + "\r\n";
    head += "Content-Type: application/json\r\nConnection: close\r\nCache-Control: no-cache\r\n";
    if (etag) head += "ETag: " + *etag + "\r\n";
    head += "\r\n";
    return head;
}

}  // namespace pyrrox::program_rule_source
