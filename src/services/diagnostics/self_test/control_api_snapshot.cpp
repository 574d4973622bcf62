/*
 * Sends one authorized request to a local control API and boils the answer down to a small JSON
 * object. Failures up to the status check return early with "reachable" false and an errorClass.
 * After a 2xx status the result stays reachable, and a body that cannot be read or parsed only
 * turns the figures null.
 */
#include "services/diagnostics/self_test/control_api_snapshot.h"

#include <optional>
#include <string_view>

#include "foundation/json/text_reader.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"

namespace pyrrox::proxy_self_test {
namespace {

// The fallback name is tried only when the first is absent. A "download" holding text or a
// fraction gives null, even if "downloadTotal" holds a good number.
json::Value figure(const json::Value& answer, std::string_view key, std::string_view total_key) {
    if (!answer.is_object()) return nullptr;
    auto found = answer.find(std::string(key));
    if (found == answer.end()) found = answer.find(std::string(total_key));
    if (found == answer.end() || !found->is_number_integer()) return nullptr;
    // Unsigned values return before the signed read below, which could not hold one above
    // 9223372036854775807. A negative number such as -1 becomes null.
    if (found->is_number_unsigned()) return *found;
    return found->get<std::int64_t>() >= 0 ? *found : json::Value(nullptr);
}

}  // namespace

json::Value probe_control_api_connections(std::uint16_t port, const std::string& secret) {
    http::ClientOptions options;
    options.total_timeout = kControlApiTimeout;
    auto client = http::Client::create(options);
    if (!client) return json::Value{{"errorClass", "client_build"}, {"reachable", false}};

    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/connections";
    request.headers = {{"Authorization", "Bearer " + secret}};
    auto response = (*client)->send(request);
    if (!response) return json::Value{{"errorClass", http::classify_http_error(response.failure())}, {"reachable", false}};
    // Read now because the response is moved into the body reader further down.
    const long status = response->status();
    if (status < 200 || status > 299)
        return json::Value{{"errorClass", "status"}, {"reachable", false}, {"statusCode", status}};

    json::Value answer = nullptr;
    // The body gets its own deadline, counted from here and not from the start of the request.
    auto body = http::read_response_body_limited(std::move(response).value(), kControlApiBodyLimit,
                                                 http::Clock::now() + kControlApiTimeout);
    if (body) {
        if (auto parsed = json::parse(*body)) answer = std::move(parsed).value();
    }
    // Null means that the answer had no connections array, while an empty array counts as 0.
    json::Value count = nullptr;
    if (answer.is_object() && answer.contains("connections") && answer["connections"].is_array())
        count = answer["connections"].size();
    return json::Value{{"connectionCount", count},
                       {"download", figure(answer, "download", "downloadTotal")},
                       {"reachable", true},
                       {"statusCode", status},
                       {"upload", figure(answer, "upload", "uploadTotal")}};
}

}  // namespace pyrrox::proxy_self_test
