#include "services/common/http_client_pool/body_readers.h"


#include "vocabulary/saturating.h"
#include "vocabulary/utf16.h"

namespace pyrrox::http {

std::string BodyReadError::message() const {
    switch (kind) {
        case Kind::TooLarge: return "response body exceeds the size limit";
        case Kind::NotUtf8: return "response body is not valid UTF-8";
        case Kind::Transport: return transport.message;
        case Kind::Deadline: return "response body deadline exceeded";
    }
    return transport.message;
}

Result<std::string, BodyReadError> read_response_body_limited(Response response, std::uint64_t limit,
                                                              std::optional<Clock::time_point> deadline) {
    std::string body;
    if (auto hint = response.exact_size_hint()) {
        if (*hint > limit) return BodyReadError{BodyReadError::Kind::TooLarge, {}};
        body.reserve(static_cast<std::size_t>(*hint));
    }
    std::uint64_t held = 0;
    for (;;) {
        auto chunk = response.next_chunk(deadline);
        if (!chunk) return BodyReadError{BodyReadError::Kind::Transport, chunk.failure()};
        if (chunk->kind == Chunk::Kind::Deadline) return BodyReadError{BodyReadError::Kind::Deadline, {}};
        if (chunk->kind != Chunk::Kind::Data) return body;
        std::uint64_t size = chunk->data.size();
        add_saturating(held, size);
        if (held > limit) return BodyReadError{BodyReadError::Kind::TooLarge, {}};  // the response goes with us
        body += chunk->data;
    }
}

Result<std::string, BodyReadError> read_response_text_limited(Response response, std::uint64_t limit,
                                                              std::optional<Clock::time_point> deadline) {
    auto body = read_response_body_limited(std::move(response), limit, deadline);
    if (!body) return body;
    if (!utf16::is_valid_utf8(*body)) return BodyReadError{BodyReadError::Kind::NotUtf8, {}};
    return body;
}

}  // namespace pyrrox::http
