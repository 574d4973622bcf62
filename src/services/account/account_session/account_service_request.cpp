#include "services/account/account_session/account_service_request.h"

#include <utility>

#include "foundation/json/text_reader.h"
#include "foundation/url/url.h"
#include "services/account/api_request/request_construction.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/account/session_store/session_commands.h"

namespace pyrrox::account_session {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

const char* word_of(bool value) { return value ? "true" : "false"; }

// The steps of one request, recorded under its operation.
class AccountRequestSteps {
public:
    AccountRequestSteps(const AccountServiceRequest& request, const AccountServiceDeps& deps)
        : request_(request), deps_(deps) {}

    void record(const std::string& detail) const { deps_.record(request_.operation, detail); }

    // "<stage> url=<path> status=<status>", the start of most records.
    std::string at_status(std::string_view stage, long status) const {
        return std::string(stage) + " url=" + request_.path + " status=" + std::to_string(status);
    }

    // The session the request started from is signed out only while it is
    // still the current one; a failure to do so changes nothing of the answer.
    AccountServiceError refused(long status, std::optional<std::int64_t> code, std::string message) const {
        auto cleared = session_store::delete_session_credentials(*request_.session_state, request_.expected_epoch,
                                                                 *deps_.clock);
        if (!cleared) record(at_status("unauthorized-clear-error", status) + " error=" + cleared.error());
        std::string detail = at_status("unauthorized", status);
        if (code) detail += " code=" + std::to_string(*code);
        record(detail);
        return account_unauthorized(std::move(message));
    }

private:
    const AccountServiceRequest& request_;
    const AccountServiceDeps& deps_;
};

// The body's text as JSON, byte-order marks before it skipped.
json::Read<json::Value> parse_body(std::string_view text) { return json::parse(without_byte_order_marks(text)); }

std::string_view read_failure_key(const http::BodyReadError& failure) {
    switch (failure.kind) {
    case http::BodyReadError::Kind::TooLarge: return kApiResponseTooLarge;
    case http::BodyReadError::Kind::NotUtf8: return kApiInvalidResponse;
    case http::BodyReadError::Kind::Transport: return classify_account_transport_failure(failure.transport).error_key;
    case http::BodyReadError::Kind::Deadline: return kApiNetworkError;  // a body still coming when time ran out
    }
    return kApiInvalidResponse;
}

}  // namespace

AccountRequestDraft new_account_request(std::string_view method, std::string_view url) {
    AccountRequestDraft draft;
    draft.request.method = std::string(method);
    auto parsed = url::parse(url);
    if (!parsed) {
        draft.request.url = std::string(url);
        draft.url_failure = "invalid URL: " + parsed.error();
        return draft;
    }
    parsed->fragment.reset();
    draft.request.url = url::serialize(*parsed);
    return draft;
}

AccountTransportFailure classify_account_transport_failure(const http::HttpError& failure) {
    using Kind = http::HttpError::Kind;
    switch (failure.kind) {
    case Kind::Timeout: return {kApiNetworkError, true, false};
    // The name lookup and the TLS handshake are part of setting the connection up.
    case Kind::Connect:
    case Kind::Dns:
    case Kind::Tls: return {kApiNetworkError, false, true};
    // The request or its body could not be sent (a reset before any answer).
    case Kind::Request: return {kApiNetworkError, false, false};
    case Kind::Redirect:
    case Kind::Status:
    case Kind::Body:
    case Kind::Decode: return {kApiInvalidResponse, false, false};
    }
    return {kApiInvalidResponse, false, false};
}

AccountResult<void> run_account_service_request(const AccountServiceRequest& request, const AccountDataSink& take_data,
                                                const AccountServiceDeps& deps) {
    if (!api_request::is_http_method_token(request.method)) return account_failed("invalid HTTP method");
    const std::string url = api_request::resolve_api_url(request.path);
    const AccountRequestSteps steps(request, deps);
    steps.record("http-start method=" + request.method + " url=" + request.path +
                 " paramCount=" + std::to_string(request.params.size()) +
                 " headerCount=" + std::to_string(request.headers.size()));

    auto clients = deps.clients();
    if (!clients) return account_failed(clients.error());
    http::Client& client = *(*clients)->session;

    AccountRequestDraft draft = new_account_request(request.method, url);
    auto fields = api_request::build_request_header_map(request.headers);
    if (!fields) return account_failed(fields.error());
    draft.request.headers = std::move(fields).value();

    // A POST always carries its parameters as a form body, also an empty
    // one; other methods append them to the query when any remain.
    auto pairs = api_request::request_params_to_pairs(request.params);
    if (request.method == "POST") {
        std::erase_if(draft.request.headers, [](const auto& field) { return field.first == "content-type"; });
        draft.request.headers.emplace_back("content-type", std::string(kFormContentType));
        draft.request.body = url::serialize_form_urlencoded(pairs);
    } else if (!pairs.empty() && !draft.url_failure) {
        api_request::apply_request_params(draft.request, request.params);
    }

    std::optional<AccountTransportFailure> send_failure;
    std::optional<http::Response> response;
    if (draft.url_failure) {
        // Nothing was sent: a request that could not be built.
        send_failure = AccountTransportFailure{kApiInvalidResponse, false, false};
    } else {
        auto sent = client.send(draft.request);
        if (sent) {
            response.emplace(std::move(sent).value());
        } else {
            send_failure = classify_account_transport_failure(sent.failure());
        }
    }
    if (send_failure) {
        steps.record("http-send-error url=" + request.path + " errorKey=" + std::string(send_failure->error_key) +
                     " isTimeout=" + word_of(send_failure->is_timeout) +
                     " isConnect=" + word_of(send_failure->is_connect));
        return account_failed(send_failure->error_key);
    }

    const long status = response->status();
    auto text = http::read_response_text_limited(std::move(*response), kAccountBodyLimit);

    if (status == 401 || status == 403) {
        std::optional<json::Value> body;
        if (text) {
            if (auto parsed = parse_body(*text)) body = std::move(parsed).value();
        }
        auto message = unauthorized_api_message(status, body);
        return steps.refused(status, std::nullopt, message.value_or(std::string(kUnknownApiError)));
    }

    if (!text) {
        const std::string_view key = read_failure_key(text.failure());
        steps.record(steps.at_status("read-body-error", status) + " errorKey=" + std::string(key));
        return account_failed(key);
    }
    auto body = parse_body(*text);
    if (!body) {
        steps.record(steps.at_status("decode-error", status) + " bodyLen=" + std::to_string(text->size()) +
                     " error=" + body.failure().text());
        return account_failed(kApiInvalidResponse);
    }
    const auto code = envelope_code(*body);
    if (!code) {
        steps.record(steps.at_status("invalid-response", status) + " bodyType=" + std::string(json_kind_word(*body)));
        return account_failed(kApiInvalidResponse);
    }
    if (auto message = unauthorized_api_message(status, *body)) {
        return steps.refused(status, code, std::move(*message));
    }
    if (*code == 200) {
        const AccountDataContext context{request.operation, request.path, status, *code, deps.record};
        if (auto taken = take_data(json::member_or_null(*body, "data"), context); !taken) return taken;
        steps.record(steps.at_status("http-done", status) + " code=" + std::to_string(*code));
        return {};
    }
    std::string message = api_error_message(*body);
    steps.record(steps.at_status("api-error", status) + " code=" + std::to_string(*code) + " message=" + message);
    return account_failed(message);
}

}  // namespace pyrrox::account_session
