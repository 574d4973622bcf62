// Reading HTTP/1.1 requests and responses from a stream, as small as the
// control API, the rule-set fetch and the WebSocket upgrade need: the head,
// its headers, and a body of known length up to a cap.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "streams.h"

namespace pyrrox::kernel {

struct HttpHead {
    std::string first_line;  // request line or status line
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (letter case ignored), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// Parses a head ("...\r\n" lines ending in an empty line).
HttpHead parse_http_head(const std::string& text);

bool equal_ignoring_case(std::string_view a, std::string_view b);

// Reads a body of Content-Length bytes, at most `cap`; without a length,
// reads to the end when `to_end` is set, else the body is empty.
Task<Result<std::string>> read_http_body(BufferedReader& reader, const HttpHead& head, std::size_t cap, bool to_end);

}  // namespace pyrrox::kernel
