#include "app/dispatcher/arguments.h"

#include <cmath>

#include "foundation/json/failure.h"
#include "foundation/json/kinds.h"

namespace pyrrox::app::dispatcher {
namespace {

// 2^64 and -2^63: a JSON integer beyond these reaches us as a float.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kMinusTwoTo63 = -9223372036854775808.0;

template <class T>
Result<T> reason_of(json::Read<T> read) {
    if (!read) return fail(std::move(read).failure().text());
    return std::move(read).value();
}

Result<std::uint64_t> read_u64(const json::Value& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // An integer out of the 64-bit range, not a fraction.
        if (std::isfinite(number) && number == std::floor(number) && (number >= kTwoTo64 || number < kMinusTwoTo63)) {
            return fail("number out of range");
        }
    }
    return reason_of(json::kind::U64::from_value(value));
}

Result<ArgValue> read_value(const ArgSpec& spec, const json::Value& value) {
    switch (spec.kind) {
        case ArgKind::text:
        case ArgKind::optional_text: {
            auto text = reason_of(json::kind::Text::from_value(value));
            if (!text) return text.failure();
            return ArgValue(std::move(text).value());
        }
        case ArgKind::boolean:
        case ArgKind::optional_boolean: {
            auto flag = reason_of(json::kind::Bool::from_value(value));
            if (!flag) return flag.failure();
            return ArgValue(*flag);
        }
        case ArgKind::u64:
        case ArgKind::optional_u64: {
            auto number = read_u64(value);
            if (!number) return number.failure();
            return ArgValue(*number);
        }
        case ArgKind::number: {
            auto number = reason_of(json::kind::F64::from_value(value));
            if (!number) return number.failure();
            return ArgValue(*number);
        }
        case ArgKind::text_list: {
            auto list = reason_of(json::kind::List<json::kind::Text>::from_value(value));
            if (!list) return list.failure();
            return ArgValue(std::move(list).value());
        }
        case ArgKind::record:
        case ArgKind::optional_record: {
            if (!spec.reader) return ArgValue(value);
            auto read = spec.reader(value);
            if (!read) return read.failure();
            return ArgValue(std::move(read).value());
        }
        case ArgKind::optional_name: {
            auto read = spec.reader(value);
            if (!read) return read.failure();
            return ArgValue(read->get<std::string>());
        }
    }
    return fail("unknown argument kind");
}

bool optional_kind(ArgKind kind) {
    return kind == ArgKind::optional_text || kind == ArgKind::optional_boolean || kind == ArgKind::optional_u64 ||
           kind == ArgKind::optional_record || kind == ArgKind::optional_name;
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

bool value_too_large(const json::Value& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().size() > kMaxArgumentTextBytes;
    if (value.is_array()) {
        if (value.size() > kMaxArgumentArrayElements) return true;
        for (const auto& element : value) {
            if (value_too_large(element)) return true;
        }
        return false;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key.size() > kMaxArgumentTextBytes || value_too_large(member)) return true;
        }
    }
    return false;
}

Result<void> check_optional_arguments_payload(std::string_view command, std::span<const ArgSpec> args,
                                              const platform::InvokePayload& payload) {
    if (args.empty()) return success();
    for (const ArgSpec& arg : args) {
        if (!optional_kind(arg.kind)) return success();
    }
    const auto* value = std::get_if<json::Value>(&payload);
    if (!value || value->is_object() || value->is_null()) return success();
    std::string reason = "payload must be an object or null: type=";
    reason.append(value->type_name());
    return fail(invalid_args(command, args.front().key, reason));
}

Result<ArgValue> read_argument(std::string_view command, const ArgSpec& spec, const platform::InvokePayload& payload) {
    const auto* object = std::get_if<json::Value>(&payload);
    if (!object) {
        std::string reason = "command ";
        reason.append(command).append(" expected a value for key ").append(spec.key);
        reason.append(" but the IPC call used a bytes payload");
        return fail(invalid_args(command, spec.key, reason));
    }
    const json::Value* value = nullptr;
    if (object->is_object()) {
        if (auto found = object->find(spec.key); found != object->end()) value = &*found;
    }
    const bool optional = optional_kind(spec.kind);
    if (!value || (optional && value->is_null())) {
        if (!optional) {
            std::string reason = "command ";
            reason.append(command).append(" missing required key ").append(spec.key);
            return fail(invalid_args(command, spec.key, reason));
        }
        if (spec.kind == ArgKind::optional_name && !spec.default_name.empty()) {
            return ArgValue(std::string(spec.default_name));
        }
        return ArgValue(std::monostate{});
    }
    if (value_too_large(*value)) return fail(invalid_args(command, spec.key, "value too large"));
    auto read = read_value(spec, *value);
    if (!read) return fail(invalid_args(command, spec.key, read.error()));
    return read;
}

}  // namespace pyrrox::app::dispatcher
