#include "control_api.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "http_messages.h"

namespace pyrrox::kernel {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::size_t kBodyCap = 1024 * 1024;
// A larger body is still read (up to this much) so the client gets its 400
// instead of a reset in the middle of its upload.
constexpr std::size_t kBodyReadLimit = 16 * 1024 * 1024;

std::string response(int status, const std::string& reason, const std::string& body = {},
                     const std::string& type = "application/json") {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!body.empty()) text += "Content-Type: " + type + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

std::string ok_json(const std::string& body) { return response(200, "OK", body); }
std::string no_content() { return response(204, "No Content"); }
std::string bad_request(const std::string& message) {
    return response(400, "Bad Request", Json{{"message", message}}.dump());
}

std::string chunk(const std::string& line) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", line.size());
    return size + line + "\r\n";
}

bool authorized(const std::string& secret, const HttpHead& head, const std::string& query) {
    if (secret.empty()) return true;
    std::string expected = "Bearer " + secret;
    auto given = head.header("Authorization");
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    };
    if (given && same(*given, expected)) return true;
    // A WebSocket upgrade may carry the secret as ?token=.
    auto upgrade = head.header("Upgrade");
    if (upgrade && equal_ignoring_case(*upgrade, "websocket")) {
        auto at = query.find("token=");
        if (at != std::string::npos && (at == 0 || query[at - 1] == '&')) {
            std::string token = query.substr(at + 6, query.find('&', at) - at - 6);
            return same(token, secret);
        }
    }
    return false;
}

std::string query_value(const std::string& query, const std::string& name) {
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string_view pair(query.data() + at, end - at);
        if (pair.starts_with(name + "=")) return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

std::optional<Level> level_from_word(const std::string& word) {
    const std::pair<const char*, Level> words[] = {
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},   {"warn", Level::warn},
        {"warning", Level::warn}, {"error", Level::error}, {"fatal", Level::fatal}, {"panic", Level::panic}};
    for (const auto& [text, level] : words) {
        if (word == text) return level;
    }
    return std::nullopt;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    std::time_t seconds = duration_cast<std::chrono::seconds>(since).count();
    long nanos = static_cast<long>(duration_cast<nanoseconds>(since).count() % 1'000'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
    std::string text = base;
    if (nanos > 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        text += digits;
    }
    long offset = local.tm_gmtoff;
    if (offset == 0) return text + "Z";
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                  std::labs(offset) % 3600 / 60);
    return text + zone;
}

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

std::string proxy_type(const std::string& type) {
    if (type == "direct") return "Direct";
    if (type == "block") return "Block";
    return "VLESS";
}

// What a stream handler waits on: new lines, a tick, or the client leaving.
struct StreamState {
    explicit StreamState(asio::any_io_executor executor)
        : wake(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::deque<std::string> lines;
    bool gone = false;
};

// Reads from the client until it leaves, then wakes the writer.
Task<void> watch_client(std::shared_ptr<TcpStream> client, std::shared_ptr<StreamState> state) {
    char buffer[512];
    for (;;) {
        IoResult read = co_await client->read_some(asio::buffer(buffer));
        if (read.error) break;
    }
    state->gone = true;
    state->wake.cancel();
}

}  // namespace

std::string configs_document(Kernel& kernel) {
    Level level = kernel.config.log.level;
    std::string shown = level == Level::trace                             ? "debug"
                        : level == Level::fatal || level == Level::panic ? "error"
                                                                          : level_word(level);
    Json modes = Json::array();
    for (const auto& mode : kernel.router.mode_list()) modes.push_back(mode);
    Json document = {{"port", 0},         {"socks-port", 0},        {"redir-port", 0},
                     {"tproxy-port", 0},  {"mixed-port", 0},        {"allow-lan", false},
                     {"bind-address", "*"}, {"mode", kernel.router.mode()}, {"mode-list", modes},
                     {"log-level", shown}, {"ipv6", false},          {"tun", nullptr}};
    return document.dump();
}

std::string proxies_document(const Kernel& kernel) {
    Json proxies = Json::object();
    Json all = Json::array();
    std::string final = kernel.config.route.final.empty() && !kernel.config.outbounds.empty()
                            ? kernel.config.outbounds.front().tag
                            : kernel.config.route.final;
    if (!final.empty()) all.push_back(final);
    for (std::size_t i = 0; i < kernel.config.outbounds.size(); ++i) {
        const Outbound& outbound = kernel.config.outbounds[i];
        std::string name = outbound.tag.empty() ? std::to_string(i) : outbound.tag;
        bool udp = outbound.type != "vless" || outbound.vless.network != "tcp";
        proxies[name] = {{"type", proxy_type(outbound.type)}, {"name", name}, {"udp", udp}, {"history", Json::array()}};
        if (outbound.type != "direct" && outbound.type != "block" && name != final) all.push_back(name);
    }
    proxies["GLOBAL"] = {{"type", "Fallback"}, {"name", "GLOBAL"}, {"udp", true},
                         {"history", Json::array()}, {"all", all}, {"now", final}};
    return Json{{"proxies", proxies}}.dump();
}

std::string connections_document(Kernel& kernel) {
    Json connections = Json::array();
    for (const auto& connection : kernel.connections.list()) {
        const Metadata& metadata = connection->metadata();
        auto address = metadata.destination.address();
        std::string outbound = connection->outbound();
        Json chains = Json::array();
        if (!outbound.empty()) chains.push_back(outbound);
        connections.push_back(
            {{"id", connection->id()},
             {"metadata",
              {{"network", metadata.network},
               {"type", metadata.inbound_type + "/" + metadata.inbound_tag},
               {"sourceIP", metadata.source_address.to_string()},
               {"destinationIP", address ? address->to_string() : ""},
               {"sourcePort", std::to_string(metadata.source_port)},
               {"destinationPort", std::to_string(metadata.destination.port)},
               {"host", address ? "" : metadata.destination.host},
               {"dnsMode", "normal"},
               {"processPath", kernel.config.route.find_process ? metadata.process_path : ""}}},
             {"upload", connection->upload()},
             {"download", connection->download()},
             {"start", rfc3339(connection->start())},
             {"chains", chains},
             {"rule", connection->rule()},
             {"rulePayload", ""}});
    }
    const TrafficTotals& totals = kernel.connections.totals();
    return Json{{"downloadTotal", totals.download.load()},
                {"uploadTotal", totals.upload.load()},
                {"connections", connections},
                {"memory", resident_bytes()}}
        .dump();
}

ControlApi::ControlApi(Kernel& kernel, asio::ip::tcp::acceptor acceptor)
    : kernel_(kernel), acceptor_(std::move(acceptor)) {}

void ControlApi::start() { asio::co_spawn(kernel_.io, accept_loop(), asio::detached); }

void ControlApi::close() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

Task<void> ControlApi::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await acceptor_.async_accept(use_io);
        if (!acceptor_.is_open()) co_return;
        if (error) continue;
        asio::co_spawn(kernel_.io, serve(std::make_shared<TcpStream>(std::move(socket))), asio::detached);
    }
}

Task<void> ControlApi::serve(std::shared_ptr<TcpStream> client) {
    BufferedReader reader(*client);
    for (;;) {
        auto head_text = co_await reader.read_until("\r\n\r\n", 64 * 1024);
        if (!head_text) co_return client->close();
        HttpHead head = parse_http_head(*head_text);
        auto first_space = head.first_line.find(' ');
        auto second_space = head.first_line.find(' ', first_space + 1);
        std::string method = head.first_line.substr(0, first_space);
        std::string target = head.first_line.substr(first_space + 1, second_space - first_space - 1);
        std::string path = target.substr(0, target.find('?'));
        std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        auto body = co_await read_http_body(reader, head, kBodyReadLimit, false);

        std::string answer;
        if (!body) {
            answer = bad_request(body.error());
            co_await client->write_all(asio::buffer(answer));
            co_return client->close();
        }
        if (body->size() > kBodyCap) {
            answer = bad_request("body too large");
        } else if (!authorized(kernel_.config.clash_api.secret, head, query)) {
            answer = response(401, "Unauthorized", Json{{"message", "Unauthorized"}}.dump());
        } else if (method == "GET" && path == "/") {
            answer = ok_json(Json{{"hello", "clash"}}.dump());
        } else if (method == "GET" && path == "/version") {
            answer = ok_json(Json{{"version", std::string("sing-box ") + STAND_IN_VERSION}, {"premium", true}, {"meta", true}}.dump());
        } else if (method == "GET" && path == "/configs") {
            answer = ok_json(configs_document(kernel_));
        } else if (method == "PUT" && path == "/configs") {
            answer = no_content();
        } else if (method == "PATCH" && path == "/configs") {
            Json patch = Json::parse(*body, nullptr, false);
            if (patch.is_discarded() || !patch.is_object()) {
                answer = bad_request("Body invalid");
            } else {
                if (patch.contains("mode") && patch["mode"].is_string()) {
                    std::string wanted = patch["mode"].get<std::string>();
                    std::optional<std::string> chosen;
                    for (const auto& mode : kernel_.router.mode_list()) {
                        if (mode == wanted) chosen = mode;
                    }
                    for (const auto& mode : kernel_.router.mode_list()) {
                        if (!chosen && equal_ignoring_case(mode, wanted)) chosen = mode;
                    }
                    if (chosen && *chosen != kernel_.router.mode()) {
                        kernel_.router.set_mode(*chosen);
                        kernel_.log.write(Level::info, "clash-api", "updated mode: " + *chosen);
                    }
                }
                answer = no_content();
            }
        } else if (method == "GET" && path == "/proxies") {
            answer = ok_json(proxies_document(kernel_));
        } else if (method == "GET" && path == "/connections") {
            answer = ok_json(connections_document(kernel_));
        } else if (method == "DELETE" && path == "/connections") {
            kernel_.connections.close_all();
            answer = no_content();
        } else if (method == "DELETE" && path.starts_with("/connections/")) {
            kernel_.connections.close(path.substr(13));
            answer = no_content();
        } else if (method == "GET" && (path == "/logs" || path == "/traffic")) {
            std::optional<Level> wanted = Level::info;
            if (path == "/logs") {
                std::string word = query_value(query, "level");
                wanted = word.empty() ? Level::info : level_from_word(word);
            }
            if (!wanted) {
                answer = bad_request("invalid level");
            } else if (path == "/logs" && kernel_.config.log.disabled) {
                answer = no_content();
            } else {
                co_await stream(client, path == "/logs", *wanted);
                co_return;
            }
        } else {
            answer = response(404, "Not Found", Json{{"message", "Resource not found"}}.dump());
        }
        if (co_await client->write_all(asio::buffer(answer))) co_return;
    }
}

Task<void> ControlApi::stream(std::shared_ptr<TcpStream> client, bool logs, Level wanted) {
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<StreamState>(executor);
    // Subscribed before the head goes out: a client that read the head sees
    // every entry written after it.
    int token = 0;
    if (logs) {
        token = kernel_.log.subscribe([state, wanted](Level level, const std::string& payload) {
            if (level < wanted) return;
            state->lines.push_back(Json{{"type", level_word(level)}, {"payload", payload}}.dump() + "\n");
            state->wake.cancel();
        });
    }
    if (co_await client->write_all(asio::buffer(head))) {
        if (logs) kernel_.log.unsubscribe(token);
        co_return;
    }
    asio::co_spawn(executor, watch_client(client, state), asio::detached);
    const TrafficTotals& totals = kernel_.connections.totals();
    std::uint64_t last_up = totals.upload.load(), last_down = totals.download.load();
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!state->gone) {
        if (logs) {
            state->wake.expires_at(asio::steady_timer::time_point::max());
        } else {
            state->wake.expires_at(next_tick);
        }
        if (state->lines.empty()) co_await state->wake.async_wait(use_io);
        if (state->gone) break;
        if (!logs && std::chrono::steady_clock::now() >= next_tick) {
            next_tick += std::chrono::seconds(1);
            std::uint64_t up = totals.upload.load(), down = totals.download.load();
            state->lines.push_back(Json{{"up", up - last_up}, {"down", down - last_down}}.dump() + "\n");
            last_up = up;
            last_down = down;
        }
        while (!state->lines.empty()) {
            std::string piece = chunk(state->lines.front());
            state->lines.pop_front();
            if (co_await client->write_all(asio::buffer(piece))) state->gone = true;
        }
    }
    if (logs) kernel_.log.unsubscribe(token);
    client->close();
}

}  // namespace pyrrox::kernel
