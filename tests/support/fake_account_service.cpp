#include "support/fake_account_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "foundation/md5.h"
#include "foundation/service_endpoint.h"
#include "foundation/url/url.h"
#include "vocabulary/text.h"

namespace pyrrox::testing {

using nlohmann::json;

struct FakeOrder {
    std::string trade_no;
    int plan_id = 0;
    std::string period;
    std::string status;  // "pending", "cancelled"
    // Filled from the session's key, so an order placed in a device session carries the device
    // token here.
    std::string owner;   // the account's username
};

// Owned jointly by the service object and the request handlers. One condition variable serves
// releases, stops and the count of held requests, so each waiter checks its own predicate after a
// wake-up.
struct FakeAccountService::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    FakeAccountServiceOptions options;
    std::string base_url;
    std::map<std::string, std::deque<FakeScript>> scripts;
    int resets_left = 0;
    int connections = 0;
    // Requests waiting in a hold right now, not a total; wait_held watches it.
    int held = 0;
    // Stays true after release_held, so later holds pass straight through until hold_again.
    bool released = false;
    bool stopping = false;
    // Only ever grows, even when sessions are revoked, so a new token never equals a revoked one.
    int issued = 0;
    std::vector<FakeSession> sessions;
    std::optional<std::string> client_info_device_token = std::string("fake-device-token");
    std::map<std::string, std::string> email_codes;
    std::vector<FakeOrder> orders;
    std::vector<FakeRequest> log;
    std::function<void(const FakeRequest&)> sink;

    // Waits `duration` unless the service stops first (then false).
    bool pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration) {
        // wait_for returns the predicate's value, hence the negation: a full wait gives true, a
        // stop gives false. A wake-up for another reason doesn't shorten the wait.
        return !changed.wait_for(lock, duration, [this] { return stopping; });
    }
};

namespace {

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

// There are two codes: `code` inside the JSON body and `status` of the HTTP reply. They are set
// apart because the service can report a failure in the body of an HTTP 200.
FakeAnswer envelope(int code, const std::string& msg, const json& data, int status = 200) {
    return {status, json{{"code", code}, {"msg", msg}, {"data", data}}.dump()};
}

FakeAnswer success(const json& data) { return envelope(200, "success", data); }
// HTTP status stays 200; only the body's code says 400.
FakeAnswer refusal(const std::string& msg) { return envelope(400, msg, nullptr); }

std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       const std::string& name) {
    // With a repeated name the first pair wins.
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// A parameter as the client sends it: in the form body of a POST, else in the query.
std::string fake_param(const FakeRequest& request, const std::string& name) {
    // A name present in the form wins even when its value is empty. A parameter missing from both
    // places becomes "", so callers can't tell it from an empty one.
    if (auto value = request.form_value(name)) return *value;
    return request.query_value(name).value_or("");
}

std::string hex_of(const std::array<std::uint8_t, 16>& digest) {
    std::string out;
    // Two hex digits and the terminating zero; byte 10 gives "0a".
    char buffer[3];
    for (auto byte : digest) {
        std::snprintf(buffer, sizeof buffer, "%02x", byte);
        out += buffer;
    }
    return out;
}

FakeAnswer html_page(const std::string& title) {
    return {200, "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
                     title + "</h1></body></html>",
            "text/html; charset=utf-8"};
}

// Paths answered without a session. serve_path relies on this list: a path that is not on it
// reaches its branch with `session` set, so a branch that reads `session` must not be listed here.
bool is_public_path(const std::string& path) {
    return path.rfind("/miniapi/passport/auth/", 0) == 0 || path == "/miniapi/passport/comm/sendEmailVerify" ||
           path == "/miniapi/user/notice/details" || path == "/api/v1/passport/comm/checkAppUpdate" ||
           path.rfind("/documents/", 0) == 0 || path.rfind("/pay/", 0) == 0;
}

// The caller holds the mutex. One number ties the pair together, so the third session has
// "fake-token-3" and "Bearer fake-auth-3". The reference points into a vector and is good only
// until the next session is added or the list is cleared.
FakeSession& add_session(FakeAccountService::State& state, const std::string& kind, const std::string& key) {
    ++state.issued;
    std::string n = std::to_string(state.issued);
    state.sessions.push_back({"fake-token-" + n, "Bearer fake-auth-" + n, kind, key, std::nullopt});
    return state.sessions.back();
}

json auth_payload(const FakeSession& session) { return {{"token", session.token}, {"auth_data", session.auth_data}}; }

// The answer of the service's own paths; `state.mutex` is held.
FakeAnswer serve_path(FakeAccountService::State& state, const FakeRequest& request) {
    const std::string& path = request.path;
    const auto& options = state.options;

    // Pages come before the method table, so they answer any HTTP method and need no session.
    if (path.rfind("/documents/", 0) == 0) {
        if (path == "/documents/privacy-policy.html") return html_page("Privacy policy");
        if (path == "/documents/user-policy.html") return html_page("Terms of service");
        return {404, "<!doctype html><title>Not found</title>", "text/html"};
    }
    // substr(5) drops "/pay/", so "/pay/T1000" is titled "Payment T1000".
    if (path.rfind("/pay/", 0) == 0) return html_page("Payment " + path.substr(5));

    static const std::map<std::string, std::string> methods = {
        {"/miniapi/client/appSubscribe", "GET"},          {"/miniapi/user/info", "GET"},
        {"/miniapi/passport/auth/protocol", "GET"},       {"/miniapi/user/notice/details", "GET"},
        {"/api/v1/passport/comm/checkAppUpdate", "GET"},  {"/miniapi/user/plan/fetch", "GET"},
        {"/miniapi/user/order/save", "POST"},             {"/miniapi/user/order/getPaymentMethod", "GET"},
        {"/miniapi/user/order/checkout", "POST"},         {"/miniapi/user/order/fetch", "GET"},
        {"/miniapi/user/order/cancel", "POST"},           {"/miniapi/user/invite/fetch", "GET"},
        {"/miniapi/user/invite/inviteUser", "GET"},       {"/miniapi/passport/comm/sendEmailVerify", "POST"},
        {"/miniapi/passport/auth/forget", "POST"},        {"/miniapi/user/changePassword", "POST"},
        {"/miniapi/passport/auth/login", "POST"},         {"/miniapi/passport/auth/register", "POST"},
        {"/miniapi/passport/auth/deviceLogin", "POST"},   {"/miniapi/passport/comm/checkClientInfo", "POST"},
    };
    auto known = methods.find(path);
    // Path and method are checked before the session, so an unknown path gives 404 and a wrong
    // method 405 even to a client that is not signed in.
    if (known == methods.end()) return envelope(404, "Not Found", nullptr, 404);
    if (request.method != known->second) return envelope(405, "Method Not Allowed", nullptr, 405);

    // Signed-in paths: the "token" parameter and the Authorization header of one issued session.
    FakeSession* session = nullptr;
    if (!is_public_path(path)) {
        std::string token = fake_param(request, "token");
        std::string authorization = request.header("authorization").value_or("");
        for (auto& candidate : state.sessions) {
            // Both halves must come from the same session: the token of one with the header of
            // another is refused, and so is an empty token.
            if (!token.empty() && candidate.token == token && candidate.auth_data == authorization) session = &candidate;
        }
        if (session == nullptr) {
            // The body says 401 either way; the option decides whether the HTTP status says so too
            // or stays 200.
            return envelope(401, "Unauthenticated", nullptr,
                            options.unauthorized == FakeUnauthorized::http_status ? 401 : 200);
        }
    }
    // Stays null on public paths, in device sessions, and when the session's key names no known
    // account.
    FakeAccount* account = nullptr;
    if (session != nullptr && session->kind == "account") {
        for (auto& candidate : state.options.accounts) {
            if (candidate.username == session->key) account = &candidate;
        }
    }

    if (path == "/miniapi/client/appSubscribe") {
        json nodes = json::array();
        for (const auto& node : options.nodes) {
            nodes.push_back({{"name", node.name}, {"url", node.url}, {"groups", node.groups}});
        }
        return success(nodes);
    }
    if (path == "/miniapi/user/info") {
        json user = {{"id", state.issued}, {"group_name", "free"}, {"plan_name", "Free"}, {"expired_at", 0}};
        if (account != nullptr) {
            user["username"] = account->username;
            user["email"] = account->email;
        } else {
            // No account behind the session, so its key stands in for the username; this path
            // isn't public, so `session` is set.
            user["username"] = session->key;
        }
        return success(user);
    }
    if (path == "/miniapi/passport/auth/protocol") {
        json entry = {{"privacy_policy", state.base_url + "/documents/privacy-policy.html"},
                      {"user_policy", state.base_url + "/documents/user-policy.html"},
                      {"tg_url", "https://t.me/pyrrox_test"}};
        return success({{"en-US", entry}, {"zh-CN", entry}});
    }
    if (path == "/miniapi/user/notice/details") {
        return success({{"status", 1}, {"notice", {{"title", "Welcome"}, {"content", "Service notice"}}}});
    }
    if (path == "/api/v1/passport/comm/checkAppUpdate") {
        json entry = {{"version", options.latest_version},
                      {"download_url", state.base_url + "/documents/download.html"},
                      {"force", false}};
        return success({{"windows", entry}, {"macos", entry}});
    }
    if (path == "/miniapi/user/plan/fetch") {
        return success(json::array({{{"id", 1}, {"name", "Monthly"}, {"month_price", 990}},
                                    {{"id", 2}, {"name", "Yearly"}, {"year_price", 9900}}}));
    }
    if (path == "/miniapi/user/order/getPaymentMethod") {
        return success(json::array({{{"id", 1}, {"name", "Card"}}, {{"id", 2}, {"name", "Wallet"}}}));
    }
    // Another owner's order counts as not found. It reads `session`, so only signed-in branches
    // may call it.
    auto find_order = [&](const std::string& trade_no) -> FakeOrder* {
        for (auto& order : state.orders) {
            if (order.trade_no == trade_no && order.owner == session->key) return &order;
        }
        return nullptr;
    };
    if (path == "/miniapi/user/order/save") {
        std::string plan = fake_param(request, "plan_id");
        // Accepts just the ids that plan/fetch lists, which also means std::stoi below gets a
        // number.
        if (plan != "1" && plan != "2") return refusal("Unknown plan");
        // Orders are never removed, a cancelled one only changes status, so counting them gives
        // unique numbers: T1000, then T1001.
        FakeOrder order{"T" + std::to_string(1000 + state.orders.size()), std::stoi(plan),
                        fake_param(request, "period"), "pending", session->key};
        state.orders.push_back(order);
        return success(order.trade_no);
    }
    if (path == "/miniapi/user/order/checkout") {
        FakeOrder* order = find_order(fake_param(request, "trade_no"));
        // Checkout leaves the order pending, so it can be checked out again or cancelled
        // afterwards; a cancelled one is refused.
        if (order == nullptr || order->status != "pending") return refusal("Unknown order");
        return success({{"url", state.base_url + "/pay/" + order->trade_no}});
    }
    if (path == "/miniapi/user/order/fetch") {
        json list = json::array();
        for (const auto& order : state.orders) {
            if (order.owner != session->key) continue;
            list.push_back({{"trade_no", order.trade_no}, {"plan_id", order.plan_id}, {"period", order.period},
                            {"status", order.status == "pending" ? 0 : 2}});
        }
        return success(list);
    }
    if (path == "/miniapi/user/order/cancel") {
        FakeOrder* order = find_order(fake_param(request, "trade_no"));
        if (order == nullptr || order->status != "pending") return refusal("Unknown order");
        order->status = "cancelled";
        return success(nullptr);
    }
    if (path == "/miniapi/user/invite/fetch") {
        return success({{"codes", json::array({{{"code", "INVITE42"}, {"url", state.base_url + "/r/INVITE42"}}})},
                        {"invite_user", 0},
                        {"grant_reward", 24}});
    }
    if (path == "/miniapi/user/invite/inviteUser") return success(json::array());
    if (path == "/miniapi/passport/comm/sendEmailVerify") {
        std::string email = fake_param(request, "email");
        if (email.find('@') == std::string::npos) return refusal("Invalid email");
        // The right side is evaluated before the map gains its entry, so the first address gets
        // 123456 and a second one 123457. Asking again replaces the address's earlier code.
        state.email_codes[email] = "1" + std::to_string(23456 + state.email_codes.size()).substr(0, 5);
        return success(nullptr);
    }
    // Either match is enough. An empty argument matches nothing, so accounts without an email
    // aren't found by a request that leaves it out.
    auto find_account = [&](const std::string& username, const std::string& email) -> FakeAccount* {
        for (auto& candidate : state.options.accounts) {
            if ((!username.empty() && candidate.username == username) || (!email.empty() && candidate.email == email))
                return &candidate;
        }
        return nullptr;
    };
    if (path == "/miniapi/passport/auth/forget") {
        std::string email = fake_param(request, "email");
        auto code = state.email_codes.find(email);
        FakeAccount* target = find_account("", email);
        // The null and end checks must come before code->second is read. An unknown account and a
        // wrong code get the same refusal.
        if (target == nullptr || code == state.email_codes.end() || code->second != fake_param(request, "email_code"))
            return refusal("Invalid email code");
        // Changes the password only: sessions already issued stay valid.
        target->password = fake_param(request, "password");
        return success(nullptr);
    }
    if (path == "/miniapi/user/changePassword") {
        // A device session has no password to change and ends here.
        if (account == nullptr) return refusal("Not an account");
        if (account->password != fake_param(request, "old_password")) return refusal("Incorrect password");
        account->password = fake_param(request, "new_password");
        return success(nullptr);
    }
    if (path == "/miniapi/passport/auth/login") {
        FakeAccount* found = find_account(fake_param(request, "username"), fake_param(request, "email"));
        if (found == nullptr || found->password != fake_param(request, "password"))
            return refusal("Incorrect email or password");
        // Keyed by username even when the login used the email, since the account lookup above
        // compares usernames.
        return success(auth_payload(add_session(state, "account", found->username)));
    }
    if (path == "/miniapi/passport/auth/register") {
        std::string username = fake_param(request, "username");
        std::string email = fake_param(request, "email");
        if (username.empty() || fake_param(request, "password").empty()) return refusal("Username and password required");
        // Taken if either the username or a non-empty email is already in use; the email itself
        // may be left out.
        if (find_account(username, email) != nullptr) return refusal("Account already exists");
        state.options.accounts.push_back({username, email, fake_param(request, "password")});
        return success(auth_payload(add_session(state, "account", username)));
    }
    if (path == "/miniapi/passport/auth/deviceLogin") {
        std::string device = fake_param(request, "devicetoken");
        if (device.empty()) return refusal("devicetoken required");
        if (!options.device_signing_constant.empty()) {
            // The signature is the lower-case hex MD5 of device token, random value and constant,
            // joined in that order with nothing between. The comparison is exact, so upper-case
            // digits fail. An empty constant in the options switches the check off.
            std::string expected =
                hex_of(md5_digest(device + fake_param(request, "devicerandom") + options.device_signing_constant));
            if (fake_param(request, "devicesign") != expected) return refusal("Invalid device signature");
        }
        return success(auth_payload(add_session(state, "device", device)));
    }
    // "/miniapi/passport/comm/checkClientInfo"
    session->device_token = state.client_info_device_token;
    // This is the one path of the method table with no branch above, and it needs a session. The
    // session keeps the same device token the client is told, and a missing one is sent as JSON
    // null.
    return success({{"deviceToken", state.client_info_device_token ? json(*state.client_info_device_token)
                                                                   : json(nullptr)}});
}

// With no origin configured the reply gets no CORS headers at all.
void set_cors_headers(const FakeAccountServiceOptions& options, const httplib::Request& req, httplib::Response& res) {
    if (options.cors_origin.empty()) return;
    res.set_header("Access-Control-Allow-Origin", options.cors_origin);
    res.set_header("Vary", "Origin");
    if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        std::string asked = req.get_header_value("Access-Control-Request-Headers");
        // Repeats the headers the preflight asks for, so a client that adds one needs no change
        // here; the fixed list serves a preflight that names none.
        res.set_header("Access-Control-Allow-Headers",
                       asked.empty() ? std::string("app, lang, version, authorization, devicetoken, content-type") : asked);
        res.set_header("Access-Control-Max-Age", "600");
    }
}

// Closes the TCP connection under a TLS handshake with a reset: SO_LINGER 0,
// and the socket's descriptor replaced by /dev/null (which closes the socket)
// so the server's later writes and its own close touch nothing.
int reset_on_client_hello(SSL* ssl, int* alert, void* arg) {
    auto* state = static_cast<FakeAccountService::State*>(arg);
    {
        std::lock_guard lock(state->mutex);
        // Counted before the reset is decided, so reset connections are included.
        ++state->connections;
        if (state->resets_left <= 0) return SSL_CLIENT_HELLO_SUCCESS;
        --state->resets_left;
    }
    int fd = SSL_get_fd(ssl);
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    // dup2 swaps the descriptor in one step, so its number is never free for a new connection to
    // take while the server still uses it.
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
}

// Sends the body either in chunks or with an announced length, and can stop early in both. The
// providers run after this function has returned, so they share ownership of the body instead of
// referring to it.
void write_scripted(const std::shared_ptr<FakeAccountService::State>& owner, const FakeScript& script, std::string body, httplib::Response& res) {
    // A 100-byte body with close_after 40 stops at 40; without close_after, or with one past the
    // end, the limit is 100.
    std::size_t sent_limit = std::min(body.size(), script.close_after.value_or(body.size()));
    if (script.chunk_size > 0) {
        auto shared_body = std::make_shared<std::string>(std::move(body));
        auto interval = script.chunk_interval;
        std::size_t chunk = script.chunk_size;
        res.set_chunked_content_provider(
            script.content_type, [owner, shared_body, interval, chunk, sent_limit](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= sent_limit) {
                    // Returning false drops the connection without the closing chunk, so the
                    // client sees a broken body; sink.done() is what ends a complete one.
                    if (sent_limit < shared_body->size()) return false;  // close mid-body
                    sink.done();
                    return true;
                }
                // The first chunk goes out at once and the interval falls between chunks. A stop
                // during the pause ends the reply.
                if (offset > 0 && interval.count() > 0) {
                    std::unique_lock lock(owner->mutex);
                    if (!owner->pause(lock, interval)) return false;
                }
                // A 10-byte body with chunk size 4 goes out as 4, 4 and 2 bytes.
                std::size_t n = std::min(chunk, sent_limit - offset);
                return sink.write(shared_body->data() + offset, n);
            });
        return;
    }
    // The length can be overstated but not understated: 10 bytes announced as 100 are sent and
    // then the connection closes, while an announced 5 is raised to 10.
    std::size_t announced = std::max(script.announced_length.value_or(0), body.size());
    if (announced == 0) {
        res.set_content("", script.content_type);
        return;
    }
    auto shared_body = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(announced, script.content_type,
                             [shared_body, sent_limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= sent_limit) return false;  // fewer bytes than announced: close
                                 // close_after applies here too: the full length is announced, but
                                 // sending stops at sent_limit.
                                 std::size_t n = std::min<std::size_t>(64 * 1024, sent_limit - offset);
                                 return sink.write(shared_body->data() + offset, n);
                             });
}

}  // namespace

// Names are stored in lower case and compared exactly, so "Authorization" finds nothing while
// "authorization" does.
std::optional<std::string> FakeRequest::header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeRequest::query_value(const std::string& name) const { return first_value(query, name); }
std::optional<std::string> FakeRequest::form_value(const std::string& name) const { return first_value(form, name); }

FakeAccountService::FakeAccountService(FakeAccountServiceOptions options)
    : certificates_(options.certificates ? *options.certificates : make_test_certificates()),
      state_(std::make_shared<State>()) {
    // Taken before the options are moved into the state.
    const std::uint16_t port = options.port;
    state_->options = std::move(options);
    // The handlers capture this shared pointer and not `this`, so they depend on the state alone.
    std::shared_ptr<State> state = state_;
    server_ = std::make_unique<LocalHttpServer>(
        [state](httplib::Server& server) {
            // A delayed or held request keeps its thread while it waits, so the pool has to be
            // larger than the number of requests a test holds at once.
            server.new_task_queue = [] { return new httplib::ThreadPool(48); };
            // Idle kept-alive connections end soon, so stopping never waits long for them.
            server.set_keep_alive_timeout(1);
            if (auto* tls = dynamic_cast<httplib::SSLServer*>(&server)) {
                // The callback gets a plain pointer, which stays valid because the handlers
                // registered below share ownership of the state.
                SSL_CTX_set_client_hello_cb(tls->ssl_context(), reset_on_client_hello, state.get());
            }
            auto handle = [state](const httplib::Request& req, httplib::Response& res) {
                FakeRequest request;
                request.method = req.method;
                request.path = req.path;
                if (auto q = req.target.find('?'); q != std::string::npos)
                    request.query = url::parse_form_urlencoded(std::string_view(req.target).substr(q + 1));
                for (const auto& [name, value] : req.headers) request.headers.emplace(text::ascii_lower(name), value);
                request.body = req.body;
                // A prefix test, so a charset after the type is accepted.
                if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
                    request.form = url::parse_form_urlencoded(req.body);

                std::function<void(const FakeRequest&)> sink;
                std::optional<FakeScript> script;
                {
                    std::lock_guard lock(state->mutex);
                    // Logged before any delay or hold, so a test can find a request in requests()
                    // while it is still waiting for its answer.
                    state->log.push_back(request);
                    // Copied out so that it runs without the lock; a sink may then call the
                    // service's own methods, which take the same mutex.
                    sink = state->sink;
                    auto queue = state->scripts.find(request.path);
                    if (queue != state->scripts.end() && !queue->second.empty()) {
                        FakeScript& first = queue->second.front();
                        script = first;
                        // The script is copied first because pop_front destroys it. One with times
                        // 2 serves two requests and is then removed; one with times 0 is never
                        // removed and hides those queued behind it.
                        if (first.times > 0 && --first.times == 0) queue->second.pop_front();
                    }
                }
                if (sink) sink(request);
                set_cors_headers(state->options, req, res);
                // A preflight is answered here, before delays and holds. With no origin
                // configured, OPTIONS goes on like other methods, and serve_path gives 405 for a
                // path in its method table.
                if (req.method == "OPTIONS" && !state->options.cors_origin.empty()) {
                    res.status = 204;
                    return;
                }
                FakeScript plain;
                const FakeScript& how = script ? *script : plain;
                {
                    std::unique_lock lock(state->mutex);
                    // Both waits let go of the mutex, so other requests go on meanwhile. If the
                    // service stops, the handler returns without building an answer.
                    if (how.delay.count() > 0 && !state->pause(lock, how.delay)) return;
                    if (how.hold) {
                        ++state->held;
                        // Wakes wait_held, which shares this condition variable.
                        state->changed.notify_all();
                        state->changed.wait(lock, [&] { return state->released || state->stopping; });
                        --state->held;
                        if (state->stopping) return;
                    }
                }
                FakeAnswer answer;
                // body_size wins over body, and either one keeps serve_path from running, so a
                // scripted login reply issues no session. A script with neither still lets the
                // service act and can only change how its answer is sent.
                if (how.body_size) {
                    answer.body.assign(*how.body_size, 'x');
                } else if (how.body) {
                    answer.body = *how.body;
                } else {
                    std::lock_guard lock(state->mutex);
                    answer = serve_path(*state, request);
                }
                // A scripted status replaces the service's own but doesn't undo what serve_path
                // did.
                res.status = how.status.value_or(answer.status);
                for (const auto& [name, value] : how.headers) res.set_header(name, value);
                FakeScript written = how;
                // The service's own answer keeps its type, HTML for pages and JSON otherwise; the
                // script's type applies to scripted bodies.
                if (!how.body && !how.body_size) written.content_type = answer.content_type;
                write_scripted(state, written, std::move(answer.body), res);
            };
            // The same handler takes all paths and methods, which leaves the 404 and 405 answers
            // to serve_path.
            server.Get(".*", handle);
            server.Post(".*", handle);
            server.Put(".*", handle);
            server.Patch(".*", handle);
            server.Delete(".*", handle);
            server.Options(".*", handle);
        },
        write_server_tls_files(certificates_, dir_), port);
    std::lock_guard lock(state_->mutex);
    // Filled in only now because the port is asked of the running server. serve_path builds its
    // links from it under the same mutex.
    state_->base_url = "https://127.0.0.1:" + std::to_string(server_->port());
}

FakeAccountService::~FakeAccountService() {
    {
        std::lock_guard lock(state_->mutex);
        // Must come before server_.reset(): a handler in a hold waits without a time limit and
        // would otherwise keep its thread while the server shuts down.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    server_.reset();
}

std::string FakeAccountService::base_url() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
std::string FakeAccountService::url(std::string_view path) const { return server_->url(path); }
std::uint16_t FakeAccountService::port() const { return server_->port(); }

// Sets the address and then the CA that signed the server's certificate; if either is refused, the
// error is thrown so the test ends here.
void FakeAccountService::use_as_service_endpoint() const {
    auto endpoint = set_service_endpoint_for_tests(base_url());
    if (!endpoint) throw std::runtime_error("fake account service: " + endpoint.error());
    auto root = set_service_root_for_tests(certificates_.ca_pem);
    if (!root) throw std::runtime_error("fake account service: " + root.error());
}

void FakeAccountService::script(const std::string& path, FakeScript script) {
    std::lock_guard lock(state_->mutex);
    // Scripts for one path are used in the order they were added. The path is matched exactly and
    // without the query.
    state_->scripts[path].push_back(std::move(script));
}

void FakeAccountService::clear_scripts() {
    std::lock_guard lock(state_->mutex);
    // A request that has already taken its copy of a script still follows it.
    state_->scripts.clear();
}

void FakeAccountService::reset_next_connections(int count) {
    std::lock_guard lock(state_->mutex);
    // Replaces the number left and doesn't add to it, so 0 calls off resets still to come.
    state_->resets_left = count;
}

void FakeAccountService::release_held() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

void FakeAccountService::hold_again() {
    std::lock_guard lock(state_->mutex);
    state_->released = false;
}

bool FakeAccountService::wait_held(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // True as soon as at least `count` requests wait together; false when the timeout passes
    // first.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

void FakeAccountService::set_unauthorized(FakeUnauthorized how) {
    std::lock_guard lock(state_->mutex);
    state_->options.unauthorized = how;
}

// Signs in without a request. Kind "account" with a known username gives access to that account's
// data; other kinds are treated as a device. The result is a copy, so it outlives the lock.
FakeSession FakeAccountService::issue_session(const std::string& kind, const std::string& key) {
    std::lock_guard lock(state_->mutex);
    return add_session(*state_, kind, key);
}

void FakeAccountService::revoke_sessions() {
    std::lock_guard lock(state_->mutex);
    // The client's old tokens are refused from its next signed-in request on; accounts and orders
    // stay.
    state_->sessions.clear();
}

std::vector<FakeSession> FakeAccountService::sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
}

void FakeAccountService::set_client_info_device_token(std::optional<std::string> device_token) {
    std::lock_guard lock(state_->mutex);
    // Takes effect at the next checkClientInfo; sessions that were told the earlier value keep it.
    state_->client_info_device_token = std::move(device_token);
}

std::optional<std::string> FakeAccountService::email_code(const std::string& email) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->email_codes.find(email);
    if (found == state_->email_codes.end()) return std::nullopt;
    return found->second;
}

std::vector<FakeRequest> FakeAccountService::requests() const {
    std::lock_guard lock(state_->mutex);
    // A copy of the log as it stands, in order of arrival; later requests don't appear in it.
    return state_->log;
}

std::vector<FakeRequest> FakeAccountService::requests_to(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeRequest> out;
    for (const auto& request : state_->log) {
        if (request.path == path) out.push_back(request);
    }
    return out;
}

int FakeAccountService::connections() const {
    std::lock_guard lock(state_->mutex);
    // Counts TLS client hellos, not requests: three requests over one kept-alive connection count
    // once.
    return state_->connections;
}

void FakeAccountService::on_request(std::function<void(const FakeRequest&)> sink) {
    std::lock_guard lock(state_->mutex);
    // Replaces the earlier sink. It runs on a server thread, and a request that has already copied
    // the old one may still call it after this returns.
    state_->sink = std::move(sink);
}

}  // namespace pyrrox::testing
