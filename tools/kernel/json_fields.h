// Strict decoding of the kernel's JSON documents, the way sing-box decodes
// them: every object names its keys in one table and refuses any other, types
// are exact (no number as text), list fields accept a single value, and an
// empty text counts as absent. The first failure wins; later reads on a failed
// decoder return defaults, so a section reader can run to its end and the
// caller checks once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pyrrox::kernel {

// Keys keep their document order, so "the first refused key" is the first in the file.
using Json = nlohmann::ordered_json;

// Two kinds of failure, as sing-box has them: decoding the text (unknown key,
// wrong type, unknown word) and building the objects from the decoded values
// (a prefix that does not parse, a regex that does not compile, a missing
// file). The whole document is decoded before anything is built, so a
// decoding failure wins over a building failure found earlier in the file.
class Decoder {
public:
    explicit Decoder(std::string file = {}) : file_(std::move(file)) {}

    bool failed() const { return decode_error_.has_value(); }
    bool refused() const { return failed() || build_error_.has_value(); }
    // Keeps the first failure of each kind.
    void fail(std::string reason);
    void refuse(std::string message);
    // The one line that reports the failure ("decode config at <file>: <reason>" for decoding).
    std::string message() const;

private:
    std::string file_;
    std::optional<std::string> decode_error_;
    std::optional<std::string> build_error_;
};

using KeyTable = std::initializer_list<std::string_view>;

// One JSON object read against its key table. A null or absent object reads as
// an empty one; anything else that is not an object fails.
class Fields {
public:
    Fields(Decoder& decoder, const Json* value, std::string path, KeyTable keys);

    Decoder& decoder() const { return decoder_; }
    const std::string& path() const { return path_; }
    std::string path_of(std::string_view key) const;
    bool has(std::string_view key) const;
    const Json* raw(std::string_view key) const;

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // An integer within [min, max]; nullopt when absent.
    std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
    // A list of texts, or a single text in its place.
    std::vector<std::string> texts(std::string_view key) const;
    std::vector<std::int64_t> integers(std::string_view key, std::int64_t min, std::int64_t max) const;
    // A text that must be one of `words` (empty allowed as absent).
    std::string word(std::string_view key, std::initializer_list<std::string_view> words) const;
    // The elements of a list (a single non-list value counts as one element when `single` is true).
    std::vector<const Json*> list(std::string_view key, bool single = false) const;

private:
    Decoder& decoder_;
    const Json* object_ = nullptr;
    std::string path_;
};

// "string", "number", "bool", "object", "array", "null": the type word of a failure text.
std::string json_type_word(const Json& value);

}  // namespace pyrrox::kernel
