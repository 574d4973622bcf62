// The speed-test measurement's readers (tokens, script sources, download URLs,
// the URL limit), its early forms, and the download phase's aggregation and
// windows from outcome records.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "services/diagnostics/self_test/download_phase.h"
#include "services/diagnostics/self_test/loopback_ports.h"
#include "services/diagnostics/self_test/speed_test_measurement.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_self_test {
namespace {

using namespace std::chrono_literals;

// The key is matched in either case, with a colon or an equals sign and with either quote. A value
// that is unquoted, blank or too long does not end the search: the next token key is tried. An
// escaped quote does not close the value, and its backslash stays in the result.
TEST(SelfTestMeasurement, TokensInPagesAndScripts) {
    // One character over the longest value taken. The reader passes over it and finds "ok", while
    // the value of exactly 4096 characters below is returned whole.
    const std::string long_value(4097, 'a');
    const struct {
        std::string text;
        std::optional<std::string> token;
    } cases[] = {
        {R"({"token":"abc123"})", "abc123"},
        {R"(var TOKEN = 'Mixed Case';)", "Mixed Case"},
        {"token= \"x y\"", "x y"},
        {R"("token" : "quoted-key")", "quoted-key"},
        {R"(token: unquoted, later token: "second")", "second"},
        {R"(token:"   ", token:"after-blank")", "after-blank"},
        {"token:\"" + long_value + "\" token:\"ok\"", "ok"},
        {"token:\"" + std::string(4096, 'b') + "\"", std::string(4096, 'b')},
        {R"(token:"a\"b")", R"(a\"b)"},
        {R"(token:"never closed)", std::nullopt},
        {"no key here", std::nullopt},
        {R"(token:")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_quoted_token(c.text), c.token) << c.text;
}

TEST(SelfTestMeasurement, ScriptSourcesInOrderWithoutRepeats) {
    // Double-quoted sources come before single-quoted ones, so /c.png precedes /b.js although it
    // stands after it in the text. Values are trimmed before repeats are dropped, which makes "
    // /a.js " the same as "/a.js". Any tag's lower-case src counts; the upper-case SRC and the
    // empty value do not.
    EXPECT_EQ(collect_script_sources(R"(<script src="/a.js"></script><script src='/b.js'></script>)"
                                     R"(<script src=" /a.js "></script><img src="/c.png"><x SRC="/no.js"><y src='/a.js'>)"
                                     R"(<z src="">)"),
              (std::vector<std::string>{"/a.js", "/c.png", "/b.js"}));
    // A value whose quote never closes gives nothing, not the rest of the text.
    EXPECT_EQ(collect_script_sources(R"(src="/open)"), std::vector<std::string>{});
}

TEST(SelfTestMeasurement, HttpsUrlsUnderUrlKeys) {
    const json::Value answer = json::Value::parse(R"({
        "targets": [
            {"url": "https://one.test/dl?x=1", "name": "a"},
            {"URL": "https://two.test/dl"},
            {"url": "http://plain.test/dl"},
            {"url": "https://user@three.test/dl"},
            {"url": "https://one.test/dl?x=1"},
            {"uri": "https://four.test/dl"},
            {"url": 5},
            {"nested": {"Url": "https://five.test/dl"}}
        ],
        "a": {"url": "https://first-in-key-order.test/"},
        "url": "not a url"
    })");
    std::vector<std::string> urls;
    // Objects are walked in key order, so the address under "a" comes first although it is written
    // after "targets". The key matches in any case and nested objects are entered. Plain http, an
    // address with a user name, a repeat, a number, the key "uri" and a text that is no URL are
    // all left out.
    collect_https_urls(answer, urls);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://first-in-key-order.test/", "https://one.test/dl?x=1",
                                              "https://two.test/dl", "https://five.test/dl"}));
}

// No limit given means three; a given one is held between 1 and 5, so 0 becomes 1 and 7 becomes 5.
TEST(SelfTestMeasurement, UrlLimits) {
    EXPECT_EQ(effective_url_limit(std::nullopt), 3u);
    EXPECT_EQ(effective_url_limit(0), 1u);
    EXPECT_EQ(effective_url_limit(2), 2u);
    EXPECT_EQ(effective_url_limit(7), 5u);
}

TEST(SelfTestMeasurement, EarlyFormsBeforeThePage) {
    testing::TempMachine machine;
    const platform::Path log = machine.root() / "self-test.log";
    const SpeedTestService service{"https://speed.test/", "https://api.speed.test/netflix/speedtest/v2", ""};

    // An empty service is answered before anything is sent, even though the proxy address has a
    // form the later call accepts.
    EXPECT_EQ(measure_speed_test_service({}, "http://127.0.0.1:1", 10s, log, std::nullopt),
              (json::Value{{"apiReachable", false},
                           {"errorClass", "speed-test service is not available in this build"},
                           {"measurementUsable", false},
                           {"pageReachable", false}}));
    // Here the service is complete and only the proxy's scheme is refused, so the error class
    // tells the two early endings apart.
    EXPECT_EQ(measure_speed_test_service(service, "socks5://127.0.0.1:1", 10s, log, std::nullopt),
              (json::Value{{"apiReachable", false},
                           {"errorClass", "invalid_proxy"},
                           {"measurementUsable", false},
                           {"pageReachable", false}}));
    EXPECT_FALSE(platform::file_metadata(log));  // nothing sent, nothing logged

    // A port just drawn from the system, with nothing started on it by the test, gives a refused
    // connection without leaving the machine.
    const std::uint16_t dead = allocate_loopback_port().value();
    json::Value refused = measure_speed_test_service(service, "http://127.0.0.1:" + std::to_string(dead), 10s, log, 2);
    ASSERT_TRUE(refused["elapsedMs"].is_number_unsigned()) << refused.dump();
    // The elapsed time differs from run to run. Its type is checked first and the field then
    // removed, so that the rest can be compared as a whole.
    refused.erase("elapsedMs");
    // Once the page has been tried, pageStatusCode is present and null; the two earlier forms do
    // not have the field at all.
    EXPECT_EQ(refused, (json::Value{{"apiReachable", false},
                                    {"errorClass", "connect"},
                                    {"measurementUsable", false},
                                    {"pageReachable", false},
                                    {"pageStatusCode", nullptr}}));
    EXPECT_NE(platform::read_file(log).value().find("phase=fast-page reachable=false error_class=connect"),
              std::string::npos);
}

// Builds an outcome as a download worker would leave it. first_byte is set only when given, which
// lets the summaries show null for a download that received nothing.
DownloadOutcome outcome(std::uint64_t bytes, std::uint64_t elapsed, std::optional<std::uint64_t> first_byte,
                        std::vector<std::uint64_t> per_second, std::optional<std::string> error = std::nullopt) {
    DownloadOutcome o;
    o.total_bytes = bytes;
    o.finished_ms = elapsed;
    if (first_byte) o.first_byte_ms = *first_byte;
    o.bytes_per_second = std::move(per_second);
    o.error_kind = std::move(error);
    // error has been moved from by now, but a moved-from std::optional still says that it holds a
    // value, so the choice of reason stands. It must not be read for its text here.
    o.stop_reason = error ? "body_error" : "eof";
    return o;
}

// A measurement is usable from 1048576 bytes and 500 ms on; one byte or one millisecond less gives
// no average. At the limit, 1048576 * 8 bits in 0.5 s are 16.777216 Mbps. A missing outcome counts
// as the error "thread", and the last error in worker order is kept. An outcome with 10 bytes and
// a "body" error still counts as completed, one with 0 bytes and "connect" does not.
TEST(SelfTestDownloads, UsabilityAverageAndTheLastErrorClass) {
    const struct {
        const char* name;
        std::vector<std::optional<DownloadOutcome>> results;
        bool usable;
        std::optional<double> average;
        std::optional<std::string> last_error;
        std::uint64_t completed;
    } cases[] = {
        {"exactly usable", {outcome(1048576, 500, 10, {1048576})}, true, 16.777216, std::nullopt, 1},
        {"one byte short", {outcome(1048575, 500, 10, {1048575})}, false, std::nullopt, std::nullopt, 1},
        {"too short a time", {outcome(2000000, 499, 10, {2000000})}, false, std::nullopt, std::nullopt, 1},
        {"the second worker failed", {outcome(10, 900, 5, {10}, "body"), std::nullopt}, false, std::nullopt, "thread", 1},
        {"a later error wins", {std::nullopt, outcome(0, 900, std::nullopt, {}, "connect")}, false, std::nullopt,
         "connect", 0},
        {"no outcome at all", {std::nullopt, std::nullopt}, false, std::nullopt, "thread", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadAggregate a = aggregate_downloads(c.results);
        EXPECT_EQ(a.measurement_usable, c.usable);
        EXPECT_EQ(a.average_mbps, c.average);
        EXPECT_EQ(a.last_error_class, c.last_error);
        EXPECT_EQ(a.completed_downloads, c.completed);
        EXPECT_EQ(a.download_samples.size(), a.outcomes.size());
    }
    // Without any outcome the windows are an empty array and the peak is null, so no data is not
    // mistaken for a speed of zero.
    const DownloadAggregate none = aggregate_downloads({std::nullopt});
    EXPECT_EQ(none.sample_windows["windows"], json::Value::array());
    EXPECT_EQ(none.sample_windows["peakMbps"], nullptr);
}

TEST(SelfTestDownloads, WindowsOnTheSharedStart) {
    // Two downloads; the partial third window never counts for the peak.
    const json::Value w = summarize_download_windows(
        {outcome(0, 2500, 350, {1000, 3000, 5000, 7000}), outcome(0, 2000, 1200, {0, 2000})}, 2500);
    EXPECT_EQ(w["windows"], (json::Value{{{"bytes", 1000}, {"durationMs", 1000}, {"mbps", 0.008}, {"offsetMs", 0}},
                                         {{"bytes", 5000}, {"durationMs", 1000}, {"mbps", 0.04}, {"offsetMs", 1000}},
                                         {{"bytes", 5000}, {"durationMs", 500}, {"mbps", 0.08}, {"offsetMs", 2000}}}));
    // The third window is faster, 5000 * 8 bits in 0.5 s or 0.08 Mbps, but it is not a full one,
    // so the peak is the second window's 0.04.
    EXPECT_EQ(w["peakMbps"], 0.04);
    EXPECT_EQ(w["firstByteMs"], 350);
    // The earliest first byte, 350 ms, plus 2000 ms is 2350, rounded up to the next whole window
    // at 3000. This run ended before that, hence the null average below.
    EXPECT_EQ(w["postStartupWindowStartMs"], 3000);
    EXPECT_EQ(w["postStartupAverageMbps"], nullptr);
    EXPECT_EQ(w["basis"], "shared_monotonic_clock; all_streams; zero_windows_included; peak_full_windows_only");
    EXPECT_EQ(w["windowMs"], 1000);

    const std::vector<std::uint64_t> steady(8, 125000);  // 1 Mbps each second
    // From 3000 to 8000 ms there are five full windows, which is enough for an average. The run of
    // 7999 ms below has only four and gives null, though its start is still reported.
    EXPECT_EQ(summarize_download_windows({outcome(0, 8000, 350, steady)}, 8000)["postStartupAverageMbps"], 1.0);
    const json::Value short_run = summarize_download_windows({outcome(0, 7999, 350, steady)}, 7999);
    EXPECT_EQ(short_run["postStartupAverageMbps"], nullptr);
    EXPECT_EQ(short_run["postStartupWindowStartMs"], 3000);
    // A first byte at 0 gives exactly 2000, which is already a window's edge and is not rounded up
    // further.
    EXPECT_EQ(summarize_download_windows({outcome(0, 9000, 0, steady)}, 9000)["postStartupWindowStartMs"], 2000);

    const json::Value no_bytes = summarize_download_windows({outcome(0, 0, std::nullopt, {})}, 0);
    EXPECT_EQ(no_bytes["windows"], json::Value::array());
    EXPECT_EQ(no_bytes["firstByteMs"], nullptr);
    EXPECT_EQ(no_bytes["postStartupWindowStartMs"], nullptr);
    EXPECT_EQ(no_bytes["peakMbps"], nullptr);
}

// A download that took 0 ms is divided by 1 ms: 1000 * 8 bits in 1 ms are 8 Mbps. The sample still
// reports the true elapsedMs of 0.
TEST(SelfTestDownloads, SamplesDivideByAtLeastOneMillisecond) {
    const json::Value samples = describe_download_samples({outcome(1000, 0, std::nullopt, {})});
    EXPECT_EQ(samples, (json::Value{{{"averageMbps", 8.0},
                                     {"bytes", 1000},
                                     {"completionReason", "eof"},
                                     {"elapsedMs", 0},
                                     {"errorClass", nullptr},
                                     {"firstByteMs", nullptr},
                                     {"lastByteMs", nullptr},
                                     {"responseHeadersMs", nullptr}}}));
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
