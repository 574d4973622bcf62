#include "services/cache_clear/store/target.h"

#include <optional>
#include <utility>
#include <vector>

namespace pyrrox::cache_clear {
namespace {

using json::Read;
using json::Value;

constexpr std::string_view kExpecting = "internally tagged enum Target";
constexpr std::string_view kGenerationLength = "struct variant Target::generation with 1 element";
constexpr std::string_view kTagKey = "kind";
constexpr std::string_view kIdKey = "id";
constexpr std::array<std::string_view, 1> kGenerationKeys{kIdKey};

using HeldEntries = std::vector<std::pair<std::string, Value>>;

// The variant once its tag is known: the unit kinds drop what was held; a
// generation takes exactly one `id`, a string.
Read<Target> settle(TargetKind kind, const HeldEntries& held) {
    if (kind != TargetKind::Generation) return Target::of(kind);
    std::optional<std::string> id;
    for (const auto& [key, value] : held) {
        if (key != kIdKey) return json::unknown_field(key, kGenerationKeys);
        if (id) return json::duplicate_field(kIdKey);
        auto text = json::kind::Text::from_value(value);
        if (!text) return std::move(text).failure();
        id = std::move(text).value();
    }
    if (!id) return json::missing_field(kIdKey);
    return Target::generation(std::move(*id));
}

Read<TargetKind> tag_from_value(const Value& tag) {
    if (!tag.is_string()) return json::invalid_type(json::Found::of(tag), "variant identifier");
    return Target::identify_variant(tag.get_ref<const std::string&>());
}

Read<Target> object_from_text(json::TextReader& t) {
    std::optional<TargetKind> tag;
    HeldEntries held;
    bool first = true;
    for (;;) {
        auto entry = read_kind_tag_or_content(t, first);
        if (!entry) return std::move(entry).failure();
        if (entry->found == KindTagOrContent::Found::End) break;
        if (entry->found == KindTagOrContent::Found::Tag && tag) return t.fix_position(json::duplicate_field(kTagKey));
        if (auto colon = t.parse_object_colon(); !colon) return std::move(colon).failure();
        if (entry->found == KindTagOrContent::Found::Tag) {
            auto kind = json::kind::Enum<TargetKind>::read_name(t);
            if (!kind) return std::move(kind).failure();
            tag = *kind;
            continue;
        }
        auto value = t.parse_value();
        if (!value) return std::move(value).failure();
        held.emplace_back(std::move(entry->key), std::move(value).value());
    }
    if (!tag) return json::missing_field(kTagKey);
    return settle(*tag, held);
}

Read<Target> array_from_text(json::TextReader& t) {
    bool first = true;
    auto more = t.next_element(first);
    if (!more) return std::move(more).failure();
    if (!*more) return json::missing_field(kTagKey);
    auto kind = json::kind::Enum<TargetKind>::read_name(t);
    if (!kind) return std::move(kind).failure();
    if (*kind != TargetKind::Generation) return Target::of(*kind);  // the closing bracket must follow
    auto id_follows = t.next_element(first);
    if (!id_follows) return std::move(id_follows).failure();
    if (!*id_follows) return json::invalid_length(1, kGenerationLength);
    auto id = json::kind::Text::read(t);
    if (!id) return std::move(id).failure();
    return Target::generation(std::move(id).value());
}

}  // namespace

Read<KindTagOrContent> read_kind_tag_or_content(json::TextReader& reader, bool& first) {
    auto more = reader.next_key(first);
    if (!more) return std::move(more).failure();
    if (!*more) return KindTagOrContent{};
    auto key = reader.parse_key();
    if (!key) return std::move(key).failure();
    if (*key == kTagKey) return KindTagOrContent{KindTagOrContent::Found::Tag, {}};
    return KindTagOrContent{KindTagOrContent::Found::Content, std::string(*key)};
}

Read<Target> Target::from_value(const Value& v) {
    if (v.is_object()) {
        auto tag = v.find(kTagKey);
        if (tag == v.end()) return json::missing_field(kTagKey);
        auto kind = tag_from_value(*tag);
        if (!kind) return std::move(kind).failure();
        HeldEntries held;
        for (const auto& [key, member] : v.items()) {
            if (key != kTagKey) held.emplace_back(key, member);
        }
        return settle(*kind, held);
    }
    if (v.is_array()) {
        if (v.empty()) return json::missing_field(kTagKey);
        auto kind = tag_from_value(v[0]);
        if (!kind) return std::move(kind).failure();
        const std::size_t wanted = *kind == TargetKind::Generation ? 2 : 1;
        if (v.size() < wanted) return json::invalid_length(v.size(), kGenerationLength);
        if (v.size() > wanted) return json::invalid_length(v.size(), "fewer elements in array");
        if (*kind != TargetKind::Generation) return Target::of(*kind);
        auto id = json::kind::Text::from_value(v[1]);
        if (!id) return std::move(id).failure();
        return Target::generation(std::move(id).value());
    }
    return json::invalid_type(json::Found::of(v), kExpecting);
}

Read<Target> Target::deserialize(json::TextReader& t) {
    auto c = t.parse_whitespace();
    if (!c) return t.peek_error(json::syntax::kEofValue);
    if (*c == '{') return json::kind::nested<Target>(t, [&] { return object_from_text(t); }, [&] { return t.end_map(); });
    if (*c == '[') return json::kind::nested<Target>(t, [&] { return array_from_text(t); }, [&] { return t.end_seq(); });
    return t.peek_invalid_type(kExpecting);
}

namespace json_kind {

void TargetField::write(json::Writer& w, const Target& v) {
    w.begin_object();
    w.key(kTagKey);
    w.string(json::enum_name(v.kind));
    if (v.kind == TargetKind::Generation) {
        w.key(kIdKey);
        w.string(v.id);
    }
    w.end_object();
}

Read<Value> TargetField::to_value(const Target& v) {
    Value out = Value::object();
    out[std::string(kTagKey)] = std::string(json::enum_name(v.kind));
    if (v.kind == TargetKind::Generation) out[std::string(kIdKey)] = v.id;
    return out;
}

}  // namespace json_kind
}  // namespace pyrrox::cache_clear
