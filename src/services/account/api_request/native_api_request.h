// One call of the account service's HTTP API as the front end describes it:
// the method, the URL or service path, parameters, headers, the route
// preference and the kind of call. The record arrives from the page, so it is
// read strictly: exact member names (others ignored), null never taken for an
// absent member, header values strings only, parameters kept as they came.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

// Route preference: no preference, never through the proxy after a direct
// read of a control-plane host, or through the local proxy when it is up.
enum class NativeApiNetworkMode { Auto, Direct, Proxy };

// Kind of call: reads get two attempts per route, writes and sign-ins one.
enum class NativeApiIntent { Auth, Read, Write, DirectRead };

// Parameter values are any JSON value; header values are texts. Both maps have
// unique names and no meaningful order.
using RequestParams = std::map<std::string, json::Value>;
using RequestHeaders = std::map<std::string, std::string>;

// Object form, or the array form [method, url, params, headers, networkMode,
// intent] of 2 to 6 values whose missing trailing values take the defaults.
struct NativeApiRequest : json::RecordForms<NativeApiRequest> {
    std::string method;
    std::string url;
    RequestParams params;
    RequestHeaders headers;
    NativeApiNetworkMode network_mode = NativeApiNetworkMode::Auto;
    NativeApiIntent intent = NativeApiIntent::Read;

    bool operator==(const NativeApiRequest&) const = default;
    static const json::RecordSchema<NativeApiRequest>& schema();
};

// A variant by its exact name, with the member value when it was given as a
// one-member object (which must be null). Failures are the JSON reader's:
// "unknown variant `x`, expected one of `auto`, `direct`, `proxy`", or
// "invalid type: ..., expected unit".
Result<NativeApiNetworkMode> match_native_api_network_mode(std::string_view name, const json::Value* member = nullptr);
Result<NativeApiIntent> match_native_api_intent(std::string_view name, const json::Value* member = nullptr);

}  // namespace pyrrox::api_request

namespace pyrrox::json {

template <>
struct EnumInfo<api_request::NativeApiNetworkMode> {
    static constexpr std::array<std::string_view, 3> names{"auto", "direct", "proxy"};
};

template <>
struct EnumInfo<api_request::NativeApiIntent> {
    static constexpr std::array<std::string_view, 4> names{"auth", "read", "write", "directRead"};
};

}  // namespace pyrrox::json
