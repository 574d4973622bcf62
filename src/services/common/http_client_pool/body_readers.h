// Reading a response body into memory, never past a limit the caller chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vocabulary/result.h"
#include "services/common/http_client_pool/http_client.h"

namespace pyrrox::http {

struct BodyReadError {
    // Deadline: the caller's deadline came before the body's end.
    enum class Kind { TooLarge, NotUtf8, Transport, Deadline } kind = Kind::Transport;
    HttpError transport;  // for Transport

    std::string message() const;
};

// The body's bytes; a body of exactly `limit` bytes is accepted. An announced
// exact length above the limit is refused before anything is read. With a
// deadline, a body still coming at that instant is given up (Deadline).
Result<std::string, BodyReadError> read_response_body_limited(Response response, std::uint64_t limit,
                                                              std::optional<Clock::time_point> deadline = std::nullopt);
// The same, as UTF-8 text (no lossy replacement).
Result<std::string, BodyReadError> read_response_text_limited(Response response, std::uint64_t limit,
                                                              std::optional<Clock::time_point> deadline = std::nullopt);

}  // namespace pyrrox::http
