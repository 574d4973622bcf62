#include "services/program_routing/rules/predicate.h"

#include <array>
#include <map>
#include <optional>

#include "foundation/json/kinds.h"

namespace pyrrox::program_routing {

namespace {

constexpr std::array<std::string_view, 6> kOpNames{"false", "true", "atom", "not", "and", "or"};

std::string_view op_name(Predicate::Op op) { return kOpNames[static_cast<std::size_t>(op)]; }

bool carries_args(Predicate::Op op) { return op != Predicate::Op::False && op != Predicate::Op::True; }

json::Value logical(std::string_view mode, const std::vector<Predicate>& parts) {
    json::Value rules = json::Value::array();
    for (const auto& part : parts) rules.push_back(convert_predicate_to_kernel_rule(part));
    return {{"mode", mode}, {"rules", std::move(rules)}, {"type", "logical"}};
}

// --- Reading the stored form ---------------------------------------------

json::Read<Predicate> read_predicate(json::TextReader& t);

json::Read<Predicate::Op> read_op_name(json::TextReader& t) {
    auto c = t.parse_whitespace();
    if (!c) return t.peek_error(json::syntax::kEofValue);
    if (*c != '"') return t.peek_invalid_type("variant identifier");
    t.eat_char();
    auto name = t.parse_str();
    if (!name) return std::move(name).failure();
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        if (kOpNames[i] == *name) return static_cast<Predicate::Op>(i);
    }
    return t.fix_position(json::unknown_variant(*name, kOpNames));
}

// The "args" of a variant, the reader standing before it.
json::Read<Predicate> read_args(Predicate::Op op, json::TextReader& t) {
    switch (op) {
        case Predicate::Op::False:
        case Predicate::Op::True: {
            auto c = t.parse_whitespace();
            if (!c) return t.peek_error(json::syntax::kEofValue);
            if (*c != 'n') return t.peek_invalid_type("unit");
            t.eat_char();
            if (auto r = t.parse_ident("ull"); !r) return std::move(r).failure();
            return Predicate{op, {}, {}};
        }
        case Predicate::Op::Atom: {
            auto value = t.parse_value();
            if (!value) return std::move(value).failure();
            return Predicate::of_atom(std::move(value).value());
        }
        case Predicate::Op::Not: {
            auto inner = read_predicate(t);
            if (!inner) return inner;
            return Predicate::negation(std::move(inner).value());
        }
        case Predicate::Op::And:
        case Predicate::Op::Or: {
            auto c = t.parse_whitespace();
            if (!c) return t.peek_error(json::syntax::kEofValue);
            if (*c != '[') return t.peek_invalid_type("a sequence");
            return json::kind::nested<Predicate>(
                t,
                [&]() -> json::Read<Predicate> {
                    Predicate out{op, {}, {}};
                    bool first = true;
                    for (;;) {
                        auto more = t.next_element(first);
                        if (!more) return std::move(more).failure();
                        if (!*more) return out;
                        auto member = read_predicate(t);
                        if (!member) return member;
                        out.parts.push_back(std::move(member).value());
                    }
                },
                [&] { return t.end_seq(); });
        }
    }
    return json::read_failure("unknown predicate variant");
}

json::Read<Predicate> read_object_form(json::TextReader& t) {
    std::optional<Predicate::Op> op;
    std::optional<Predicate> args;
    // "args" met before "op": its text, checked (syntax and nesting) where it
    // stands and read again once the variant is known.
    std::optional<std::string_view> early_args;
    bool first = true;
    for (;;) {
        auto more = t.next_key(first);
        if (!more) return std::move(more).failure();
        if (!*more) break;
        auto key = t.parse_key();
        if (!key) return std::move(key).failure();
        const bool is_op = *key == "op", is_args = *key == "args";
        if (is_op && op) return t.fix_position(json::duplicate_field("op"));
        if (is_args && (args || early_args)) return t.fix_position(json::duplicate_field("args"));
        if (auto colon = t.parse_object_colon(); !colon) return std::move(colon).failure();
        if (is_op) {
            auto name = read_op_name(t);
            if (!name) return std::move(name).failure();
            op = *name;
        } else if (is_args && op) {
            auto value = read_args(*op, t);
            if (!value) return value;
            args = std::move(value).value();
        } else if (is_args) {
            t.parse_whitespace();
            const std::size_t start = t.index();
            if (auto value = t.parse_value(); !value) return std::move(value).failure();
            early_args = t.text().substr(start, t.index() - start);
        } else if (auto skipped = t.ignore_value(); !skipped) {
            return std::move(skipped).failure();
        }
    }
    if (!op) return t.fix_position(json::missing_field("op"));
    if (early_args) {
        json::TextReader again(*early_args);
        auto value = read_args(*op, again);
        if (!value) return value;
        args = std::move(value).value();
    }
    if (args) return std::move(*args);
    if (carries_args(*op)) return t.fix_position(json::missing_field("args"));
    return Predicate{*op, {}, {}};
}

json::Read<Predicate> read_array_form(json::TextReader& t) {
    constexpr std::string_view kExpecting = "tuple of 2 elements";
    bool first = true;
    auto more = t.next_element(first);
    if (!more) return std::move(more).failure();
    if (!*more) return t.fix_position(json::invalid_length(0, kExpecting));
    auto op = read_op_name(t);
    if (!op) return std::move(op).failure();
    more = t.next_element(first);
    if (!more) return std::move(more).failure();
    if (!*more) return t.fix_position(json::invalid_length(1, kExpecting));
    auto args = read_args(*op, t);
    if (!args) return args;
    more = t.next_element(first);
    if (!more) return std::move(more).failure();
    if (*more) return t.fix_position(json::invalid_length(3, "fewer elements in array"));
    return args;
}

json::Read<Predicate> read_predicate(json::TextReader& t) {
    auto c = t.parse_whitespace();
    if (!c) return t.peek_error(json::syntax::kEofValue);
    if (*c == '{')
        return json::kind::nested<Predicate>(
            t, [&] { return read_object_form(t); }, [&] { return t.end_map(); });
    if (*c == '[')
        return json::kind::nested<Predicate>(
            t, [&] { return read_array_form(t); }, [&] { return t.end_seq(); });
    return t.peek_invalid_type("enum Predicate");
}

}  // namespace

// --- Stored form -----------------------------------------------------------

void Predicate::write(json::Writer& w) const {
    w.begin_object();
    w.key("op");
    w.string(op_name(op));
    switch (op) {
        case Op::False:
        case Op::True:
            break;
        case Op::Atom:
            w.key("args");
            w.value(atom);
            break;
        case Op::Not:
            w.key("args");
            parts.front().write(w);
            break;
        case Op::And:
        case Op::Or:
            w.key("args");
            w.begin_array();
            for (const auto& part : parts) part.write(w);
            w.end_array();
            break;
    }
    w.end_object();
}

std::string Predicate::serialize() const {
    json::Writer w(json::Layout::Compact);
    write(w);
    return w.take();
}

json::Read<Predicate> Predicate::read_from(json::TextReader& reader) { return read_predicate(reader); }

Result<Predicate> Predicate::deserialize(std::string_view text) {
    json::TextReader reader(text);
    auto predicate = read_predicate(reader);
    if (!predicate) return predicate.failure().to_error();
    if (auto end = reader.end(); !end) return end.failure().to_error();
    return std::move(predicate).value();
}

json::Read<Predicate> PredicateKind::from_value(const json::Value& value) {
    // One reader for both: the value's compact text. A parsed value already
    // lost repeated keys, so nothing more is refused this way.
    json::TextReader reader(json::to_compact(value));
    return read_predicate(reader);
}

json::Read<json::Value> PredicateKind::to_value(const Predicate& predicate) {
    return json::parse(predicate.serialize());
}

// --- Kernel forms ----------------------------------------------------------

json::Value convert_predicate_to_kernel_rule(const Predicate& p) {
    switch (p.op) {
        case Predicate::Op::False:
            return logical("and",
                           {Predicate::network("tcp"), Predicate::of_atom({{"invert", true}, {"network", "tcp"}})});
        case Predicate::Op::True:
            return {{"network", {"tcp", "udp", "icmp"}}};
        case Predicate::Op::Atom:
            return p.atom;
        case Predicate::Op::Not: {
            json::Value rule = logical("and", p.parts);
            rule["invert"] = true;
            return rule;
        }
        case Predicate::Op::And:
            return logical("and", p.parts);
        case Predicate::Op::Or:
            return logical("or", p.parts);
    }
    return json::Value::object();
}

std::string encode_rule_source(const Predicate& predicate) {
    json::Value document = {{"rules", json::Value::array({convert_predicate_to_kernel_rule(predicate)})},
                            {"version", 5}};
    return json::to_compact(document);
}

// --- Normalisation -----------------------------------------------------------

std::string predicate_key(const Predicate& predicate) { return predicate.serialize(); }

Predicate negate_predicate(Predicate predicate) {
    switch (predicate.op) {
        case Predicate::Op::False:
            return Predicate::always();
        case Predicate::Op::True:
            return Predicate::never();
        case Predicate::Op::Not:
            return std::move(predicate.parts.front());
        default:
            return Predicate::negation(std::move(predicate));
    }
}

Predicate build_junction(Predicate::Op mode, std::vector<Predicate> operands) {
    const Predicate::Op other = mode == Predicate::Op::And ? Predicate::Op::Or : Predicate::Op::And;
    const Predicate::Op identity = mode == Predicate::Op::And ? Predicate::Op::True : Predicate::Op::False;
    const Predicate::Op absorbing = mode == Predicate::Op::And ? Predicate::Op::False : Predicate::Op::True;
    auto constant = [](Predicate::Op op) { return Predicate{op, {}, {}}; };

    std::map<std::string, Predicate> members;
    std::vector<Predicate> work = std::move(operands);
    while (!work.empty()) {
        Predicate x = std::move(work.back());
        work.pop_back();
        if (x.op == identity) continue;
        if (x.op == absorbing) return constant(absorbing);
        if (x.op == mode) {
            for (auto& part : x.parts) work.push_back(std::move(part));
            continue;
        }
        std::string key = predicate_key(x);
        members.try_emplace(std::move(key), std::move(x));
    }
    // The key of a member's negation, made from its key without writing the
    // member again: members are never constants here.
    constexpr std::string_view kNotPrefix = R"({"op":"not","args":)";
    auto negation_key = [&](const std::string& key, const Predicate& member) {
        if (member.op == Predicate::Op::Not) return key.substr(kNotPrefix.size(), key.size() - kNotPrefix.size() - 1);
        return std::string(kNotPrefix) + key + "}";
    };
    for (const auto& [key, member] : members) {
        if (members.count(negation_key(key, member)) != 0) return constant(absorbing);
    }
    std::vector<Predicate> kept;
    for (auto& [key, member] : members) {
        bool absorbed = false;
        if (member.op == other) {
            for (const auto& part : member.parts) {
                if (members.count(predicate_key(part)) != 0) {
                    absorbed = true;
                    break;
                }
            }
        }
        if (!absorbed) kept.push_back(std::move(member));
    }
    if (kept.empty()) return constant(identity);
    if (kept.size() == 1) return std::move(kept.front());
    return Predicate{mode, {}, std::move(kept)};
}

}  // namespace pyrrox::program_routing
