/*
 * Splits a Content-Type value into a lower-case type, subtype and parameters, and looks up the
 * encoding its charset parameter names. Parsing walks one index from ";" to ";" over the trimmed
 * input: a bad type or subtype rejects the whole value, while a bad parameter is only left out.
 * The encoding lookup runs on the parser's result and gives nothing as soon as one step does.
 */
#include "foundation/text_encoding/media_type.h"

namespace pyrrox::text_encoding {
namespace {

bool is_media_white_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool is_media_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_media_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_media_token_char(c)) return false;
    }
    return true;
}

// Empty text passes, so `a=""` is kept as a parameter with an empty value, while a bare `a=` is
// dropped by the parser.
bool is_media_quoted_text(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80)) return false;
    }
    return true;
}

std::string media_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_media_white_space_end(std::string_view text) {
    while (!text.empty() && is_media_white_space(text.back())) text.remove_suffix(1);
    return text;
}

// "Collect an HTTP quoted string" with the value extracted; `at` is on the opening quote.
std::string collect_media_quoted_string(std::string_view input, std::size_t& at) {
    std::string value;
    ++at;
    for (;;) {
        std::size_t stop = input.find_first_of("\"\\", at);
        if (stop == std::string_view::npos) stop = input.size();
        value.append(input.substr(at, stop - at));
        at = stop;
        if (at >= input.size()) break;
        char quote_or_backslash = input[at++];
        if (quote_or_backslash == '\\') {
            if (at >= input.size()) {
                value += '\\';
                break;
            }
            // The character after a backslash is taken whatever it is, so a quote can be part of
            // the value: `"a\"b"` gives a"b. On return `at` is just past the closing quote, or at
            // the end of the input when the string is not closed.
            value += input[at++];
        } else {
            break;
        }
    }
    return value;
}

}  // namespace

// Stored names are lower case and the comparison is exact, so `name` must be given in lower case.
std::optional<std::string> MediaType::parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<MediaType> parse_media_type(std::string_view input) {
    while (!input.empty() && is_media_white_space(input.front())) input.remove_prefix(1);
    input = trim_media_white_space_end(input);
    std::size_t slash = input.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view type = input.substr(0, slash);
    if (!is_media_token(type)) return std::nullopt;
    std::size_t at = slash + 1;
    std::size_t semicolon = input.find(';', at);
    if (semicolon == std::string_view::npos) semicolon = input.size();
    std::string_view subtype = trim_media_white_space_end(input.substr(at, semicolon - at));
    if (!is_media_token(subtype)) return std::nullopt;
    MediaType media{media_lower_ascii(type), media_lower_ascii(subtype), {}};
    at = semicolon;
    while (at < input.size()) {
        ++at;  // the ";"
        while (at < input.size() && is_media_white_space(input[at])) ++at;
        std::size_t name_end = input.find_first_of(";=", at);
        if (name_end == std::string_view::npos) name_end = input.size();
        std::string name = media_lower_ascii(input.substr(at, name_end - at));
        at = name_end;
        if (at < input.size()) {
            // A name without "=" is dropped. `at` stays on the ";", which the next round steps
            // over: in `text/html;a;charset=utf-8` the charset is still found.
            if (input[at] == ';') continue;
            ++at;  // the "="
        }
        if (at >= input.size()) break;
        std::string value;
        if (input[at] == '"') {
            // The string is collected before the next ";" is looked for, so a ";" inside the
            // quotes belongs to the value. Anything between the closing quote and the next ";" is
            // ignored.
            value = collect_media_quoted_string(input, at);
            std::size_t next = input.find(';', at);
            at = next == std::string_view::npos ? input.size() : next;
        } else {
            std::size_t next = input.find(';', at);
            if (next == std::string_view::npos) next = input.size();
            value = std::string(trim_media_white_space_end(input.substr(at, next - at)));
            at = next;
            if (value.empty()) continue;
        }
        // An empty name fails the token test. A rejected parameter does not count as the first
        // occurrence, so a later valid one of the same name is still kept.
        if (is_media_token(name) && is_media_quoted_text(value) && !media.parameter(name)) {
            media.parameters.emplace_back(std::move(name), std::move(value));
        }
    }
    return media;
}

std::optional<Encoding> declared_encoding(std::string_view content_type) {
    // The parser lets bytes from 0x80 up through in parameter values, so the narrower range has to
    // be tested here, over the whole value.
    for (char c : content_type) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    auto media = parse_media_type(content_type);
    if (!media) return std::nullopt;
    auto charset = media->parameter("charset");
    if (!charset) return std::nullopt;
    return encoding_for_label(*charset);
}

}  // namespace pyrrox::text_encoding
