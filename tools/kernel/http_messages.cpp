/*
 * Reads the body that follows a parsed head, either by its declared length or up to the end of the
 * stream, and never returns more than cap bytes.
 */
#include "http_messages.h"

#include <charconv>

#include "system_errors.h"

namespace pyrrox::kernel {

Task<Result<std::string>> read_http_body(BufferedReader& reader, const HttpHead& head, std::size_t cap, bool to_end) {
    auto length_text = head.header("Content-Length");
    if (length_text) {
        std::size_t length = 0;
        auto [end, ec] = std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
        // from_chars stops at the first non-digit, so "12a" is caught by the end test and an empty
        // value by the error code.
        if (ec != std::errc() || end != length_text->data() + length_text->size()) co_return fail("bad Content-Length");
        // Checked before filling, so that a large declared length is not buffered first.
        if (length > cap) co_return fail("body too large");
        if (auto error = co_await reader.fill(length)) co_return fail("read body: " + system_error_text(error));
        std::string body(reinterpret_cast<const char*>(reader.data()), length);
        reader.consume(length);
        co_return body;
    }
    if (!to_end) co_return std::string();
    std::string body;
    char buffer[16384];
    for (;;) {
        IoResult read = co_await reader.read_some(asio::buffer(buffer));
        // Bytes are kept before the error is looked at, so data that arrives together with the end
        // is not lost.
        body.append(buffer, read.bytes);
        if (body.size() > cap) co_return fail("body too large");
        if (read.error == asio::error::eof) break;
        if (read.error) co_return fail("read body: " + system_error_text(read.error));
    }
    co_return body;
}

}  // namespace pyrrox::kernel
