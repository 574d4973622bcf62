#include "services/account/api_request/request_construction.h"

#include "foundation/json/writer.h"
#include "foundation/service_endpoint.h"
#include "foundation/ui_language.h"
#include "foundation/url/url.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!is_tchar(c)) return false;
    }
    return true;
}

bool is_field_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
    }
    return true;
}

// Sets a field by case-insensitive name, replacing the value in place.
void set_field(http::Headers& fields, std::string name, std::string value) {
    for (auto& [existing, old_value] : fields) {
        if (existing == name) {
            old_value = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::move(name), std::move(value));
}

bool has_field(const http::Headers& fields, std::string_view lower_name) {
    for (const auto& [name, value] : fields) {
        if (text::ascii_lower(name) == lower_name) return true;
    }
    return false;
}

}  // namespace

std::string resolve_api_url(std::string_view path) {
    if ((path.size() >= 7 && path.starts_with("http://")) || (path.size() >= 8 && path.starts_with("https://"))) {
        return std::string(path);
    }
    const std::string& base = service_endpoint().base_url;
    if (path.starts_with("/")) return base + std::string(path);
    return base + "/" + std::string(path);
}

bool is_service_api_origin(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || parsed->scheme != "https" || !parsed->host) return false;
    const ServiceEndpoint& endpoint = service_endpoint();
    return *parsed->host == endpoint.host && parsed->port.value_or(443) == endpoint.port;
}

RequestHeaders build_default_request_headers(std::string_view language, std::string_view platform,
                                             std::string_view version) {
    return RequestHeaders{
        {"app", platform == "unknown" ? std::string("pc_unknow") : std::string(platform)},
        {"lang", std::string(ui_language_locale_tag(language))},
        {"version", text::trim(version).empty() ? std::string("0.0.0") : std::string(version)},
    };
}

Result<http::Headers> build_request_header_map(const RequestHeaders& source) {
    std::string accept_language = "en-US";
    if (auto lang = source.find("lang"); lang != source.end() && !text::trim(lang->second).empty()) {
        accept_language = lang->second;
    }
    http::Headers fields;
    fields.reserve(source.size() + 3);
    for (const auto& [name, value] : source) {
        if (!is_token(name)) return fail(kRequestBuildFailed, "invalid HTTP header name");
        if (!is_field_value(value)) return fail(kRequestBuildFailed, "failed to parse header value");
        set_field(fields, text::ascii_lower(name), value);
    }
    if (!has_field(fields, "accept")) fields.emplace_back("accept", std::string(kDefaultAccept));
    if (!has_field(fields, "accept-language")) fields.emplace_back("accept-language", std::move(accept_language));
    if (!has_field(fields, "user-agent")) fields.emplace_back("user-agent", std::string(kDefaultUserAgent));
    return fields;
}

std::vector<std::pair<std::string, std::string>> request_params_to_pairs(const RequestParams& params) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(params.size());
    for (const auto& [name, value] : params) {
        if (value.is_null()) continue;
        if (value.is_string()) {
            pairs.emplace_back(name, value.get<std::string>());
        } else {
            pairs.emplace_back(name, json::to_compact(value));
        }
    }
    return pairs;
}

void apply_request_params(http::Request& request, const RequestParams& params) {
    if (params.empty()) return;
    std::string encoded = url::serialize_form_urlencoded(request_params_to_pairs(params));
    if (request.method == "POST") {
        request.body = std::move(encoded);
        if (!has_field(request.headers, "content-type")) {
            request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
        }
        return;
    }
    // The URL has been through the parser: the query starts at the first '?'
    // and runs to the fragment, if any.
    std::string& target = request.url;
    std::size_t hash = target.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : target.substr(hash);
    target.resize(std::min(hash, target.size()));
    std::size_t question = target.find('?');
    std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
    target.resize(std::min(question, target.size()));
    if (!query.empty() && !encoded.empty()) query += '&';
    query += encoded;
    if (!query.empty()) target += "?" + query;
    target += fragment;
}

bool is_http_method_token(std::string_view method) { return is_token(method); }

Result<http::Request> build_service_request(std::string_view method, std::string_view url,
                                            const RequestHeaders& header_source, const RequestParams& params) {
    if (!is_http_method_token(method)) return fail(kRequestBuildFailed, "invalid HTTP method");
    auto parsed = url::parse(url);
    if (!parsed) return fail(kRequestBuildFailed, "invalid URL: " + parsed.error());
    parsed->fragment.reset();
    http::Request request;
    request.method = std::string(method);
    request.url = url::serialize(*parsed);
    auto fields = build_request_header_map(header_source);
    if (!fields) return fields.failure();
    request.headers = std::move(fields).value();
    apply_request_params(request, params);
    return request;
}

std::string redact_url(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed) return std::string(url.substr(0, url.find('?')));
    std::string out = parsed->scheme + "://" + parsed->host.value_or("");
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
    return out + parsed->path;
}

std::string redact_urls_in_text(std::string_view message) {
    std::string out;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t start = std::min(message.find("https://", at), message.find("http://", at));
        if (start == std::string_view::npos) break;
        out.append(message.substr(at, start - at));
        std::size_t end = start;
        while (end < message.size() && text::white_space_length(message, end) == 0 &&
               std::string_view("\")]|").find(message[end]) == std::string_view::npos) {
            ++end;
        }
        std::string_view candidate = message.substr(start, end - start);
        out += url::parse(candidate) ? redact_url(candidate) : std::string("<url-redacted>");
        at = end;
    }
    out.append(message.substr(std::min(at, message.size())));
    return out;
}

std::string last_error_or_deadline_message(const std::optional<std::string>& last_error) {
    return last_error ? *last_error : std::string("native request deadline exhausted");
}

bool is_unauthorized_body_code(const json::Value& body) {
    if (!body.is_object()) return false;
    auto code = body.find("code");
    if (code == body.end()) return false;
    if (code->is_number_unsigned()) {
        auto n = code->get<std::uint64_t>();
        return n == 401 || n == 403;
    }
    if (code->is_number_integer()) {
        auto n = code->get<std::int64_t>();
        return n == 401 || n == 403;
    }
    return false;
}

}  // namespace pyrrox::api_request
