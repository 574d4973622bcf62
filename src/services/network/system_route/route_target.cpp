/*
 * Converts clear targets to and from JSON and gives them a total order. Parsed trees enter through
 * from_value and raw text through read; both collect untyped members first and finish in
 * from_members, so the two routes share one set of field rules. Collecting comes first because the
 * kind decides which fields matter and may stand anywhere in an object. Both writers produce the
 * object form only, while the readers also accept an array.
 */
#include "services/network/system_route/route_target.h"

#include <algorithm>
#include <array>
#include <optional>

namespace pyrrox::system_route {
namespace {

using json::Read;
namespace kind = json::kind;

// The order must match the enumerators of RouteTargetKind, because positions are cast to kinds and
// back: "directIpv4" at position 3 becomes the enumerator with value 3. Reordering one side alone
// would silently change what stored targets mean.
constexpr std::array<std::string_view, 5> kKindWords{"tunIpv4Default", "tunIpv6Default", "tunIpv6Address",
                                                     "directIpv4", "directIpv6"};
constexpr std::string_view kTargetExpecting = "a route clear target (object or array)";

bool is_direct_kind(RouteTargetKind k) { return k == RouteTargetKind::DirectIpv4 || k == RouteTargetKind::DirectIpv6; }

// Words match exactly, including case. A value that is not a string gives a type error, and an
// unmatched string gives an error that is handed the accepted words.
Read<RouteTargetKind> kind_from_word(const json::Value& word) {
    if (!word.is_string()) return json::invalid_type(json::Found::of(word), "a target kind word");
    const auto& text = word.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kKindWords.size(); ++i) {
        if (kKindWords[i] == text) return static_cast<RouteTargetKind>(i);
    }
    return json::unknown_variant(text, kKindWords);
}

// The members a target may carry, as found; the kind decides which are read.
struct Members {
    std::optional<json::Value> kind;
    std::optional<json::Value> destination;
    std::optional<json::Value> interface_index;
    std::optional<json::Value> next_hop;

    // Returns the place to store a known key's value, or null for an unknown key, which both
    // readers then skip.
    std::optional<json::Value>* slot(std::string_view key) {
        if (key == "kind") return &kind;
        if (key == "destination") return &destination;
        if (key == "interfaceIndex") return &interface_index;
        if (key == "nextHop") return &next_hop;
        return nullptr;
    }
};

// Fields are checked in the order kind, destination, interfaceIndex, nextHop, and the first
// problem is the one reported, whatever order the input used. For a TUN kind, a destination or
// nextHop that is present is neither checked nor copied, so even one of the wrong type does not
// fail the read.
Read<RouteClearTarget> from_members(const Members& m) {
    if (!m.kind) return json::missing_field("kind");
    auto k = kind_from_word(*m.kind);
    if (!k) return std::move(k).failure();
    RouteClearTarget target;
    target.kind = *k;
    if (is_direct_kind(target.kind)) {
        if (!m.destination) return json::missing_field("destination");
        auto destination = kind::Text::from_value(*m.destination);
        if (!destination) return std::move(destination).failure();
        target.destination = std::move(destination).value();
    }
    if (!m.interface_index) return json::missing_field("interfaceIndex");
    auto index = kind::U32::from_value(*m.interface_index);
    if (!index) return std::move(index).failure();
    target.interface_index = *index;
    if (is_direct_kind(target.kind)) {
        if (!m.next_hop) return json::missing_field("nextHop");
        auto next_hop = kind::Text::from_value(*m.next_hop);
        if (!next_hop) return std::move(next_hop).failure();
        target.next_hop = std::move(next_hop).value();
    }
    return target;
}

std::string_view fields_expected(RouteTargetKind k) {
    return is_direct_kind(k) ? "3 values (destination, interfaceIndex, nextHop) after the kind"
                             : "1 value (interfaceIndex) after the kind";
}

// The array form: the kind word, then the variant's fields in order.
Read<RouteClearTarget> from_elements(const std::vector<json::Value>& elements) {
    if (elements.empty()) return json::invalid_length(0, "a target kind word followed by its fields");
    auto k = kind_from_word(elements[0]);
    if (!k) return std::move(k).failure();
    std::size_t wanted = is_direct_kind(*k) ? 3 : 1;
    // The kind word is not counted. A "directIpv4" word followed by two values gives found 2
    // against wanted 3, and the error reports 2.
    std::size_t found = elements.size() - 1;
    if (found < wanted) return json::invalid_length(found, fields_expected(*k));
    if (found > wanted) return json::invalid_length(found, "fewer elements in array");
    // Elements are placed by position into the same Members an object would fill, which leaves
    // type checks to from_members.
    Members m;
    m.kind = elements[0];
    if (wanted == 3) {
        m.destination = elements[1];
        m.interface_index = elements[2];
        m.next_hop = elements[3];
    } else {
        m.interface_index = elements[1];
    }
    return from_members(m);
}

}  // namespace

// Compares kind, then destination, interface index and next hop; a later field matters only when
// the earlier ones tie. Addresses are compared as text, not by value, so one starting with "10"
// sorts before one starting with "9". String comparison yields an int, which is why its sign is
// mapped to an ordering by hand.
std::strong_ordering RouteClearTarget::operator<=>(const RouteClearTarget& other) const {
    if (auto c = kind <=> other.kind; c != 0) return c;
    if (auto c = destination.compare(other.destination); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = interface_index <=> other.interface_index; c != 0) return c;
    auto c = next_hop.compare(other.next_hop);
    if (c == 0) return std::strong_ordering::equal;
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

// The kind must be one of the five enumerators, since its value is used directly as an index.
std::string_view target_kind_word(RouteTargetKind k) { return kKindWords[static_cast<std::size_t>(k)]; }

// The sort has to come first: unique drops only neighbouring duplicates.
void sort_unique_targets(std::vector<RouteClearTarget>& targets) {
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
}

// Every member is required, so an image lacking one, such as metric, is refused instead of being
// filled with a default.
const json::RecordSchema<RouteRowImage>& RouteRowImage::schema() {
    using S = RouteRowImage;
    using json::field;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("RouteRowImage", {
        field<&S::interface_index, kind::U32>("interfaceIndex", R),
        field<&S::destination, kind::Text>("destination", R),
        field<&S::prefix_length, kind::U8>("prefixLength", R),
        field<&S::next_hop, kind::Text>("nextHop", R),
        field<&S::metric, kind::U32>("metric", R),
        field<&S::protocol, kinds::I32>("protocol", R),
        field<&S::site_prefix_length, kind::U8>("sitePrefixLength", R),
        field<&S::valid_lifetime, kind::U32>("validLifetime", R),
        field<&S::preferred_lifetime, kind::U32>("preferredLifetime", R),
        field<&S::loopback, kind::Bool>("loopback", R),
        field<&S::autoconfigure_address, kind::Bool>("autoconfigureAddress", R),
        field<&S::publish, kind::Bool>("publish", R),
        field<&S::immortal, kind::Bool>("immortal", R),
        field<&S::origin, kinds::I32>("origin", R),
    });
    return s;
}

namespace kinds {

// Works on a tree that is already parsed. Unlike read, it has no check for repeated keys, and its
// errors are made without a text position.
Read<RouteClearTarget> Target::from_value(const json::Value& v) {
    if (v.is_object()) {
        Members m;
        for (const auto& [key, member] : v.items()) {
            if (auto* slot = m.slot(key)) *slot = member;
        }
        return from_members(m);
    }
    if (v.is_array()) return from_elements(std::vector<json::Value>(v.begin(), v.end()));
    return json::invalid_type(json::Found::of(v), kTargetExpecting);
}

// Chooses the form from the first character after whitespace. Input that ends there is reported as
// a missing value, and anything but an opening brace or bracket as a wrong type.
Read<RouteClearTarget> Target::read(json::TextReader& t) {
    auto c = t.parse_whitespace();
    if (!c) return t.peek_error(json::syntax::kEofValue);
    if (*c == '{') {
        return kind::nested<RouteClearTarget>(
            t,
            [&]() -> Read<RouteClearTarget> {
                Members m;
                bool first = true;
                for (;;) {
                    auto more = t.next_key(first);
                    if (!more) return std::move(more).failure();
                    if (!*more) break;
                    auto key = t.parse_key();
                    if (!key) return std::move(key).failure();
                    std::string name(*key);
                    if (auto r = t.parse_object_colon(); !r) return std::move(r).failure();
                    auto* slot = m.slot(name);
                    if (!slot) {
                        // The unknown value must still be consumed, or the reader would not be
                        // standing at the next key.
                        if (auto r = t.ignore_value(); !r) return std::move(r).failure();
                        continue;
                    }
                    // A filled slot means the key came earlier, even if its value was null,
                    // because the slot then holds a JSON null. Repeated unknown keys are not
                    // noticed, as they have no slot.
                    if (slot->has_value()) return t.error(json::duplicate_field(name).message);
                    auto value = t.parse_value();
                    if (!value) return std::move(value).failure();
                    *slot = std::move(value).value();
                }
                return from_members(m);
            },
            [&] { return t.end_map(); });
    }
    if (*c == '[') {
        return kind::nested<RouteClearTarget>(
            t,
            [&]() -> Read<RouteClearTarget> {
                // All elements are gathered before any is judged, so a length error can give the
                // full count: a TUN kind followed by four values reports 4, not the point where
                // the excess began.
                std::vector<json::Value> elements;
                bool first = true;
                for (;;) {
                    auto more = t.next_element(first);
                    if (!more) return std::move(more).failure();
                    if (!*more) break;
                    auto value = t.parse_value();
                    if (!value) return std::move(value).failure();
                    elements.push_back(std::move(value).value());
                }
                return from_elements(elements);
            },
            [&] { return t.end_seq(); });
    }
    return t.peek_invalid_type(kTargetExpecting);
}

// The conditions on destination and nextHop mirror what from_members demands, so what is written
// for a direct target can be read back.
void Target::write(json::Writer& w, const RouteClearTarget& target) {
    w.begin_object();
    w.key("kind");
    w.string(target_kind_word(target.kind));
    if (target.is_direct()) {
        w.key("destination");
        w.string(target.destination);
    }
    w.key("interfaceIndex");
    w.unsigned_integer(target.interface_index);
    if (target.is_direct()) {
        w.key("nextHop");
        w.string(target.next_hop);
    }
    w.end_object();
}

// The tree counterpart of write: the two must keep the same keys and conditions, or a target's
// form would depend on which path stored it.
Read<json::Value> Target::to_value(const RouteClearTarget& target) {
    json::Value out = json::Value::object();
    out["kind"] = std::string(target_kind_word(target.kind));
    if (target.is_direct()) out["destination"] = target.destination;
    out["interfaceIndex"] = target.interface_index;
    if (target.is_direct()) out["nextHop"] = target.next_hop;
    return out;
}

}  // namespace kinds
}  // namespace pyrrox::system_route
