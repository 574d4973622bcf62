// The rule-source server against real loopback connections: libcurl as the
// kernel's fetcher, raw sockets for the clients that misbehave.
#include "services/program_routing/source/server.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/fatal_signals.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/source/journal_fixture.h"
#include "services/program_routing/source/slot.h"

namespace pyrrox::program_rule_source {
namespace {

using namespace std::chrono_literals;
using program_routing::Journal;
using program_routing::Predicate;
using test::kBearer;
using test::kToken;
using test::PublishedFolder;
using Steady = std::chrono::steady_clock;

// Drives a listener on a real loopback port and judges it from three sides: the answer on the
// wire, the journal on disk and the queue of observations. Well-formed requests go through
// fetch(), while partial, slow or broken ones are written byte by byte through connect_raw() and
// send_text(). RunningServer ties a published folder to a listener for one test; the slot tests
// hand their listeners to the process-wide slot instead and clear it at the end. The observation
// queue is shared by the tests in the process, so a test drains it before the step it wants to
// observe.
struct Answer {
    long status = 0;
    std::optional<std::string> etag;
    std::optional<std::string> content_length;
    std::string body;
};

// One GET as the kernel sends it.
Answer fetch(std::uint16_t port, const std::string& path, std::optional<std::string> bearer = kBearer,
             std::optional<std::string> if_none_match = std::nullopt) {
    http::ClientOptions options;
    options.connect_timeout = 2000ms;
    options.total_timeout = 8000ms;
    auto client = http::Client::create(options);
    if (!client) throw std::runtime_error(client.error());
    http::Request request{"GET", "http://127.0.0.1:" + std::to_string(port) + path, {}, {}};
    if (bearer) request.headers.emplace_back("Authorization", *bearer);
    if (if_none_match) request.headers.emplace_back("If-None-Match", *if_none_match);
    auto response = (*client)->send(request);
    // Only a transport failure throws; a 401, 404 or 503 is an ordinary Answer that the test
    // compares.
    if (!response) throw std::runtime_error(response.failure().message);
    Answer answer{response->status(), response->header("ETag"), response->header("Content-Length"), {}};
    for (;;) {
        auto chunk = response->next_chunk();
        if (!chunk) throw std::runtime_error(chunk.failure().message);
        // The first chunk that is not data ends the body.
        if (chunk->kind != http::Chunk::Kind::Data) break;
        answer.body += chunk->data;
    }
    return answer;
}

platform::TcpStream connect_raw(std::uint16_t port) {
    auto stream = platform::TcpStream::connect({"127.0.0.1", port, false}, 2000ms);
    if (!stream) throw std::runtime_error(stream.error());
    return std::move(stream).value();
}

void send_text(platform::TcpStream& stream, std::string_view text) {
    // One send may take just part of the text, so the rest is offered again until nothing is left.
    while (!text.empty()) {
        auto sent = stream.send_some(std::as_bytes(std::span<const char>(text.data(), text.size())));
        if (!sent || *sent == 0) throw std::runtime_error("send failed");
        text.remove_prefix(*sent);
    }
}

// Everything the server sends until it closes (or resets) the connection.
std::string read_until_closed(platform::TcpStream& stream) {
    std::string received;
    if (!stream.set_receive_timeout(5000)) throw std::runtime_error("receive time-out not set");
    std::byte buffer[4096];
    for (;;) {
        auto n = stream.receive_some(buffer);
        // An error ends the reading like an orderly close does, and what arrived before it is
        // still returned. A test that expects no answer therefore compares with the empty string.
        if (!n || *n == 0) return received;
        received.append(reinterpret_cast<const char*>(buffer), *n);
    }
}

// The observations recorded since the last call, as (phase, code); the
// process's queue is opened once for all the tests here.
std::vector<std::pair<std::string, std::string>> recorded_observations() {
    // Opened on the first call and kept for the life of the process. Reading removes the entries,
    // so a call whose result is discarded serves to forget what earlier steps recorded.
    static auto receiver = program_routing::open_routing_observation_queue();
    if (!receiver) throw std::runtime_error("the observation queue was opened elsewhere");
    std::vector<std::pair<std::string, std::string>> recorded;
    while (auto observation = receiver->try_receive()) recorded.emplace_back(observation->phase, observation->code);
    return recorded;
}

using Observed = std::vector<std::pair<std::string, std::string>>;

struct RunningServer {
    PublishedFolder folder;
    RuleSourceListener listener;

    RunningServer() {
        // Port 0 lets the system pick a free port, so tests do not collide; port() tells which one
        // it was.
        auto socket = bind_rule_source_socket(0);
        if (!socket) throw std::runtime_error(socket.error());
        auto spawned = spawn_rule_source_listener(std::move(*socket), folder.dir, kToken, kBearer);
        if (!spawned) throw std::runtime_error(spawned.error());
        listener = std::move(*spawned);
    }
    // The destructor body runs before the members are destroyed, so the listener has stopped by
    // the time its folder goes away. It also runs after a test that has already stopped the
    // listener itself.
    ~RunningServer() { stop_rule_source_listener(listener); }

    std::uint16_t port() const { return listener.port(); }
    std::string path(std::string_view tag) const { return "/" + std::string(kToken) + "/" + std::string(tag); }
};

TEST(RuleSourceServer, ServesTheRuleSetWithItsTagThenAnswersTheTag304) {
    RunningServer s;
    const std::string etag = s.folder.journal().proxy.etag;
    (void)recorded_observations();

    Answer first = fetch(s.port(), s.path("P.json"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.etag, etag);
    EXPECT_EQ(first.body, program_routing::encode_rule_source(Predicate::network("tcp")));
    EXPECT_EQ(first.content_length, std::to_string(first.body.size()));
    Journal journal = s.folder.journal();
    // Sending the body marks the slot as offered and no more. The acknowledgement needs a later
    // request that brings the tag back, and the other slot stays untouched.
    EXPECT_TRUE(journal.proxy.offered);
    EXPECT_FALSE(journal.proxy.acknowledged);
    EXPECT_EQ(journal.revision, 2u);
    EXPECT_FALSE(journal.blocked.offered);
    EXPECT_EQ(recorded_observations(), (Observed{{"source-proxy", "body-offered"}}));
    EXPECT_EQ(fetch(s.port(), s.path("P.json")).status, 200);
    EXPECT_EQ(s.folder.journal().revision, 2u) << "a repeated offer writes nothing";

    // The tag in If-None-Match shows that the client holds this body. The first such request moves
    // the revision from 2 to 3, and the repeat below leaves it at 3.
    Answer again = fetch(s.port(), s.path("P.json"), kBearer, etag);
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.etag, etag);
    EXPECT_EQ(again.content_length, "0");
    EXPECT_EQ(again.body, "");
    journal = s.folder.journal();
    EXPECT_TRUE(journal.proxy.acknowledged);
    EXPECT_EQ(journal.revision, 3u);
    EXPECT_EQ(fetch(s.port(), s.path("P.json"), kBearer, etag).status, 304);
    EXPECT_EQ(s.folder.journal().revision, 3u);
    EXPECT_EQ(recorded_observations(), (Observed{{"source-proxy", "conditional-ack"}}))
        << "only the first offer and the first acknowledgement are observed";
}

TEST(RuleSourceServer, RefusesWhatIsNotAnAuthorisedRuleSetRequest) {
    RunningServer s;
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> bearer;
        long status;
    };
    // Same length as the real bearer, with the final 0 turned into 1, so a comparison that stopped
    // early or looked at the length alone would let it through.
    const std::string wrong_bearer = std::string(kBearer).substr(0, std::string(kBearer).size() - 1) + "1";
    // The wrong bearer on "/nothing" gets 401 and not 404, so the bearer is judged before the path
    // and an unauthorised client does not learn which paths exist. The 404 rows all carry the
    // right bearer.
    const Case cases[] = {
        {"no Authorization", s.path("B.json"), std::nullopt, 401},
        {"a bearer differing in its last byte", s.path("B.json"), wrong_bearer, 401},
        {"the bearer in other letter case", s.path("B.json"), "bearer" + std::string(kBearer).substr(6), 401},
        {"a wrong bearer for a path that does not exist", "/nothing", wrong_bearer, 401},
        {"another path", "/" + std::string(kToken) + "/X.json", kBearer, 404},
        {"a query after the path", s.path("B.json") + "?v=1", kBearer, 404},
        {"another token", "/0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6/B.json", kBearer, 404},
    };
    const std::string before = s.folder.file_bytes();
    (void)recorded_observations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = fetch(s.port(), c.path, c.bearer);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(answer.etag);
        EXPECT_EQ(answer.body, "");
    }
    EXPECT_EQ(s.folder.file_bytes(), before) << "refused requests record nothing";
    EXPECT_EQ(recorded_observations(), Observed{});

    // A journal of a later kernel start: this listener's token is superseded.
    Journal later = s.folder.journal();
    // The request below still uses this listener's own token and bearer, so path and authorisation
    // both match. The 503 comes from the instance in the journal on disk, which no longer equals
    // the token, and that newer journal must stay as it is.
    later.instance = "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
    s.folder.publish(later);
    const std::string superseded = s.folder.file_bytes();
    EXPECT_EQ(fetch(s.port(), s.path("B.json")).status, 503);
    EXPECT_EQ(s.folder.file_bytes(), superseded);
}

TEST(RuleSourceServer, ReadsAHeadUpToItsLimitAndDropsOneThatIsNotText) {
    RunningServer s;
    auto head_of = [&](std::size_t size, char pad) {
        std::string head = "GET " + s.path("B.json") + " HTTP/1.1\r\nAuthorization: " + kBearer + "\r\nX-Pad: ";
        // Pads the head to exactly size bytes, the 4 being the closing blank line. For size 256
        // the text before the padding is 154 bytes long, which leaves 98 pad bytes. A size below
        // that text plus 4 would wrap around, as the subtraction is unsigned.
        head += std::string(size - head.size() - 4, pad) + "\r\n\r\n";
        return head;
    };
    struct Case {
        std::string head;
        std::string answer_start;  // empty: dropped without an answer
        Observed observed;
    };
    // The first two heads differ by one byte: the limit itself is still served and one more is
    // refused with 400, unobserved. The third is short enough but its padding is not UTF-8, so the
    // connection closes without an answer and the cut-off is recorded.
    const Case cases[] = {
        {head_of(kMaxRequestHeadBytes, 'a'), "HTTP/1.1 200 OK\r\n", {{"source-blocked", "body-offered"}}},
        {head_of(kMaxRequestHeadBytes + 1, 'a'), "HTTP/1.1 400 Bad Request\r\n", {}},
        {head_of(256, '\xff'), "", {{"rule-source", "request-limited"}}},
    };
    (void)recorded_observations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.size());
        auto stream = connect_raw(s.port());
        send_text(stream, c.head);
        const std::string answer = read_until_closed(stream);
        if (c.answer_start.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer.substr(0, 40);
        }
        // This also empties the queue, so the next case starts from nothing.
        EXPECT_EQ(recorded_observations(), c.observed);
    }
}

// A peer that sends part of a head and then shuts its side, or resets the
// connection, closed its request early: 400 where the answer can still be
// written, and nothing observed (a cut-off is only a late, broken or
// non-text request).
TEST(RuleSourceServer, ARequestClosedEarlyIsAnswered400) {
    RunningServer s;
    struct Case {
        const char* what;
        bool reset;  // else half-closed: the answer is still readable
    };
    for (const Case& c : {Case{"half-closed", false}, Case{"reset", true}}) {
        SCOPED_TRACE(c.what);
        (void)recorded_observations();
        auto client = connect_raw(s.port());
        send_text(client, "GET " + s.path("B.json") + " HTTP/1.1\r\nAuthor");
        // Waits until the server counts the request as active. Otherwise the close could come
        // before the connection was taken up, and the test would prove nothing about a request
        // under way.
        for (auto waited = 0ms; s.listener.active_requests() == 0 && waited < 2000ms; waited += 10ms) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(s.listener.active_requests(), 1u);
        if (c.reset) {
            client.reset();
        } else {
            // Closes the sending side alone, so the server sees the end of the request while the
            // client can still read the 400.
            ASSERT_TRUE(client.shutdown_send());
            const std::string answer = read_until_closed(client);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.substr(0, 40);
        }
        // After a reset there is no answer to wait for, so the active count falling to zero is the
        // sign that the server is done and the checks below may run.
        for (auto waited = 0ms; s.listener.active_requests() > 0 && waited < 3000ms; waited += 10ms) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(s.listener.active_requests(), 0u);
        EXPECT_EQ(recorded_observations(), Observed{});
        EXPECT_FALSE(s.folder.journal().blocked.offered);
    }
}

TEST(RuleSourceServer, AFifthConcurrentConnectionIsAnswered503AtOnce) {
    RunningServer s;
    std::vector<platform::TcpStream> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(connect_raw(s.port()));
        // An unfinished head keeps the request waiting for more, which holds its place.
        send_text(holders.back(), "GET ");
    }
    // Connections are accepted in the order they came, so the four holders
    // have their places before the fifth is judged.
    const auto started = Steady::now();
    Answer fifth = fetch(s.port(), s.path("B.json"));
    EXPECT_EQ(fifth.status, 503);
    EXPECT_LT(Steady::now() - started, 1000ms) << "answered at once, not after a holder's time-out";
    EXPECT_FALSE(s.folder.journal().blocked.offered);

    holders.clear();  // a closed connection frees its place with a 400
    // Places are freed a little after the clients close; a fetch sent at once could still meet a
    // full server and get 503.
    for (auto waited = 0ms; s.listener.active_requests() > 0 && waited < 2000ms; waited += 10ms) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(fetch(s.port(), s.path("B.json")).status, 200);
}

TEST(RuleSourceServer, AClientSendingOneByteASecondIsCutOffWhileAnotherIsServed) {
    RunningServer s;
    (void)recorded_observations();
    auto slow = connect_raw(s.port());
    const auto connected = Steady::now();
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "GET " + s.path("B.json") + " HTTP/1.1\r\n";
        // The line is 59 bytes long and would take about a minute at this pace, so the server's
        // cut-off comes well before its end.
        for (std::size_t i = 0; i < head.size() && !done; ++i) {
            if (!slow.send_some(std::as_bytes(std::span<const char>(head.data() + i, 1)))) return;
            // The one-second pause is split into 100 steps of 10 ms, so the thread notices done
            // quickly and the join does not wait out a full second.
            for (int t = 0; t < 100 && !done; ++t) std::this_thread::sleep_for(10ms);
        }
    });
    // The slow client occupies a place of its own and must not delay this one.
    EXPECT_EQ(fetch(s.port(), s.path("B.json")).status, 200);
    EXPECT_LT(Steady::now() - connected, 1000ms);

    const std::string answer = read_until_closed(slow);
    const auto cut = Steady::now() - connected;
    done = true;
    trickle.join();
    EXPECT_EQ(answer, "") << "a cut-off request gets no answer";
    // The time runs from the connection. Bytes keep arriving a second apart, so a limit that
    // started afresh with each byte would let the client go on past the upper bound; the lower
    // bound shows that a slow head is given some time first.
    EXPECT_GE(cut, 1400ms);
    EXPECT_LT(cut, 2500ms);
    EXPECT_EQ(recorded_observations(),
              (Observed{{"source-blocked", "body-offered"}, {"rule-source", "request-limited"}}));
}

TEST(RuleSourceServer, StoppingWaitsForTheRequestUnderWay) {
    RunningServer s;
    auto client = connect_raw(s.port());
    // The blank line is held back, so the request stays under way until the test completes it.
    send_text(client, "GET " + s.path("P.json") + " HTTP/1.1\r\n");
    for (auto waited = 0ms; s.listener.active_requests() == 0 && waited < 2000ms; waited += 10ms) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(s.listener.active_requests(), 1u);
    // Stopping blocks until the request is finished, so it needs a thread of its own while this
    // one plays the client.
    auto stopping = std::async(std::launch::async, [&] { stop_rule_source_listener(s.listener); });
    // A time-out is the wanted result here: after 200 ms the stop is still waiting.
    EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);
    send_text(client, "Authorization: " + std::string(kBearer) + "\r\n\r\n");
    EXPECT_TRUE(read_until_closed(client).starts_with("HTTP/1.1 200 OK\r\n"));
    // Returns once the stop has completed, so the checks below see the listener's final state.
    stopping.get();
    EXPECT_TRUE(s.listener.finished());
    EXPECT_TRUE(s.folder.journal().proxy.offered);
    EXPECT_FALSE(platform::TcpStream::connect({"127.0.0.1", s.port(), false}, 1000ms)) << "the socket is closed";
}

// What a kernel start leaves behind, used as the kernel uses it: the listener
// in the process's slot, both rule sets fetched and revalidated.
TEST(RuleSourceServer, TheKernelFetchesBothRuleSetsFromTheSlotsListenerAndAcknowledgesThem) {
    PublishedFolder folder;
    auto socket = bind_rule_source_socket(0);
    ASSERT_TRUE(socket) << socket.error();
    auto listener = spawn_rule_source_listener(std::move(*socket), folder.dir, kToken, kBearer);
    ASSERT_TRUE(listener) << listener.error();
    // Read before the listener is moved into the slot, after which this variable no longer owns
    // it.
    const std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(install_rule_source(kToken, std::move(*listener)));
    EXPECT_EQ(rule_source_serves(kToken).value(), true);

    const Journal published = folder.journal();
    // Pairs each path with the journal member it delivers, so the expected tag and predicate come
    // from the matching slot.
    for (auto [tag, slot] : {std::pair{"B.json", &Journal::blocked}, {"P.json", &Journal::proxy}}) {
        const std::string path = "/" + std::string(kToken) + "/" + tag;
        Answer body = fetch(port, path);
        EXPECT_EQ(body.status, 200);
        EXPECT_EQ(body.etag, (published.*slot).etag);
        EXPECT_EQ(body.body, program_routing::encode_rule_source((published.*slot).predicate));
        // Sending back the tag just received is what acknowledges the slot.
        EXPECT_EQ(fetch(port, path, kBearer, body.etag).status, 304);
    }
    const Journal delivered = folder.journal();
    for (const auto* slot : {&delivered.blocked, &delivered.proxy}) {
        EXPECT_TRUE(slot->offered);
        EXPECT_TRUE(slot->acknowledged);
    }
    // Two slots with one offer and one acknowledgement each make four journal writes.
    EXPECT_EQ(delivered.revision, published.revision + 4);

    ASSERT_TRUE(clear_rule_source());
    EXPECT_EQ(rule_source_serves(kToken).value(), false);
    EXPECT_FALSE(platform::TcpStream::connect({"127.0.0.1", port, false}, 1000ms)) << "the listener was stopped";
}

TEST(RuleSourceSlot, InstallingANewListenerStopsTheOneItHeld) {
    PublishedFolder folder;
    auto start = [&] {
        auto socket = bind_rule_source_socket(0);
        if (!socket) throw std::runtime_error(socket.error());
        return spawn_rule_source_listener(std::move(*socket), folder.dir, kToken, kBearer).value();
    };
    RuleSourceListener first = start();
    const std::uint16_t first_port = first.port();
    // The name given here is what the slot is asked for later. The listener itself runs with
    // kToken, so the two installs differ in name and port while serving the same folder.
    ASSERT_TRUE(install_rule_source("old-instance", std::move(first)));
    RuleSourceListener second = start();
    const std::uint16_t second_port = second.port();
    ASSERT_TRUE(install_rule_source(kToken, std::move(second)));

    EXPECT_EQ(rule_source_serves("old-instance").value(), false);
    EXPECT_EQ(rule_source_serves(kToken).value(), true);
    // Replacing a listener has to close its port, not merely forget it.
    EXPECT_FALSE(platform::TcpStream::connect({"127.0.0.1", first_port, false}, 1000ms));
    EXPECT_EQ(fetch(second_port, "/" + std::string(kToken) + "/B.json").status, 200);
    ASSERT_TRUE(clear_rule_source());
    ASSERT_TRUE(clear_rule_source()) << "an empty slot clears too";
}

// What the process holds for the request threads once they are gone: its
// threads, their alternate signal stacks, and the heap's bytes in use.
struct Held {
    std::size_t threads = 0;
    std::size_t signal_stacks = 0;
    std::size_t heap_bytes = 0;
};

Held held_now() {
    Held held;
    // Linux lists one directory here for each thread of the process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++held.threads;
    }
    held.signal_stacks = platform::alternate_signal_stacks_held();
    const struct mallinfo2 heap = ::mallinfo2();
    // Large blocks that malloc maps separately are counted in hblkhd and not in uordblks, so the
    // sum covers both kinds.
    held.heap_bytes = heap.uordblks + heap.hblkhd;
    return held;
}

// `count` authorised requests, as many at once as the listener serves, each
// answered 200 or 304; each round waits for the one before it to have freed
// every place.
void serve_requests(RunningServer& s, int count) {
    const std::string request = "GET " + s.path("P.json") + " HTTP/1.1\r\nAuthorization: " + kBearer + "\r\n\r\n";
    for (int served = 0; served < count;) {
        std::vector<platform::TcpStream> round;
        // The second condition shortens the last round: with 10 requests and 4 places the rounds
        // would hold 4, 4 and 2.
        for (std::uint32_t i = 0; i < kMaxActiveRequests && served + static_cast<int>(i) < count; ++i) {
            round.push_back(connect_raw(s.port()));
            send_text(round.back(), request);
        }
        for (auto& client : round) {
            const std::string answer = read_until_closed(client);
            ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n") ||
                        answer.starts_with("HTTP/1.1 304 Not Modified\r\n"))
                << "request " << served << ": " << answer.substr(0, 40);
            ++served;
        }
        // A client can see its connection close before the server has given the place back, so the
        // next round waits for zero and does not run into a 503.
        for (auto waited = 0ms; s.listener.active_requests() > 0 && waited < 3000ms; waited += 1ms) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(s.listener.active_requests(), 0u) << "after request " << served;
    }
}

// A kernel asks about twice a second for as long as it runs: a thousand
// requests leave the process holding what it held after a few.
TEST(RuleSourceServer, AThousandRequestsLeaveNothingBehind) {
    // Gives this thread its alternate stack before the first measurement, so it cannot appear as
    // growth in the second.
    platform::ensure_alternate_signal_stack();
    {
        RunningServer warm;  // first uses: the journal's and the sockets' one-time allocations
        serve_requests(warm, 20);
    }
    // Taken after the warm-up server is destroyed, so its threads and folder are not part of the
    // baseline.
    const Held before = held_now();
    {
        RunningServer s;
        serve_requests(s, 1000);
    }
    const Held after = held_now();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.signal_stacks, before.signal_stacks);
    // 64 bytes a request would already pass this; one request's stack, buffer
    // or journal copy kept is far more.
    EXPECT_LT(after.heap_bytes, before.heap_bytes + 64 * 1024)
        << "the heap grew from " << before.heap_bytes << " to " << after.heap_bytes << " bytes";
}

TEST(RuleSourceServer, RefusesToBindAPortInUse) {
    auto socket = bind_rule_source_socket(0);
    ASSERT_TRUE(socket) << socket.error();
    auto port = socket->local_port();
    ASSERT_TRUE(port);
    // The first socket is still open and holds the port, which is what makes this bind fail.
    auto taken = bind_rule_source_socket(*port);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "program_rules_source_bind_failed");
}

}  // namespace
}  // namespace pyrrox::program_rule_source
