// The head of an HTTP message, apart from the coroutines that read one from a
// stream, so that it can be fuzzed with coverage.
#include <cctype>

#include "http_messages.h"

namespace pyrrox::kernel {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and char may be signed,
        // hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

HttpHead parse_http_head(const std::string& text) {
    HttpHead head;
    std::size_t end = text.find("\r\n");
    head.first_line = text.substr(0, end);
    // Without a line break the whole text is the first line and the loop below does not run.
    std::size_t at = end == std::string::npos ? text.size() : end + 2;
    while (at < text.size()) {
        end = text.find("\r\n", at);
        // The last line may lack its break; at then ends up two past the text, which the loop
        // condition takes as the end.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 2;
        if (line.empty()) break;
        auto colon = line.find(':');
        // A line without a colon is dropped rather than failing the head. "Host:  a.example "
        // becomes the key Host and the value a.example; blanks in the key are kept.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return head;
}

}  // namespace pyrrox::kernel
