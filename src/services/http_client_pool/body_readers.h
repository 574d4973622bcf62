// Reading a response body into memory, never past a limit the caller chooses.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/result.h"
#include "services/http_client_pool/http_client.h"

namespace pyrrox::http {

struct BodyReadError {
    enum class Kind { TooLarge, NotUtf8, Transport } kind = Kind::Transport;
    HttpError transport;  // for Transport

    std::string message() const;
};

// The body's bytes; a body of exactly `limit` bytes is accepted. An announced
// exact length above the limit is refused before anything is read.
Result<std::string, BodyReadError> read_response_body_limited(Response response, std::uint64_t limit);
// The same, as UTF-8 text (no lossy replacement).
Result<std::string, BodyReadError> read_response_text_limited(Response response, std::uint64_t limit);

}  // namespace pyrrox::http
