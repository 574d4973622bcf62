#include "foundation/json/kind_equal.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace pyrrox::json {
namespace {

enum class Kind { Null, Boolean, NonNegative, Negative, Float, Text, Array, Object, Other };

Kind kind_of(const Value& v) {
    if (v.is_null()) return Kind::Null;
    if (v.is_boolean()) return Kind::Boolean;
    if (v.is_number_unsigned()) return Kind::NonNegative;
    if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? Kind::Negative : Kind::NonNegative;
    if (v.is_number_float()) return Kind::Float;
    if (v.is_string()) return Kind::Text;
    if (v.is_array()) return Kind::Array;
    if (v.is_object()) return Kind::Object;
    return Kind::Other;
}

// Whether two values of one kind hold the same scalar; containers push their
// pairs of members onto `pending` instead.
bool same_or_pending(const Value& a, const Value& b, Kind kind,
                     std::vector<std::pair<const Value*, const Value*>>& pending) {
    switch (kind) {
        case Kind::Null: return true;
        case Kind::Boolean: return a.get<bool>() == b.get<bool>();
        // Both at or above 0, so either holding fits u64.
        case Kind::NonNegative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case Kind::Negative: return a.get<std::int64_t>() == b.get<std::int64_t>();
        case Kind::Float: return a.get<double>() == b.get<double>();
        case Kind::Text: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Kind::Array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) pending.emplace_back(&a[i], &b[i]);
            return true;
        case Kind::Object: {
            // Both keep their keys sorted, so equal key sets walk in step.
            if (a.size() != b.size()) return false;
            for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
                if (x.key() != y.key()) return false;
                pending.emplace_back(&x.value(), &y.value());
            }
            return true;
        }
        case Kind::Other: return a == b;
    }
    return false;
}

}  // namespace

bool json_equal(const Value& a, const Value& b) {
    // An explicit stack: nesting of any depth costs memory, never the call stack.
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        const Kind kind = kind_of(*x);
        if (kind != kind_of(*y) || !same_or_pending(*x, *y, kind, pending)) return false;
    }
    return true;
}

}  // namespace pyrrox::json
