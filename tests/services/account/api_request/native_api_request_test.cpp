// The page's request record as one table of JSON texts: what is accepted (and
// read as what), and what is refused with exactly which detail.
#include "services/account/api_request/native_api_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/json/text_reader.h"

namespace pyrrox::api_request {
namespace {

using Mode = NativeApiNetworkMode;
using Intent = NativeApiIntent;

NativeApiRequest record_of(std::string method, std::string url, RequestParams params = {}, RequestHeaders headers = {},
                         Mode mode = Mode::Auto, Intent intent = Intent::Read) {
    NativeApiRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.params = std::move(params);
    r.headers = std::move(headers);
    r.network_mode = mode;
    r.intent = intent;
    return r;
}

struct AcceptedRecord {
    std::string text;
    NativeApiRequest expected;
};

TEST(NativeApiRequestRecord, AcceptedFormsReadWithTheirDefaults) {
    const AcceptedRecord cases[] = {
        {R"({"method":"GET","url":"/miniapi/user/info"})", record_of("GET", "/miniapi/user/info")},
        {R"({"method":"GET","url":"/x","timeout":5000,"Method":"POST"})", record_of("GET", "/x")},
        {R"({"method":"","url":""})", record_of("", "")},
        {R"({"method":"POST","url":"/y","params":{"page":1,"all":true,"ids":[1,2],"none":null,"f":1.5,"o":{"a":[]}}})",
         record_of("POST", "/y",
                 {{"page", json::Value(1)},
                  {"all", json::Value(true)},
                  {"ids", json::Value::array({1, 2})},
                  {"none", json::Value()},
                  {"f", json::Value(1.5)},
                  {"o", json::Value::object({{"a", json::Value::array()}})}})},
        {R"({"method":"GET","url":"/x","headers":{"lang":"de-DE","Lang":"x"},"networkMode":"proxy","intent":"directRead"})",
         record_of("GET", "/x", {}, {{"lang", "de-DE"}, {"Lang", "x"}}, Mode::Proxy, Intent::DirectRead)},
        {R"({"method":"GET","url":"/x","intent":{"write":null},"networkMode":{"direct":null}})",
         record_of("GET", "/x", {}, {}, Mode::Direct, Intent::Write)},
        {R"(["POST","/miniapi/user/order/save",{"plan_id":1}])",
         record_of("POST", "/miniapi/user/order/save", {{"plan_id", json::Value(1)}})},
        {R"(["POST","/y"])", record_of("POST", "/y")},
        {R"(["PUT","/z",{},{"a":"b"},"auto","auth"])", record_of("PUT", "/z", {}, {{"a", "b"}}, Mode::Auto, Intent::Auth)},
    };
    for (const auto& [text, expected] : cases) {
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text;
        auto from_value = NativeApiRequest::from_value(*value);
        ASSERT_TRUE(from_value) << text << ": " << from_value.error();
        EXPECT_EQ(*from_value, expected) << text;
        // The text reader reads the same record.
        auto from_text = NativeApiRequest::deserialize(text);
        ASSERT_TRUE(from_text) << text << ": " << from_text.error();
        EXPECT_EQ(*from_text, expected) << text;
    }
}

struct RefusedRecord {
    std::string text;
    std::string detail;
};

TEST(NativeApiRequestRecord, RefusedFormsGiveTheReadersDetail) {
    const RefusedRecord cases[] = {
        {R"({"url":"/x"})", "missing field `method`"},
        {R"({})", "missing field `method`"},
        {R"({"method":"GET"})", "missing field `url`"},
        {R"({"method":"GET","url":"/x","networkMode":"Proxy"})",
         "unknown variant `Proxy`, expected one of `auto`, `direct`, `proxy`"},
        {R"({"method":"GET","url":"/x","intent":"READ"})",
         "unknown variant `READ`, expected one of `auth`, `read`, `write`, `directRead`"},
        {R"({"method":"GET","url":"/x","intent":{"writes":null}})",
         "unknown variant `writes`, expected one of `auth`, `read`, `write`, `directRead`"},
        {R"({"method":"GET","url":"/x","intent":null})", "invalid type: null, expected string or map"},
        {R"({"method":"GET","url":"/x","intent":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"method":"GET","url":"/x","params":null})", "invalid type: null, expected a map"},
        {R"({"method":"GET","url":"/x","headers":null})", "invalid type: null, expected a map"},
        {R"({"method":"GET","url":"/x","networkMode":null})", "invalid type: null, expected string or map"},
        {R"({"method":"GET","url":"/x","params":[1]})", "invalid type: sequence, expected a map"},
        {R"({"method":"GET","url":"/x","headers":{"lang":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"method":"GET","url":"/x","headers":{"lang":null}})", "invalid type: null, expected a string"},
        {R"({"method":null,"url":"/x"})", "invalid type: null, expected a string"},
        {R"({"method":"GET","url":7})", "invalid type: integer `7`, expected a string"},
        {R"({"method":"GET","url":"/x","intent":{"write":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"method":"GET","url":"/x","intent":{}})", "invalid value: map, expected map with a single key"},
        {R"({"method":"GET","url":"/x","intent":{"write":null,"read":null}})",
         "invalid value: map, expected map with a single key"},
        {R"([])", "invalid length 0, expected struct NativeApiRequest with 6 elements"},
        {R"(["GET"])", "invalid length 1, expected struct NativeApiRequest with 6 elements"},
        {R"(["GET","/x",{},{},"auto","read",null])", "invalid length 7, expected fewer elements in array"},
        {R"(["GET","/x",null])", "invalid type: null, expected a map"},
        {R"("GET /x")", "invalid type: string \"GET /x\", expected struct NativeApiRequest"},
        {R"(null)", "invalid type: null, expected struct NativeApiRequest"},
    };
    for (const auto& [text, detail] : cases) {
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text;
        auto read = NativeApiRequest::from_value(*value);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), detail) << text;
    }
}

TEST(NativeApiRequestRecord, NameMatchersTakeExactNamesAndOnlyANullMember) {
    EXPECT_EQ(match_native_api_network_mode("auto").value(), Mode::Auto);
    EXPECT_EQ(match_native_api_network_mode("direct").value(), Mode::Direct);
    EXPECT_EQ(match_native_api_network_mode("proxy").value(), Mode::Proxy);
    EXPECT_EQ(match_native_api_intent("auth").value(), Intent::Auth);
    EXPECT_EQ(match_native_api_intent("read").value(), Intent::Read);
    EXPECT_EQ(match_native_api_intent("write").value(), Intent::Write);
    const json::Value null_member;
    EXPECT_EQ(match_native_api_intent("directRead", &null_member).value(), Intent::DirectRead);

    EXPECT_EQ(match_native_api_intent("directread").error(),
              "unknown variant `directread`, expected one of `auth`, `read`, `write`, `directRead`");
    EXPECT_EQ(match_native_api_network_mode(" auto").error(),
              "unknown variant ` auto`, expected one of `auto`, `direct`, `proxy`");
    const json::Value string_member("x");
    EXPECT_EQ(match_native_api_network_mode("auto", &string_member).error(),
              "invalid type: string \"x\", expected unit");
    // The name is judged before the member value.
    EXPECT_EQ(match_native_api_intent("nope", &string_member).error(),
              "unknown variant `nope`, expected one of `auth`, `read`, `write`, `directRead`");
}

}  // namespace
}  // namespace pyrrox::api_request
