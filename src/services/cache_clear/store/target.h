// `Target`: which folder a cache clear retires or creates, one of four kinds.
// In the state file an object tagged by "kind" (written first), a generation
// with its `id` beside the tag. Read from that object with "kind" anywhere in
// it (the unit kinds ignore every other key; a generation takes exactly `id`,
// a string) or from an array of the tag and, for a generation, the id.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "foundation/json/enumeration.h"
#include "foundation/json/kinds.h"

namespace pyrrox::cache_clear {

enum class TargetKind { OriginalWebview, AppCache, LegacyAppCache, Generation };

}  // namespace pyrrox::cache_clear

namespace pyrrox::json {

template <>
struct EnumInfo<cache_clear::TargetKind> {
    static constexpr std::array<std::string_view, 4> names{"originalWebview", "appCache", "legacyAppCache",
                                                           "generation"};
};

}  // namespace pyrrox::json

namespace pyrrox::cache_clear {

struct Target {
    TargetKind kind = TargetKind::OriginalWebview;
    std::string id;  // the generation's id; empty for the other kinds

    static Target of(TargetKind kind) { return Target{kind, {}}; }
    static Target generation(std::string id) { return Target{TargetKind::Generation, std::move(id)}; }

    bool operator==(const Target&) const = default;

    // The kind a tag names, or the failure listing the four.
    static json::Read<TargetKind> identify_variant(std::string_view name) {
        return json::identify_variant<TargetKind>(name);
    }
    static json::Read<Target> from_value(const json::Value& value);
    // The reader stands before the value and ends just after it.
    static json::Read<Target> deserialize(json::TextReader& reader);
};

// One step through a Target object's entries: its end, the tag (the key is
// exactly "kind"), or another key, held with its value until the tag is known.
// The reader is left before the entry's colon.
struct KindTagOrContent {
    enum class Found { End, Tag, Content } found = Found::End;
    std::string key;  // for Content
};
json::Read<KindTagOrContent> read_kind_tag_or_content(json::TextReader& reader, bool& first);

namespace json_kind {

// `Target` as a field kind of the records.
struct TargetField {
    using type = Target;
    static json::Read<type> from_value(const json::Value& v) { return Target::from_value(v); }
    static json::Read<type> read(json::TextReader& r) { return Target::deserialize(r); }
    static void write(json::Writer& w, const type& v);
    static json::Read<json::Value> to_value(const type& v);
};

}  // namespace json_kind
}  // namespace pyrrox::cache_clear
