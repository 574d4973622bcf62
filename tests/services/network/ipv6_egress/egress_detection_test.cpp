// The IPv6 egress worker with an injected clock and local HTTPS echo stubs:
// suppression, the cache and its freshness, the local preconditions, the
// public probe and the runtime-state step that leaves the intent untouched.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "services/network/ipv6_egress/egress_cache.h"
#include "services/network/ipv6_egress/egress_detection.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::ipv6_egress {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime_state::BaseNetworkSnapshot;
using testing::LocalHttpServer;

// Built on the first call and shared for the rest of the process, so the stubs' server
// certificates and the CA handed to the probe come from one set. Separate sets would make the
// probe reject the stubs during the TLS handshake.
const testing::TestCertificates& certificates() {
    static const testing::TestCertificates generated = testing::make_test_certificates();
    return generated;
}

// Reads in binary mode, so the comparisons below are byte for byte. A file that can't be opened
// gives an empty string rather than an error; a test comparing two readings should therefore first
// check that the text isn't empty.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One echo stub: what it answers, how often it was asked and with which User-Agent.
class EchoStub {
public:
    // The handler captures `this` and updates the public members on each request, so a stub has to
    // stay where it was built and outlive the probe that asks it.
    EchoStub(int status, std::string body, const testing::TempDir& dir)
        : server_(
              [this, status, body](httplib::Server& s) {
                  // httplib matches the path without its query, so this one route answers both
                  // "/ip" and "/ip?format=json". Whether a stub plays the JSON or the plain text
                  // service depends on its body and on the URL a test takes from it.
                  s.Get("/ip", [this, status, body](const httplib::Request& req, httplib::Response& res) {
                      ++hits;
                      user_agent = req.get_header_value("User-Agent");
                      res.status = status;
                      res.set_content(body, "text/plain");
                  });
              },
              testing::write_server_tls_files(certificates(), dir)) {}
    std::string url(const std::string& query = "") const { return server_.url("/ip" + query); }

    // Atomic because requests are handled while the test's own thread waits inside the probe.
    std::atomic<int> hits{0};
    std::string user_agent;

private:
    // Declared last: the server is built after the counters its handler writes to and destroyed
    // before them.
    LocalHttpServer server_;
};

// Fixed values, so the signature the worker derives from a capture equals the one
// `wifi_signature()` computes. The alias differs from the "Ethernet" of `local_success()`, which
// lets a test tell a baseline signature from a local fingerprint.
BaseNetworkSnapshot wifi_snapshot() {
    BaseNetworkSnapshot s;
    s.interface_index = 12;
    s.interface_alias = "Wi-Fi";
    s.local_ipv4 = "192.168.1.23";
    s.next_hop = "192.168.1.1";
    s.dns_servers = {"192.168.1.1"};
    s.ipv6_checked = true;
    return s;
}

// The fingerprint is spelled out by hand from the fields above it: index, alias, address, prefix
// length and next hop behind "ipv6". Change a field and the string has to follow, as must the
// expectation in the test without a baseline.
LocalIpv6Egress local_success() {
    LocalIpv6Egress local;
    local.available = true;
    local.interface_index = 12;
    local.interface_alias = "Ethernet";
    local.local_address = "2001:db8::5";
    local.prefix_length = 64;
    local.next_hop = "fe80::1";
    local.egress_fingerprint = "ipv6|12|Ethernet|2001:db8::5|64|fe80::1";
    return local;
}

LocalIpv6Egress local_failure(const std::string& reason) {
    LocalIpv6Egress local;
    local.failure_reason = reason;
    return local;
}

class EgressDetection : public ::testing::Test {
protected:
    // Wires the worker to the fixture. Both callbacks read the members at call time, so a test can
    // change `local` or `capture_fails` after this has run and between two detections. No
    // endpoints are set here; a test that expects a probe names its own.
    void SetUp() override {
        deps.capture_base_network = [this](bool check_ipv6) -> Result<BaseNetworkSnapshot> {
            ++captures;
            // The worker has to ask for the IPv6 part of the baseline. This is checked on every
            // capture, whatever else the test is about.
            EXPECT_TRUE(check_ipv6);
            if (capture_fails) return fail("base network snapshot failed via native api; diagnostics=");
            return wifi_snapshot();
        };
        deps.check_local = [this] {
            ++local_checks;
            return local;
        };
        // The stubs' certificates are signed by this test CA, so the probe needs it as an extra
        // root to accept them.
        deps.probe.extra_root_pem = certificates().ca_pem;
        deps.probe.request_timeout = 5s;
        deps.window = &window;
        // Clock and sleeper are the same object, and the tests stamp cache ages from it too. Ages
        // are therefore exact, without tolerance for real time passing.
        deps.clock = &time;
        deps.sleeper = &time;
    }

    fs::path cache_file() const {
        return machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "ipv6-egress-cache.json";
    }
    // Computed by the production function, so these tests don't depend on the format of a
    // signature.
    std::string wifi_signature() const { return runtime_state::compute_network_signature(wifi_snapshot()); }

    // A cached state checked `age` ago.
    Ipv6EgressState cached(std::chrono::milliseconds age, std::optional<std::string> signature) {
        // Goes through the real writer and returns what was stored, for comparison with a later
        // result. No stub answers 2001:db8::99, so a result carrying that address came from the
        // cache. The check on the write is an EXPECT because an ASSERT can't be used in a function
        // that returns a value.
        Ipv6EgressState state;
        state.available = true;
        state.checked_at = timestamp::format_rfc3339_utc(time.wall_now() - age);
        state.network_signature = std::move(signature);
        state.public_ip = "2001:db8::99";
        auto written = write_ipv6_egress_cache(state);
        EXPECT_TRUE(written.ok()) << written.error();
        return state;
    }

    testing::TempMachine machine;
    testing::TempDir tls_dir;
    testing::FakeTime time;
    ObservationWindow window;
    DetectionDependencies deps;
    LocalIpv6Egress local = local_success();
    bool capture_fails = false;
    int captures = 0;
    int local_checks = 0;
};

// The first argument tells the worker that suppression was already seen when the command arrived.
// With `true` it doesn't even capture a baseline; with `false` it captures one, then finds the
// window still open and stops before the local check.
TEST_F(EgressDetection, SuppressedWithoutCacheIsUndecidedAndNotCached) {
    window.open(time);
    const Ipv6EgressState result = run_ipv6_egress_detection(true, deps);
    // Comparing with a whole state proves that the reason is the one field set: availability,
    // time, signature and address stay empty.
    Ipv6EgressState expected;
    expected.failure_reason = "network_observation_suppressed";
    EXPECT_EQ(result, expected);
    EXPECT_EQ(captures, 0) << "suppressed at command time: no baseline capture";
    EXPECT_EQ(local_checks, 0);
    EXPECT_FALSE(fs::exists(cache_file()));

    // Suppressed only by the time the worker looks: the baseline's signature is kept.
    const Ipv6EgressState later = run_ipv6_egress_detection(false, deps);
    EXPECT_EQ(later.network_signature, wifi_signature());
    EXPECT_EQ(later.failure_reason, "network_observation_suppressed");
    // No time is recorded because nothing was checked. By the freshness rule below, a state
    // without one can't count as a fresh answer either.
    EXPECT_FALSE(later.checked_at);
    EXPECT_EQ(local_checks, 0);
    EXPECT_FALSE(fs::exists(cache_file()));
}

// The stored signature belongs to another network, yet the answer is used: no baseline is captured
// in this mode, so there is nothing to compare it with, and 120 s is within the 300 s limit. The
// next test rejects the same signature once a baseline is known.
TEST_F(EgressDetection, SuppressedWithAFreshCacheOfAnotherNetworkAnswersFromIt) {
    // Without a current signature only the age counts.
    const Ipv6EgressState stored = cached(120s, "ipv4|99|Other|10.0.0.2|10.0.0.1||ipv6|unchecked");
    window.open(time);
    EXPECT_EQ(run_ipv6_egress_detection(true, deps), stored);
    EXPECT_EQ(local_checks, 0);
}

TEST_F(EgressDetection, ACacheOf299SecondsAnswersAndOneOf301IsReplaced) {
    EchoStub json_stub(200, R"({"ip":"2001:db8::42"})", tls_dir);
    deps.probe.endpoints = {json_stub.url("?format=json")};

    // One second inside the limit, with a matching signature: the stored ::99 comes back and the
    // stub, which would say ::42, is not asked.
    const Ipv6EgressState stored = cached(299s, wifi_signature());
    const std::string bytes = file_text(cache_file());
    EXPECT_EQ(run_ipv6_egress_detection(false, deps), stored);
    EXPECT_EQ(json_stub.hits, 0);
    EXPECT_EQ(file_text(cache_file()), bytes) << "a fresh cache is not rewritten";

    // Replaces the file with one a second past the limit. The signature still matches, so age
    // alone forces the new probe.
    cached(301s, wifi_signature());
    const Ipv6EgressState renewed = run_ipv6_egress_detection(false, deps);
    EXPECT_EQ(json_stub.hits, 1);
    EXPECT_EQ(renewed.available, true);
    EXPECT_EQ(renewed.public_ip, "2001:db8::42");
    EXPECT_EQ(renewed.checked_at, timestamp::format_rfc3339_utc(time.wall_now()));
    EXPECT_EQ(renewed.network_signature, wifi_signature());
    // The renewed answer must also have reached the disk, and reading it back must give an equal
    // state, so no field is lost on the way.
    auto reread = read_ipv6_egress_cache();
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(*reread, renewed);

    // A cache of another network is not this network's answer.
    cached(10s, "ipv4|99|Other|10.0.0.2|10.0.0.1||ipv6|unchecked");
    // Only 10 s old, but captured under another signature while the current one is known, so the
    // stub is asked a second time.
    EXPECT_EQ(run_ipv6_egress_detection(false, deps).public_ip, "2001:db8::42");
    EXPECT_EQ(json_stub.hits, 2);
}

// The first endpoint that yields an IPv6 address settles the probe and later ones are not
// contacted. The address is in upper case with a redundant zero group: it has to be recognised as
// IPv6 without being rewritten to a canonical form.
TEST_F(EgressDetection, TheJsonServiceAnsweringIpv6EndsTheProbe) {
    EchoStub json_stub(200, R"({"ip":"2001:DB8:0::42","country":"x"})", tls_dir);
    EchoStub text_stub(200, "2001:db8::7\n", tls_dir);
    deps.probe.endpoints = {json_stub.url("?format=json"), text_stub.url()};
    const Ipv6EgressState result = run_ipv6_egress_detection(false, deps);
    EXPECT_EQ(result.available, true);
    EXPECT_EQ(result.public_ip, "2001:DB8:0::42") << "kept as received";
    EXPECT_FALSE(result.failure_reason);
    EXPECT_EQ(json_stub.hits, 1);
    EXPECT_EQ(text_stub.hits, 0);
    EXPECT_EQ(json_stub.user_agent, "PyrroxDesktop/ipv6-egress");
}

// Calls the probe directly, so neither cache, window nor local check plays a part. When no
// endpoint gives an IPv6 address, the error is that of the last one asked: an IPv4 answer followed
// by a 503 reports the 503, and the reverse order reports the missing IPv6 address.
TEST_F(EgressDetection, ProbeOutcomes) {
    EchoStub ipv4_json(200, R"({"ip":"203.0.113.7"})", tls_dir);
    EchoStub text_ipv6(200, " 2001:db8::7\n", tls_dir);
    // The blanks around the body show that it is trimmed before it goes into the message, which
    // ends in "body=busy".
    EchoStub busy(503, " busy ", tls_dir);
    // Contains a valid address inside a sentence. The trimmed body has to be an address as a
    // whole, so this counts as no answer.
    EchoStub prose(200, "your address is 2001:db8::7", tls_dir);
    // Asked through the JSON URL but answers with a bare address, which the probe accepts as plain
    // text.
    EchoStub bare_json(200, "2001:db8::8", tls_dir);
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        std::optional<std::string> address;
        std::string failure;
    };
    const std::string ipv4_url = ipv4_json.url("?format=json");
    const std::vector<Case> cases{
        {"an IPv4 ip, then plain text", {ipv4_url, text_ipv6.url()}, "2001:db8::7", ""},
        {"JSON service answering plain text", {bare_json.url("?format=json")}, "2001:db8::8", ""},
        {"an IPv4 ip, then busy", {ipv4_url, busy.url()}, std::nullopt,
         busy.url() + " returned status=503 body=busy"},
        {"busy, then an IPv4 ip", {busy.url(), ipv4_url}, std::nullopt, ipv4_url + " returned no IPv6 address"},
        {"no address in the text", {prose.url()}, std::nullopt, prose.url() + " returned no IPv6 address"},
        {"no echo service in the build", {}, std::nullopt,
         "IPv6 address echo services are not available in this build"},
    };
    // The stubs are shared by the cases and their hit counts add up, so the counts are not checked
    // here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deps.probe.endpoints = c.endpoints;
        auto address = probe_public_ipv6(deps.probe);
        if (c.address) {
            ASSERT_TRUE(address.ok()) << address.error();
            EXPECT_EQ(*address, *c.address);
        } else {
            ASSERT_FALSE(address.ok());
            EXPECT_EQ(address.error(), c.failure);
        }
    }
}

// Both listeners accept a connection and then stay silent, so the probe has to run into its
// timeout twice. One accepted connection each shows that it moved on to the second service and
// retried neither.
TEST_F(EgressDetection, SilentServicesLeaveTheAnswerOpenWithTheLastFailure) {
    testing::RawListener first([](testing::RawConnection& c) { c.stall(); });
    testing::RawListener second([](testing::RawConnection& c) { c.stall(); });
    const std::string second_url = "https://127.0.0.1:" + std::to_string(second.port()) + "/ip";
    // This timeout is spent in real time, once per silent service; the 5 s from the set-up would
    // make the test take about ten seconds.
    deps.probe.request_timeout = 300ms;
    deps.probe.endpoints = {"https://127.0.0.1:" + std::to_string(first.port()) + "/ip?format=json", second_url};
    const Ipv6EgressState result = run_ipv6_egress_detection(false, deps);
    // `available` is an optional, so this asserts that it is empty, meaning undecided. A definite
    // "not available" would hold `false` and fail here.
    EXPECT_FALSE(result.available);
    EXPECT_FALSE(result.public_ip);
    ASSERT_TRUE(result.failure_reason);
    // Only the start is compared, since the rest is the text of whatever error the connection
    // ended with.
    EXPECT_TRUE(result.failure_reason->starts_with(second_url + " failed: ")) << *result.failure_reason;
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(second.accepted(), 1);
    EXPECT_TRUE(fs::exists(cache_file())) << "an open answer is cached too";
}

TEST_F(EgressDetection, AProxyInTheEnvironmentIsNeverUsed) {
    EchoStub text_stub(200, "2001:db8::7", tls_dir);
    deps.probe.endpoints = {text_stub.url()};
    // Nothing listens on this port. A client that picked up one of the variables would fail to
    // connect and no public address would come back.
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    const std::vector<std::string> names{"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const auto& name : names) setenv(name.c_str(), dead.c_str(), 1);
    const Ipv6EgressState result = run_ipv6_egress_detection(false, deps);
    // The environment belongs to the whole process, so the variables are removed right after the
    // run, before any later test can see them.
    for (const auto& name : names) unsetenv(name.c_str());
    EXPECT_EQ(result.public_ip, "2001:db8::7") << result.failure_reason.value_or("");
    EXPECT_EQ(text_stub.hits, 1);
}

// Two reasons are a definite "no": a missing global address and a missing default route. Any other
// local failure leaves availability undecided and keeps its reason word for word, and a failure
// without a reason gets a general one.
TEST_F(EgressDetection, LocalPreconditions) {
    EchoStub text_stub(200, "2001:db8::7", tls_dir);
    deps.probe.endpoints = {text_stub.url()};
    struct Case {
        std::string name;
        LocalIpv6Egress local;
        std::optional<bool> available;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"no global address", local_failure(kNoGlobalIpv6Address), false, kNoGlobalIpv6Address},
        {"no default route", local_failure(kNoIpv6DefaultRoute), false, kNoIpv6DefaultRoute},
        {"a table reader's failure", local_failure("GetIpForwardTable2 failed family=23 status=8"), std::nullopt,
         "GetIpForwardTable2 failed family=23 status=8"},
        {"no reason given", LocalIpv6Egress{}, std::nullopt, kLocalEgressUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The clock stands still and the signature is the same in each case, so without this the
        // answer of the previous case would be fresh and be returned again.
        fs::remove(cache_file(), ignored);
        local = c.local;
        const Ipv6EgressState result = run_ipv6_egress_detection(false, deps);
        EXPECT_EQ(result.available, c.available);
        EXPECT_EQ(result.failure_reason, c.reason);
        EXPECT_EQ(result.network_signature, wifi_signature());
        EXPECT_TRUE(result.checked_at);
        auto reread = read_ipv6_egress_cache();
        ASSERT_TRUE(reread.ok()) << reread.error();
        EXPECT_EQ(*reread, result) << "the answer is cached";
    }
    EXPECT_EQ(text_stub.hits, 0) << "no probe without the local preconditions";
}

// The signature comes from the baseline if there is one, otherwise from the local fingerprint,
// otherwise it stays empty. A failing capture and an absent capture callback both count as no
// baseline.
TEST_F(EgressDetection, WithoutABaselineTheLocalFingerprintIsTheSignature) {
    EchoStub text_stub(200, "2001:db8::7", tls_dir);
    deps.probe.endpoints = {text_stub.url()};
    capture_fails = true;
    EXPECT_EQ(run_ipv6_egress_detection(false, deps).network_signature, "ipv6|12|Ethernet|2001:db8::5|64|fe80::1");
    deps.capture_base_network = nullptr;
    local = local_failure(kNoGlobalIpv6Address);
    // With no signature known, age alone decides, so the first run's answer would still be fresh
    // and bring its Ethernet signature along.
    fs::remove(cache_file());
    EXPECT_FALSE(run_ipv6_egress_detection(false, deps).network_signature);
}

// Stores an intent and a snapshot that agree on revision 7, runs a detection and compares the
// files byte for byte. Even a rewrite with equal content but another layout or time would show.
TEST_F(EgressDetection, TheRuntimeStateStepNeverRewritesTheIntent) {
    EchoStub text_stub(200, "2001:db8::7", tls_dir);
    deps.probe.endpoints = {text_stub.url()};
    auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths.ok()) << paths.error();
    runtime_state::RuntimeIntentV2 stored;
    stored.revision = 7;
    stored.desired_running = true;
    stored.active_node_id = "node-1";
    stored.updated_at = "2025-03-04T05:00:00+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, stored).ok());
    runtime_state::RuntimeSnapshotV2 applied;
    applied.applied_intent_revision = 7;
    applied.updated_at = "2025-03-04T05:00:00+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths->snapshot, applied).ok());
    const fs::path dir = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const std::string intent = file_text(dir / "runtime-intent.json");
    const std::string snapshot = file_text(dir / "runtime-snapshot.json");
    // A missing file reads as empty text, and two empty texts would make the comparison below pass
    // without proving anything.
    ASSERT_FALSE(intent.empty());

    EXPECT_EQ(run_ipv6_egress_detection(false, deps).public_ip, "2001:db8::7");
    EXPECT_EQ(file_text(dir / "runtime-intent.json"), intent);
    EXPECT_EQ(file_text(dir / "runtime-snapshot.json"), snapshot);

    // A state that cannot be loaded changes nothing of the result.
    fs::remove(cache_file());
    // A lone brace is not valid JSON, so the intent can't be loaded. The temporary stream closes
    // at the end of this statement, so the text is in the file before the worker runs.
    std::ofstream(dir / "runtime-intent.json", std::ios::trunc) << "{";
    EXPECT_EQ(run_ipv6_egress_detection(false, deps).public_ip, "2001:db8::7");
}

TEST_F(EgressDetection, TheLiveLocalCheckOfAFreshMachine) {
    // The simulated machine's Ethernet carries 2001:db8:1::23/64 and an IPv6 default route via fe80::1.
    EchoStub text_stub(200, "2001:db8:1::23", tls_dir);
    deps.probe.endpoints = {text_stub.url()};
    // Swaps the canned result for the real local check. With the baseline switched off as well,
    // the fingerprint it builds becomes the signature and can be compared in full.
    deps.check_local = check_local_ipv6_egress;
    deps.capture_base_network = nullptr;
    const Ipv6EgressState result = run_ipv6_egress_detection(false, deps);
    EXPECT_EQ(result.available, true);
    EXPECT_EQ(result.network_signature, "ipv6|12|Ethernet|2001:db8:1::23|64|fe80::1");
}

// A cache is fresh when its time parses, lies between now and 300 s ago with both ends included,
// and its signature equals the current one. If no current signature is known, the last condition
// falls away.
TEST(EgressCacheFreshness, AgeSignatureAndTime) {
    testing::FakeTime time;
    const auto now = time.wall_now();
    auto state = [&](std::optional<std::string> checked_at, std::optional<std::string> signature) {
        Ipv6EgressState s;
        s.checked_at = std::move(checked_at);
        s.network_signature = std::move(signature);
        return s;
    };
    // Takes nanoseconds so that ages in s, ms and us all convert without loss; a negative age
    // gives a time in the future. The row at 300.000001 s also needs the formatted text to keep
    // microseconds, or it would look like exactly 300 s.
    auto at = [&](std::chrono::nanoseconds age) { return timestamp::format_rfc3339_utc(now - age); };
    const std::optional<std::string> none;
    struct Case {
        std::string name;
        Ipv6EgressState cached;
        std::optional<std::string> current;
        bool fresh;
    };
    // The row with an offset is a fixed instant, 05:06:00 UTC. It is fresh only while the start
    // time of `FakeTime` lies within the 300 s after that, so moving the start means moving this
    // row.
    const std::vector<Case> cases{
        {"just checked", state(at(0s), "a"), "a", true},
        {"exactly 300 s", state(at(300s), "a"), "a", true},
        {"300.001 s", state(at(300001ms), "a"), "a", false},
        {"a microsecond past 300 s", state(at(300000001us), "a"), "a", false},
        {"in the future", state(at(-1ms), "a"), "a", false},
        {"another signature", state(at(1s), "b"), "a", false},
        {"no cached signature, one known now", state(at(1s), none), "a", false},
        {"no signature known now", state(at(1s), "b"), none, true},
        {"no checkedAt", state(none, "a"), "a", false},
        {"checkedAt not RFC 3339", state("2025-03-04 05:06:07", "a"), "a", false},
        {"an offset other than zero", state("2025-03-04T06:06:00+01:00", "a"), "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ipv6_egress_cache_fresh(c.cached, c.current, time), c.fresh) << c.name;
    }
}

// Pins the exact bytes of the file: key order, two-space indent, `null` for unset fields and no
// newline at the end. This write also creates the folder that the plain streams further down rely
// on.
TEST(EgressCacheFile, LayoutAndAcceptedForms) {
    testing::TempMachine machine;
    const fs::path path = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "ipv6-egress-cache.json";
    Ipv6EgressState state;
    state.available = false;
    state.checked_at = "2025-03-04T05:06:07+00:00";
    state.failure_reason = "no_non_tun_global_ipv6_address";
    ASSERT_TRUE(write_ipv6_egress_cache(state).ok());
    EXPECT_EQ(file_text(path),
              "{\n  \"available\": false,\n  \"checkedAt\": \"2025-03-04T05:06:07+00:00\",\n"
              "  \"networkSignature\": null,\n  \"publicIp\": null,\n"
              "  \"failureReason\": \"no_non_tun_global_ipv6_address\"\n}");

    struct Case {
        std::string text;
        std::optional<Ipv6EgressState> read;  // nothing: a read failure
    };
    // Expected for both accepted forms. In an object, missing keys are unset and unknown ones
    // ignored. An array is read by position in the order of the file's keys, so the address is its
    // fourth element; all five must be present, and four are refused.
    Ipv6EgressState partial;
    partial.public_ip = "2001:db8::1";
    const std::vector<Case> cases{
        {R"({"publicIp":"2001:db8::1","extra":[1,2]})", partial},
        {R"([null,null,null,"2001:db8::1",null])", partial},
        {R"([null,null,null,"2001:db8::1"])", std::nullopt},
        {R"({"publicIp":"2001:db8::1"} x)", std::nullopt},
        {R"({"available":"yes"})", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.text;
        auto read = read_ipv6_egress_cache();
        EXPECT_EQ(read.ok(), c.read.has_value()) << c.text;
        if (read.ok() && c.read) {
            EXPECT_EQ(*read, c.read) << c.text;
        }
    }
    fs::remove(path);
    // An absent file is a successful read that holds nothing, unlike a file with unusable content,
    // which is a failure.
    auto absent = read_ipv6_egress_cache();
    ASSERT_TRUE(absent.ok()) << absent.error();
    EXPECT_FALSE(*absent);
}

}  // namespace
}  // namespace pyrrox::ipv6_egress
