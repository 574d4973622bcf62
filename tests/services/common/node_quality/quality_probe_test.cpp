// The node quality probe against loopback peers and a test resolver: no query
// leaves the machine.
#include "services/common/node_quality/quality_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "platform/files.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::node_quality {
namespace {

using namespace std::chrono_literals;
using runtime_state::ProxyNode;

// A loopback listener; with `accepting` false its backlog is filled so that
// further connects are never answered.
class Listener {
public:
    explicit Listener(bool accepting) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, accepting ? 16 : 0);
        if (!accepting) {
            // Fill the queue: later handshakes get no answer.
            for (int i = 0; i < 4; ++i) {
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers_.push_back(c);
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Listener() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

std::uint16_t closed_port() {
    Listener l(true);
    return l.port();  // closed once `l` goes
}

ProxyNode node(const std::string& id, const std::string& host, std::uint16_t port) {
    ProxyNode n;
    n.id = id;
    n.name = id;
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@" + host + ":" + std::to_string(port);
    return n;
}

// Every name resolves to loopback; "hang.test" never answers.
Resolver test_resolver() {
    return [](const std::string& host, std::uint16_t port) -> Result<std::vector<platform::SocketAddress>> {
        if (host == "hang.test") {
            std::this_thread::sleep_for(30s);
            return fail("too late");
        }
        if (host == "missing.test") return fail("Name or service not known");
        return std::vector<platform::SocketAddress>{{"127.0.0.1", port, false}};
    };
}

TEST(NodeQualityProbe, ClassifiesEachFailure) {
    Listener open(true);
    Listener silent(false);
    auto ok = probe_node_tcp(500ms, node("a", "open.test", open.port()), test_resolver());
    EXPECT_EQ(ok.error_class, std::nullopt);
    ASSERT_TRUE(ok.rtt_ms);
    EXPECT_EQ(ok.rtt_ms, ok.handshake_ms);
    EXPECT_EQ(ok.source, kClientProbe);

    EXPECT_EQ(probe_node_tcp(500ms, node("b", "closed.test", closed_port()), test_resolver()).error_class, "refused");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_node_tcp(300ms, node("c", "silent.test", silent.port()), test_resolver()).error_class, "timeout");
    EXPECT_EQ(probe_node_tcp(300ms, node("d", "missing.test", 1), test_resolver()).error_class, "dns");
    // A resolver that never answers is given up on within the time-out.
    EXPECT_EQ(probe_node_tcp(300ms, node("e", "hang.test", 1), test_resolver()).error_class, "dns");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    ProxyNode bad = node("f", "x", 1);
    bad.url = "vmess://nope";
    EXPECT_EQ(probe_node_tcp(300ms, bad, test_resolver()).error_class, "invalid:invalid node URL: unsupported node scheme");
}

TEST(NodeQualityProbe, LookupsLeftBehindAreBoundedAndPastTheBoundFailAtOnce) {
    // A resolver that hangs until released; its state outlives the test's scope
    // because abandoned lookups keep running on their own threads.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<std::size_t> calls{0};
    };
    auto gate = std::make_shared<Gate>();
    Resolver stuck = [gate](const std::string&, std::uint16_t) -> Result<std::vector<platform::SocketAddress>> {
        ++gate->calls;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return fail("Name or service not known");
    };
    const std::size_t before = outstanding_name_lookups();
    ASSERT_LT(before, kMaxOutstandingNameLookups);
    const std::size_t free_slots = kMaxOutstandingNameLookups - before;

    std::vector<std::thread> probes;
    for (std::size_t i = 0; i < free_slots; ++i) {
        probes.emplace_back([&, i] {
            EXPECT_EQ(probe_node_tcp(20ms, node("n" + std::to_string(i), "stuck.test", 1), stuck).error_class, "dns");
        });
    }
    for (auto& t : probes) t.join();
    // The abandoned lookups' threads may reach the resolver only now.
    EXPECT_TRUE(testing::wait_until([&] { return gate->calls == free_slots; }, 10s));
    EXPECT_EQ(outstanding_name_lookups(), kMaxOutstandingNameLookups);

    // Past the bound no lookup starts and the probe does not wait out its time-out.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_node_tcp(5s, node("over", "stuck.test", 1), stuck).error_class, "dns");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(gate->calls, free_slots);

    // Once the hung lookups return, lookups start again.
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    ASSERT_TRUE(testing::wait_until([&] { return outstanding_name_lookups() == before; }, 10s));
    EXPECT_EQ(probe_node_tcp(500ms, node("after", "stuck.test", 1), stuck).error_class, "dns");
    EXPECT_EQ(gate->calls, free_slots + 1);
}

// A connect failure is classed by its code; its text is the system's and may
// say anything.
TEST(NodeQualityProbe, ClassesConnectFailuresByCode) {
    struct Case {
        Error failure;
        std::string error_class;
    };
    const Case cases[] = {
        {fail(Errc::refused, "connection timed out"), "refused"},
        {fail(Errc::timeout, "the peer refused"), "timeout"},
        {fail(ErrorCode("connect_deadline_passed", Errc::timeout), "no answer"), "timeout"},
        {platform::os_failure(ECONNREFUSED), "refused"},
        {platform::os_failure(ETIMEDOUT), "timeout"},
        {platform::os_failure(EHOSTUNREACH), "connect"},
        {fail("Connection refused (os error 111)"), "connect"},  // the text without its code
        {fail("dns lookup timed out"), "connect"},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_failure_class(c.failure), c.error_class) << c.failure.message;
}

TEST(NodeQualityProbe, RunMeasuresWhatIsStaleAndStoresIt) {
    testing::TempMachine machine;
    Listener open(true);
    std::vector<ProxyNode> nodes;
    for (int i = 0; i < 10; ++i) nodes.push_back(node("n" + std::to_string(i), "open.test", open.port()));

    auto off = run_node_quality_probe(nodes, false, NetworkProfile::Stable, false, test_resolver());
    ASSERT_TRUE(off);
    EXPECT_EQ(off->serialize(), R"({"enabled":false,"profile":"stable","samples":[],"summaries":[],"skippedReason":"node_quality_sampling_disabled"})");
    EXPECT_FALSE(std::filesystem::exists(node_quality_store_path().value()));

    auto first = run_node_quality_probe(nodes, false, NetworkProfile::Throughput, true, test_resolver());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->samples.size(), 10u);
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(first->samples[i].node_id, nodes[i].id);  // request order
    EXPECT_EQ(first->summaries.size(), 10u);

    // Fresh now: nothing measured, nothing written, the rows still come.
    auto again = run_node_quality_probe(nodes, false, NetworkProfile::Stable, true, test_resolver());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->samples.empty());
    EXPECT_EQ(again->summaries.size(), 10u);
    EXPECT_EQ(again->skipped_reason, std::nullopt);
    auto forced = run_node_quality_probe({nodes[0]}, true, NetworkProfile::Stable, true, test_resolver());
    EXPECT_EQ(forced->samples.size(), 1u);
    EXPECT_EQ(parse_node_quality_store().samples_by_node.at("n0").size(), 2u);
}

TEST(NodeQualityFreshness, SixtySecondBoundaryAndWhatCounts) {
    auto now = std::chrono::system_clock::now();
    auto sample_at = [](std::chrono::system_clock::time_point at, std::string source, bool measured) {
        NodeQualitySample s;
        s.sampled_at = timestamp::format_rfc3339_utc(at);
        s.source = std::move(source);
        if (measured) s.rtt_ms = 10;
        else s.bandwidth_hint_mbps = 10;
        return s;
    };
    std::vector<NodeQualitySample> fresh{sample_at(now - 59999ms, "clientProbe", true)};
    std::vector<NodeQualitySample> stale{sample_at(now - 60000ms, "clientProbe", true)};
    std::vector<NodeQualitySample> only_throughput{sample_at(now, "diagnosticThroughput", false)};
    std::vector<NodeQualitySample> future{sample_at(now + 10s, "clientProbe", true)};
    std::vector<NodeQualitySample> unparsable{fresh[0]};
    unparsable[0].sampled_at = "yesterday";
    EXPECT_FALSE(needs_measurement(&fresh, false, now));
    EXPECT_TRUE(needs_measurement(&fresh, true, now));
    EXPECT_TRUE(needs_measurement(&stale, false, now));
    EXPECT_TRUE(needs_measurement(&only_throughput, false, now));
    EXPECT_FALSE(needs_measurement(&future, false, now));
    // Beyond the 64-bit nanosecond clock: still the far future, never wrapped into the past.
    std::vector<NodeQualitySample> last_instant{fresh[0]};
    last_instant[0].sampled_at = "9999-12-31T23:59:59+00:00";
    EXPECT_FALSE(needs_measurement(&last_instant, false, now));
    std::vector<NodeQualitySample> first_instant{fresh[0]};
    first_instant[0].sampled_at = "0000-01-01T00:00:00+00:00";
    EXPECT_TRUE(needs_measurement(&first_instant, false, now));
    EXPECT_TRUE(needs_measurement(&unparsable, false, now));
    EXPECT_TRUE(needs_measurement(nullptr, false, now));
}

TEST(NodeQualitySummaries, ScoresAndOrder) {
    auto s = [](std::optional<double> rtt, std::optional<std::string> error, std::optional<double> mbps = {}) {
        NodeQualitySample x;
        x.sampled_at = "t";
        x.source = mbps ? std::string(kDiagnosticThroughput) : std::string(kClientProbe);
        x.rtt_ms = rtt;
        x.error_class = std::move(error);
        x.bandwidth_hint_mbps = mbps;
        return x;
    };
    auto row = summarize_node_quality("a", {s(100, {}), s(200, {}), s({}, "timeout")}, NetworkProfile::Stable);
    EXPECT_EQ(row.rtt_ms, 150.0);
    EXPECT_DOUBLE_EQ(row.failure_rate, 1.0 / 3);
    EXPECT_EQ(row.last_error_class, "timeout");
    EXPECT_DOUBLE_EQ(row.score, 550.0);
    EXPECT_EQ(row.sample_count, 3u);

    EXPECT_DOUBLE_EQ(summarize_node_quality("b", {s(80, {}), s({}, {}, 300)}, NetworkProfile::Throughput).score, -20.0);
    EXPECT_DOUBLE_EQ(summarize_node_quality("b", {s(80, {}), s({}, {}, 40)}, NetworkProfile::Throughput).score, 60.0);
    auto only_bandwidth = summarize_node_quality("c", {s({}, {}, 50)}, NetworkProfile::Stable);
    EXPECT_EQ(only_bandwidth.rtt_ms, std::nullopt);
    EXPECT_EQ(only_bandwidth.failure_rate, 0.0);
    EXPECT_EQ(only_bandwidth.score, 9999.0);
    auto empty = summarize_node_quality("d", {}, NetworkProfile::Throughput);
    EXPECT_EQ(empty.failure_rate, 1.0);
    EXPECT_EQ(empty.score, 1.0);

    std::vector<NodeQualitySummary> rows{
        summarize_node_quality("z-no-rtt", {s({}, {}, 50)}, NetworkProfile::Stable),
        summarize_node_quality("y-no-rtt", {s({}, {}, 50)}, NetworkProfile::Stable),
        summarize_node_quality("slow", {s(300, {})}, NetworkProfile::Stable),
        summarize_node_quality("fast", {s(20, {})}, NetworkProfile::Stable),
        summarize_node_quality("no-bw", {s({}, "dns")}, NetworkProfile::Stable),
        summarize_node_quality("more-bw", {s({}, {}, 90)}, NetworkProfile::Stable),
    };
    std::sort(rows.begin(), rows.end(), compare_node_quality_summaries);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.node_id);
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow", "more-bw", "y-no-rtt", "z-no-rtt", "no-bw"}));
    EXPECT_EQ(NodeQualitySummary::serialize({row}),
              R"([{"nodeId":"a","rttMs":150.0,"lossRate":null,"bandwidthHintMbps":null,"failureRate":0.3333333333333333,"sampleCount":3,"score":550.0,"lastSampledAt":"t","lastErrorClass":"timeout","currentErrorClass":"timeout"}])");
}

// Whether a node fails now, as the rows say it: its newest counted sample
// failed, or its throughput sample did (a connect since proves only that the
// server takes a TCP connection, as a silent node's does in 0.1 ms).
TEST(NodeQualitySummaries, SayWhetherTheNodeFailsNow) {
    auto probe = [](std::optional<double> rtt, std::optional<std::string> error = {}) {
        NodeQualitySample x;
        x.sampled_at = "t";
        x.source = std::string(kClientProbe);
        x.rtt_ms = rtt;
        x.error_class = std::move(error);
        return x;
    };
    auto download = [](std::optional<double> mbps, std::optional<std::string> error = {}) {
        NodeQualitySample x;
        x.sampled_at = "t";
        x.source = std::string(kDiagnosticThroughput);
        x.bandwidth_hint_mbps = mbps;
        x.error_class = std::move(error);
        return x;
    };
    struct Case {
        const char* what;
        std::vector<NodeQualitySample> samples;
        std::optional<std::string> current;
        bool connect_only;  // never asked to carry anything
    };
    const Case cases[] = {
        {"answering", {probe(40), probe(42)}, std::nullopt, true},
        {"an old failure, answering since", {probe({}, "timeout"), probe(42)}, std::nullopt, true},
        {"the newest connect failed", {probe(40), probe(42), probe({}, "refused")}, "refused", true},
        {"silent: connects, its download timed out", {probe(0.1), download({}, "timeout"), probe(0.1)}, "timeout",
         false},
        {"its download carried", {probe(0.1), download(80), probe(0.1)}, std::nullopt, false},
        {"a download that carried does not hide a failed connect", {download(80), probe({}, "timeout")}, "timeout",
         false},
        {"a download alone that failed", {download({}, "timeout")}, "timeout", false},
    };
    for (const Case& c : cases) {
        const auto row = summarize_node_quality("n", c.samples, NetworkProfile::Stable);
        EXPECT_EQ(row.current_error_class, c.current) << c.what;
        EXPECT_EQ(row.measured_by, c.connect_only ? std::optional<std::string>("tcp-connect-only") : std::nullopt)
            << c.what;
    }
    // The silent node keeps its measured connect time and its score: the rows
    // carry what was stored, the page shows the failure instead of a delay.
    const auto silent = summarize_node_quality("s", cases[3].samples, NetworkProfile::Stable);
    EXPECT_DOUBLE_EQ(*silent.rtt_ms, 0.1);
    EXPECT_DOUBLE_EQ(silent.score, 1200.0 / 3 + 0.1);
}

}  // namespace
}  // namespace pyrrox::node_quality
