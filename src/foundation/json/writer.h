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
    // A writer whose text stands `depth` levels deep in a larger document: in
    // the file layout its lines are indented as they are there.
    Writer(Layout layout, std::size_t depth) : layout_(layout), depth_(depth) {}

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
    // A value already written in this layout at this writer's depth (by a
    // writer made with that depth), placed as it is.
    void rendered(std::string_view text);

    // Room for `bytes` of text, so that a large document is not moved while it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line();

    Layout layout_;
    std::size_t depth_ = 0;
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
