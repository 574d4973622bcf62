#include "services/common/http_client_pool/http_client.h"

#include <algorithm>

namespace pyrrox::http {
namespace {

constexpr std::size_t kMaxDescribedCauses = 6;

const char* stage_token(HttpError::Stage stage) {
    switch (stage) {
        case HttpError::Stage::Request: return "request";
        case HttpError::Stage::Status: return "status";
        case HttpError::Stage::Body: return "body";
        case HttpError::Stage::Decode: return "decode";
        case HttpError::Stage::Other: return nullptr;
    }
    return nullptr;
}

}  // namespace

std::string describe_http_error(const HttpError& error) {
    std::string text = error.message;
    std::string tokens;
    const auto add_token = [&tokens](const char* token) {
        if (!tokens.empty()) tokens += ',';
        tokens += token;
    };
    if (error.timed_out) add_token("timeout");
    if (error.connect_failed) add_token("connect");
    if (const char* own = stage_token(error.stage)) add_token(own);
    if (!tokens.empty()) text += " | kind=" + tokens;
    const std::size_t causes = std::min(error.causes.size(), kMaxDescribedCauses);
    for (std::size_t i = 0; i < causes; ++i) text += " | source[" + std::to_string(i) + "]=" + error.causes[i];
    return text;
}

std::string http_error_text(const HttpError& error) { return error.message; }

std::string classify_http_error(const HttpError& error) {
    if (error.timed_out) return "timeout";
    if (error.connect_failed) return "connect";
    const char* own = stage_token(error.stage);
    return own ? own : "unknown";
}

}  // namespace pyrrox::http
