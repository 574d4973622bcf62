// Media types (a Content-Type value) as the WHATWG MIME Sniffing Standard
// parses them, and the encoding a Content-Type declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text_encoding/text_encoding.h"

namespace pyrrox::text_encoding {

struct MediaType {
    std::string type;     // lower case
    std::string subtype;  // lower case
    // Names in lower case, each once (the first occurrence wins), in order.
    std::vector<std::pair<std::string, std::string>> parameters;

    std::optional<std::string> parameter(std::string_view name) const;
};

// "Parse a MIME type": none when the value is not a media type.
std::optional<MediaType> parse_media_type(std::string_view value);

// The encoding a Content-Type value declares: only a value of TAB and the
// bytes 0x20 to 0x7E is read, it must parse as a media type, and its charset
// parameter must be a known label. None otherwise.
std::optional<Encoding> declared_encoding(std::string_view content_type);

}  // namespace pyrrox::text_encoding
