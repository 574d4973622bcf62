// Writing JSON text: the compact form (no white space) and the file layout (one
// member per line, two spaces per level). Members come in the order the caller
// writes them; a Value's object members come in key order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::json {

enum class Layout { Compact, File };

class Writer {
public:
    explicit Writer(Layout layout) : layout_(layout) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void unsigned_128(unsigned __int128 value);
    void floating(double value);
    void value(const Value& value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line();

    Layout layout_;
    std::string out_;
    std::vector<bool> has_members_;  // one per open object or array
    bool after_key_ = false;
};

// A JSON string literal of `text`: quote and backslash escaped, control
// characters as \b \t \n \f \r or \u00xx, everything else as it is.
void append_quoted(std::string& out, std::string_view text);

// Whole documents.
std::string to_compact(const Value& value);
std::string to_file_layout(const Value& value);

}  // namespace pyrrox::json
