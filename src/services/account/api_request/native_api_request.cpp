#include "services/account/api_request/native_api_request.h"

namespace pyrrox::api_request {

const json::RecordSchema<NativeApiRequest>& NativeApiRequest::schema() {
    using S = NativeApiRequest;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>("NativeApiRequest", {
        field<&S::method, kind::Text>("method", Absence::Required),
        field<&S::url, kind::Text>("url", Absence::Required),
        field<&S::params, kind::MapOf<kind::JsonValue>>("params", Absence::Default),
        field<&S::headers, kind::MapOf<kind::Text>>("headers", Absence::Default),
        field<&S::network_mode, kind::Enum<NativeApiNetworkMode>>("networkMode", Absence::Default),
        field<&S::intent, kind::Enum<NativeApiIntent>>("intent", Absence::Default),
    });
    return s;
}

namespace {

template <class E>
Result<E> match(std::string_view name, const json::Value* member) {
    auto variant = json::match_unit_variant<E>(name, member);
    if (!variant) return variant.failure().to_error();
    return *variant;
}

}  // namespace

Result<NativeApiNetworkMode> match_native_api_network_mode(std::string_view name, const json::Value* member) {
    return match<NativeApiNetworkMode>(name, member);
}

Result<NativeApiIntent> match_native_api_intent(std::string_view name, const json::Value* member) {
    return match<NativeApiIntent>(name, member);
}

}  // namespace pyrrox::api_request
