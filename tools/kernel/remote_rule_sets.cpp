/*
 * Downloads rule sets over plain HTTP and hands the decoded content to the router. The start pass
 * and the update loops share one path: fetch makes a single request, the caller judges the status,
 * load decodes the body, and the router's entry for the tag is replaced. The ETag map links the
 * rounds, because a tag's ETag is stored only after its content was accepted and is sent with the
 * next request for that tag. The update loops hold references to this object and to the config's
 * entries, so both must outlive them.
 */
#include "remote_rule_sets.h"

#include "config_decode.h"
#include "http_messages.h"
#include "inbounds.h"
#include "system_errors.h"

namespace pyrrox::kernel {
namespace {

constexpr std::size_t kBodyCap = 16 * 1024 * 1024;

struct Url {
    Destination endpoint;
    std::string path;
};

Result<Url> parse_url(const std::string& text) {
    if (!text.starts_with("http://")) return fail("unsupported URL (the stand-in fetches http:// only): " + text);
    std::string rest = text.substr(7);
    auto slash = rest.find('/');
    // Without a slash, substr up to npos takes the whole rest as the endpoint, and the path
    // becomes "/". Port 80 is the fallback given to the parser.
    auto endpoint = parse_host_port(rest.substr(0, slash), 80);
    if (!endpoint) return fail("invalid URL: " + text);
    return Url{*endpoint, slash == std::string::npos ? "/" : rest.substr(slash)};
}

}  // namespace

Task<Result<RemoteRuleSets::Fetched>> RemoteRuleSets::fetch(const RuleSetEntry& entry) {
    kernel_.log.write(Level::debug, "router", "updating rule-set " + entry.tag + " from URL: " + entry.url);
    auto url = parse_url(entry.url);
    if (!url) co_return url.failure();
    auto address = url->endpoint.address();
    // No name lookup is made here: apart from "localhost", a host that yields no address is
    // refused below.
    if (!address && url->endpoint.host == "localhost") address = asio::ip::make_address("127.0.0.1");
    // allow_remote lifts only the loopback test; a missing address is refused whatever the flag
    // says.
    if (!address || (!is_loopback_address(*address) && !kernel_.allow_remote)) {
        co_return fail("stand-in kernel: non-loopback destination refused: " + url->endpoint.text());
    }
    asio::ip::tcp::socket socket(kernel_.io);
    auto [connect_error] = co_await socket.async_connect({*address, url->endpoint.port}, use_io);
    if (connect_error) {
        // The message names the address that was dialled, so a "localhost" URL shows its numeric
        // form after "dial tcp".
        Destination dialled{address->to_string(), url->endpoint.port};
        co_return fail("Get \"" + entry.url + "\": dial tcp " + dialled.text() + ": connect: " +
                       system_error_text(connect_error));
    }
    TcpStream stream(std::move(socket));
    std::string request = "GET " + url->path + " HTTP/1.1\r\nHost: " + address->to_string() + ":" +
                          std::to_string(url->endpoint.port) + "\r\nUser-Agent: sing-box " + STAND_IN_VERSION + "\r\n";
    for (const Header& header : entry.headers) request += header.name + ": " + header.value + "\r\n";
    // Nothing is stored before the first successful load, so the first request is unconditional.
    // Later ones let the server answer 304 without a body.
    auto etag = etags_.find(entry.tag);
    if (etag != etags_.end()) request += "If-None-Match: " + etag->second + "\r\n";
    request += "Connection: close\r\n\r\n";
    if (auto error = co_await stream.write_all(asio::buffer(request))) co_return fail("write request: " + system_error_text(error));
    // Head and body must come through the same reader, since reading the head may already have
    // pulled in the start of the body.
    BufferedReader reader(stream);
    auto head_text = co_await reader.read_until("\r\n\r\n", 64 * 1024);
    if (!head_text) co_return fail("read response: " + head_text.error());
    HttpHead head = parse_http_head(*head_text);
    Fetched fetched;
    // For "HTTP/1.1 304 Not Modified" the spaces are at 8 and 12, giving status 304 and reason
    // "Not Modified". In a line without any space, first + 1 wraps to 0 and the number is read
    // from the start of the line; text that is no number gives 0, which callers report as an
    // unexpected status.
    auto first = head.first_line.find(' ');
    auto second = head.first_line.find(' ', first + 1);
    fetched.status = std::atoi(head.first_line.substr(first + 1, 3).c_str());
    fetched.reason = second == std::string::npos ? "" : head.first_line.substr(second + 1);
    fetched.etag = head.header("ETag").value_or("");
    // Other answers are judged by status and reason alone, so their bodies are left unread and the
    // connection is closed.
    if (fetched.status == 200) {
        auto body = co_await read_http_body(reader, head, kBodyCap, true);
        if (!body) co_return body.failure();
        fetched.body = std::move(*body);
    }
    stream.close();
    co_return fetched;
}

Result<std::shared_ptr<const RuleSetContent>> RemoteRuleSets::load(const RuleSetEntry& entry,
                                                                   const std::string& body) const {
    auto content = std::make_shared<RuleSetContent>();
    if (entry.format == "binary") {
        // A binary set is checked only for its first three bytes and a length of at least 4. Its
        // rules are not decoded; a longer body is marked opaque, and the router then treats the
        // set as not matching.
        if (body.size() < 4 || body.compare(0, 3, "SRS") != 0) return fail("invalid sing-box rule-set file");
        content->opaque = body.size() > 4;
        return std::shared_ptr<const RuleSetContent>(content);
    }
    Decoder decoder(entry.url);
    *content = decode_rule_set_document(decoder, body, entry.url, DecodeContext{Release::v1_14, entry.url});
    // The decoder gathers its refusal while decoding, so it is asked afterwards and the partly
    // filled content is dropped.
    if (decoder.refused()) return fail(decoder.message());
    return std::shared_ptr<const RuleSetContent>(content);
}

// Works through the sets one after another in config order and stops at the first failure; sets
// replaced before that stay in the router. Any status but 200 is a failure here, 304 included.
Task<Result<void>> RemoteRuleSets::fetch_all() {
    for (const RuleSetEntry& entry : kernel_.config.route.rule_sets) {
        if (entry.type != "remote") continue;
        auto fetched = co_await fetch(entry);
        std::string prefix = "initial rule-set: " + entry.tag + ": ";
        if (!fetched) co_return fail(prefix + fetched.error());
        if (fetched->status != 200) {
            co_return fail(prefix + "unexpected status: " + std::to_string(fetched->status) + " " + fetched->reason);
        }
        auto content = load(entry, fetched->body);
        if (!content) co_return fail(prefix + content.error());
        kernel_.router.replace_rule_set(entry.tag, *content);
        if (!fetched->etag.empty()) etags_[entry.tag] = fetched->etag;
    }
    co_return success();
}

void RemoteRuleSets::start_updates() {
    for (const RuleSetEntry& entry : kernel_.config.route.rule_sets) {
        // Each set gets its own coroutine, so a slow server delays only its own set. Detached
        // means nobody waits for the loop or collects a result.
        if (entry.type == "remote") asio::co_spawn(kernel_.io, update_loop(entry), asio::detached);
    }
}

Task<void> RemoteRuleSets::update_loop(const RuleSetEntry& entry) {
    asio::steady_timer timer(kernel_.io);
    // The lower bound keeps the deadline moving: with an interval of zero the loop would fetch
    // without pause.
    auto interval = std::max<std::chrono::nanoseconds>(entry.update_interval, std::chrono::milliseconds(1));
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        timer.expires_at(next);
        auto [error] = co_await timer.async_wait(use_io);
        if (error) co_return;
        // The deadline advances from the previous deadline, not from the current time, so fetch
        // time causes no drift. With 60 s and a fetch of 5 s, rounds start at 60 and 120, not 125.
        // After a fetch longer than the interval the next wait ends at once.
        next += interval;
        auto fetched = co_await fetch(entry);
        std::string failure;
        if (!fetched) {
            failure = fetched.error();
        } else if (fetched->status == 304) {
            kernel_.log.write(Level::info, "router", "update rule-set " + entry.tag + ": not modified");
            continue;
        } else if (fetched->status != 200) {
            failure = "unexpected status: " + std::to_string(fetched->status) + " " + fetched->reason;
        } else if (auto content = load(entry, fetched->body); !content) {
            failure = content.error();
        } else {
            // The content declared in the condition above is still in scope in this branch.
            kernel_.router.replace_rule_set(entry.tag, *content);
            if (!fetched->etag.empty()) etags_[entry.tag] = fetched->etag;
            kernel_.log.write(Level::info, "router", "updated rule-set " + entry.tag);
            continue;
        }
        // Old rules and the old ETag stay.
        kernel_.log.write(Level::error, "router", "fetch rule-set " + entry.tag + ": " + failure);
    }
}

}  // namespace pyrrox::kernel
