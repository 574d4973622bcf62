// The fake account service: its sessions and unauthorized answers, each kind
// of script as the client's own HTTP client meets it, connection resets, and
// the program form that other processes talk to.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"
#include "foundation/md5.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"

namespace pyrrox::testing {
namespace {

using namespace std::chrono_literals;

// Builds a client that trusts `ca_pem` as an extra root, since the service's certificate comes
// from a throw-away CA. Redirects stay off, so a 3xx answer would reach the test as it is. A
// failed creation is thrown because gtest's ASSERT macros cannot be used in a function that
// returns a value; gtest then reports the exception as the test's failure.
std::shared_ptr<http::Client> fake_service_client(const std::string& ca_pem) {
    http::ClientOptions options;
    options.extra_root_pem = ca_pem;
    options.connect_timeout = 5s;
    options.total_timeout = 20s;
    options.follow_redirects = false;
    auto client = http::Client::create(options);
    if (!client) throw std::runtime_error(client.error());
    return *client;
}

// One exchange flattened for comparison. Without a response `status` stays 0; when reading the
// body fails, the status and the CORS header are kept and `body` is empty.
struct FakeReply {
    long status = 0;
    std::optional<std::string> allow_origin;
    std::string body;
    std::string failure;  // a send or body read failure
};

// Sends the request and reads the whole body. The prefix of `failure` names the stage that broke,
// "send: " before a response existed and "read: " after it, and the tests compare that prefix. The
// 16 MiB limit lies well above the largest body used here (3 MiB), so a "read: " failure means a
// body cut short, not one too big.
FakeReply fake_exchange(http::Client& client, const http::Request& request) {
    auto response = client.send(request);
    if (!response) return {0, std::nullopt, {}, "send: " + response.failure().message};
    long status = response->status();
    // Copied out now, because the next step moves the response into the body reader.
    auto allow_origin = response->header("access-control-allow-origin");
    auto body = http::read_response_body_limited(std::move(*response), 16 * 1024 * 1024);
    if (!body) return {status, allow_origin, {}, "read: " + body.failure().message()};
    return {status, allow_origin, *body, {}};
}

// The parser throws on text that is not JSON, the empty body of a failed exchange included, so a
// test that wants a readable message checks `failure` first.
nlohmann::json envelope_of(const FakeReply& reply) { return nlohmann::json::parse(reply.body); }

// `form` goes out as given: the caller must have percent-encoded it already.
http::Request fake_form_post(const std::string& url, const std::string& form) {
    return {"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, form};
}

// Follows one session from sign-in through a signed-in request to its revocation, then repeats the
// refusal in its second form.
TEST(FakeAccountService, SignInIssuesCredentialsThatSignedInPathsRequire) {
    FakeAccountService service({.accounts = {{"alice", "alice@example.com", "secret"}},
                                .nodes = {{"Tokyo", "vless://id@127.0.0.1:1000?security=none#Tokyo"}}});
    auto client = fake_service_client(service.ca_pem());

    auto login = fake_exchange(*client, fake_form_post(service.url("/miniapi/passport/auth/login"),
                                                        "username=alice&email=&password=secret"));
    ASSERT_EQ(login.failure, "");
    // `auto` copies the value out of the temporary envelope; a reference would dangle after this
    // statement.
    auto data = envelope_of(login)["data"];
    ASSERT_EQ(envelope_of(login)["code"], 200);
    std::string token = data["token"], auth = data["auth_data"];

    // A signed-in request carries both halves of the session: the token in the query and
    // `auth_data` in the Authorization header.
    auto nodes = fake_exchange(*client, {"GET", service.url("/miniapi/client/appSubscribe?token=" + token),
                                         {{"Authorization", auth}, {"lang", "de-DE"}}, ""});
    ASSERT_EQ(nodes.status, 200);
    EXPECT_EQ(envelope_of(nodes)["data"][0]["url"], "vless://id@127.0.0.1:1000?security=none#Tokyo");

    auto wrong = fake_exchange(*client, fake_form_post(service.url("/miniapi/passport/auth/login"),
                                                        "username=alice&password=guess"));
    EXPECT_EQ(envelope_of(wrong)["code"], 400);

    // The log holds what arrived: the form of the POST, the query and headers of the GET.
    auto logged = service.requests_to("/miniapi/client/appSubscribe");
    // Fatal when it does not hold, since the next lines index the first entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].query_value("token"), token);
    EXPECT_EQ(logged[0].header("lang"), "de-DE");
    // Two logins are logged by now; entry 0 is the accepted one, as the log keeps the order of
    // arrival.
    EXPECT_EQ(service.requests_to("/miniapi/passport/auth/login")[0].form_value("password"), "secret");

    // The token of one session with the authorization of none is unknown.
    auto mixed = fake_exchange(*client, {"GET", service.url("/miniapi/user/info?token=" + token),
                                         {{"Authorization", "Bearer other"}}, ""});
    EXPECT_EQ(mixed.status, 401);
    // The pair of credentials stays the same from here on, so the 401 comes from the revocation
    // alone.
    service.revoke_sessions();
    auto revoked = fake_exchange(*client, {"GET", service.url("/miniapi/user/info?token=" + token),
                                           {{"Authorization", auth}}, ""});
    EXPECT_EQ(revoked.status, 401);
    EXPECT_EQ(envelope_of(revoked)["code"], 401);
    // The same refusal now moves into the envelope: the HTTP status becomes 200 and just the code
    // says 401.
    service.set_unauthorized(FakeUnauthorized::envelope_code);
    auto as_code = fake_exchange(*client, {"GET", service.url("/miniapi/user/info?token=" + token),
                                           {{"Authorization", auth}}, ""});
    EXPECT_EQ(as_code.status, 200);
    EXPECT_EQ(envelope_of(as_code)["code"], 401);
}

TEST(FakeAccountService, DeviceLoginChecksItsSignatureAndClientInfoAnswersTheDeviceToken) {
    FakeAccountService service({.device_signing_constant = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"});
    auto client = fake_service_client(service.ca_pem());
    auto refused = fake_exchange(*client, fake_form_post(service.url("/miniapi/passport/auth/deviceLogin"),
                                                          "devicetoken=dev-1&devicerandom=ae1&devicesign=00"));
    EXPECT_EQ(envelope_of(refused)["code"], 400);
    EXPECT_TRUE(service.sessions().empty());
    // Spells the digest in lower-case hex, high half of the byte first: 0xae gives 10 and 14, so
    // "ae".
    std::string sign;
    // The signed text is the token "dev-1", the random "ae1" and the constant, joined in this
    // order with nothing between them.
    for (auto byte : md5_digest("dev-1ae1ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef")) {
        sign += "0123456789abcdef"[byte >> 4];
        sign += "0123456789abcdef"[byte & 15];
    }
    auto accepted = fake_exchange(*client, fake_form_post(service.url("/miniapi/passport/auth/deviceLogin"),
                                                           "devicetoken=dev-1&devicerandom=ae1&devicesign=" + sign));
    ASSERT_EQ(envelope_of(accepted)["code"], 200) << accepted.body;
    ASSERT_EQ(service.sessions().size(), 1u);
    FakeSession session = service.sessions()[0];
    EXPECT_EQ(envelope_of(accepted)["data"]["token"], session.token);
    EXPECT_EQ(session.kind, "device");
    // Here the token travels in the form body, unlike the GET requests above, which put it in the
    // query.
    auto info = fake_exchange(*client, {"POST", service.url("/miniapi/passport/comm/checkClientInfo"),
                                        {{"Content-Type", "application/x-www-form-urlencoded"},
                                         {"Authorization", session.auth_data}},
                                        "deviceId=dev-1&token=" + session.token});
    ASSERT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(envelope_of(info)["data"]["deviceToken"], "fake-device-token");
    service.set_client_info_device_token(std::nullopt);
    info = fake_exchange(*client, {"POST", service.url("/miniapi/passport/comm/checkClientInfo"),
                                   {{"Content-Type", "application/x-www-form-urlencoded"},
                                    {"Authorization", session.auth_data}},
                                   "token=" + session.token});
    EXPECT_TRUE(envelope_of(info)["data"]["deviceToken"].is_null());
}

// Queues one script per row on a single path and sends one request per row, then checks that the
// path's own answer returns.
TEST(FakeAccountService, ScriptsAnswerInTurnThenThePathAnswersAgain) {
    FakeAccountService service;
    auto client = fake_service_client(service.ca_pem());
    const std::string path = "/miniapi/user/notice/details";
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so a text conversion on the way would show up
    // in the comparison.
    std::string raw("\xff\xfe{\x01", 4);
    struct ScriptRow {
        const char* what;
        FakeScript script;
        long status;
        std::string body;     // "" with a failure
        std::string failure;  // the start of the failure text
    };
    // The rows keep `times` at 1, so each script serves one request. The cut bodies: 7 bytes sent
    // under a length of 3 MiB, 5000 bytes of 100000, and 2000 of 4000 in pieces of 500, which is
    // after the fourth piece. The chunked row uses a binary content type so that the bytes are not
    // gzipped and the count holds.
    std::vector<ScriptRow> rows = {
        {"status", {.status = 503, .body = "busy"}, 503, "busy", ""},
        {"raw bytes", {.body = raw, .content_type = "application/octet-stream"}, 200, raw, ""},
        {"N bytes", {.body_size = 3 * 1024 * 1024}, 200, std::string(3 * 1024 * 1024, 'x'), ""},
        {"announced more than sent", {.body = "{\"code\"", .announced_length = 3 * 1024 * 1024}, 200, "", "read: "},
        {"closed mid-body", {.body_size = 100000, .close_after = 5000}, 200, "", "read: "},
        {"chunked, closed mid-body",
         {.body_size = 4000, .content_type = "application/octet-stream", .close_after = 2000, .chunk_size = 500},
         200, "", "read: "},
    };
    // All scripts are queued before the first request, so the second loop must walk the rows in
    // the same order to meet the matching answers.
    for (auto& row : rows) service.script(path, row.script);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto reply = fake_exchange(*client, {"GET", service.url(path), {}, ""});
        if (row.failure.empty()) {
            EXPECT_EQ(reply.failure, "");
            EXPECT_EQ(reply.status, row.status);
            EXPECT_EQ(reply.body, row.body);
        } else {
            // `rfind(text, 0)` looks at position 0 alone, which makes it a prefix test; the rest
            // of the message is left open.
            EXPECT_EQ(reply.failure.rfind(row.failure, 0), 0u) << reply.failure;
        }
    }
    auto normal = fake_exchange(*client, {"GET", service.url(path), {}, ""});
    EXPECT_EQ(envelope_of(normal)["code"], 200);

    // A script with times 0 answers every request, also of a path the service lacks.
    service.script("/page.html", {.body = "<p>x</p>", .content_type = "text/html", .times = 0});
    // Two requests, because a script used up by its first answer would pass a single one.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(fake_exchange(*client, {"GET", service.url("/page.html"), {}, ""}).body, "<p>x</p>");
    EXPECT_EQ(fake_exchange(*client, {"GET", service.url("/elsewhere"), {}, ""}).status, 404);
}

TEST(FakeAccountService, DelaysSlowChunksAndHeldAnswers) {
    FakeAccountService service;
    auto client = fake_service_client(service.ca_pem());
    // Ten bytes in pieces of two make five pieces with four pauses between them: 4 x 60 ms = 240
    // ms, the lower bound used below.
    service.script("/slow", {.body = "abcdefghij", .content_type = "application/octet-stream", .chunk_size = 2,
                             .chunk_interval = 60ms});
    service.script("/late", {.body = "late", .delay = 200ms});
    // Just the lower bound is checked; an upper one would depend on the load of the machine.
    for (const auto& [path, body, at_least] : {std::tuple{"/slow", "abcdefghij", 240ms}, {"/late", "late", 200ms}}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fake_exchange(*client, {"GET", service.url(path), {}, ""}).body, body);
        EXPECT_GE(std::chrono::steady_clock::now() - start, at_least) << path;
    }

    service.script("/held", {.body = "released", .hold = true});
    // The exchange blocks until the answer is released, so it needs a thread of its own. If the
    // next assertion leaves the test early, the future's destructor still waits for that thread
    // before `client` and `service`, declared earlier, are destroyed.
    auto reply = std::async(std::launch::async, [&] { return fake_exchange(*client, {"GET", service.url("/held"), {}, ""}); });
    ASSERT_TRUE(service.wait_held(1, 10s));
    EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout);
    service.release_held();
    EXPECT_EQ(reply.get().body, "released");
}

TEST(FakeAccountService, ResetsTheFirstConnections) {
    FakeAccountService service;
    auto client = fake_service_client(service.ca_pem());
    service.reset_next_connections(2);
    for (int i = 0; i < 2; ++i) {
        auto reply = fake_exchange(*client, {"GET", service.url("/miniapi/user/notice/details"), {}, ""});
        // The reset comes before the TLS handshake, so there is no response and the failure
        // belongs to the send stage.
        EXPECT_EQ(reply.failure.rfind("send: ", 0), 0u) << reply.failure;
    }
    EXPECT_EQ(fake_exchange(*client, {"GET", service.url("/miniapi/user/notice/details"), {}, ""}).status, 200);
    // Two resets and one good connection. The count also shows that the client did not retry a
    // reset connection by itself.
    EXPECT_EQ(service.connections(), 3);
    EXPECT_EQ(service.requests().size(), 1u);  // a reset connection carries no request
}

TEST(FakeAccountService, RunsAsAProcessThatEndsWithItsParent) {
    TempDir dir;
    std::string ca = (dir.path() / "ca.pem").string();
    std::string out = (dir.path() / "out.txt").string();
    std::string log = (dir.path() / "requests.jsonl").string();
    // The shell is the service's parent; killing it must end the service.
    BackgroundProcess shell("/bin/sh",
                            {"-c", "\"$0\" --ca-file \"$1\" --request-log \"$2\" --cors-origin http://127.0.0.1:1420 & wait",
                             helper_executable("fake_account_service"), ca, log},
                            {}, dir.path().string(), out, "");
    std::string base_url;
    // Polls for up to 20 s until the output holds a full line; waiting for the newline keeps a
    // half-written address from being used.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         base_url.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        std::string printed = read_file(out);
        if (auto end = printed.find('\n'); end != std::string::npos) base_url = printed.substr(0, end);
    }
    // Also catches the timeout, where `base_url` is still empty.
    ASSERT_EQ(base_url.rfind("https://127.0.0.1:", 0), 0u) << base_url;
    auto port = static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));

    // The CA file is read after the address line appeared, so the program must have written it by
    // then.
    auto client = fake_service_client(read_file(ca));
    auto reply = fake_exchange(*client, {"GET", base_url + "/miniapi/user/notice/details", {{"Origin", "http://127.0.0.1:1420"}}, ""});
    ASSERT_EQ(reply.failure, "");
    EXPECT_EQ(envelope_of(reply)["code"], 200);
    EXPECT_EQ(reply.allow_origin, "http://127.0.0.1:1420");
    // Parses the whole log as one JSON value, which works because a single request was made; a
    // second line would make the parser throw.
    auto logged = nlohmann::json::parse(read_file(log));
    EXPECT_EQ(logged["path"], "/miniapi/user/notice/details");
    EXPECT_EQ(logged["headers"]["origin"], "http://127.0.0.1:1420");

    // SIGKILL cannot be caught, so the shell has no chance to stop its child: the service has to
    // notice the loss of its parent itself.
    shell.signal(SIGKILL);
    shell.wait();
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        ended = !port_accepts(port);
    }
    EXPECT_TRUE(ended) << "the service still listens after its parent ended";
}

}  // namespace
}  // namespace pyrrox::testing
