#include "system_errors.h"

#include <cctype>

#include <asio/error.hpp>

namespace pyrrox::kernel {

std::string system_error_text(const std::error_code& error) {
    if (error == asio::error::eof) return "EOF";
    std::string text = error.message();
    bool system = error.category() == std::system_category() || error.category() == asio::error::get_system_category();
    if (system && !text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

bool is_ordinary_close(const std::error_code& error) {
    return error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::error::operation_aborted || error == asio::error::bad_descriptor ||
           error == asio::error::not_connected || error == asio::error::shut_down;
}

}  // namespace pyrrox::kernel
