// The self test's files, the reachability summary and its second attempt, and
// the control API snapshot's forms against loopback stand-ins.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/sim/faults.h"
#include "services/diagnostics/self_test/control_api_snapshot.h"
#include "services/diagnostics/self_test/loopback_ports.h"
#include "services/diagnostics/self_test/self_test_files.h"
#include "services/diagnostics/self_test/site_reachability.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_self_test {
namespace {

namespace fs = std::filesystem;

TEST(SelfTestFiles, LinesAppendInOrderAndALostFolderLosesThem) {
    testing::TempMachine machine;
    testing::FakeTime time;
    const platform::Path log = machine.root() / "self-test.log";
    // Nothing moves the fake clock between the two calls, so both lines carry the same time and
    // only their order in the file tells them apart.
    append_self_test_log(log, "start", "begin isolated proxy-only self-test", time);
    append_self_test_log(log, "ports", "allocated loopback ports socks=1 http=2 api=3", time);
    EXPECT_EQ(platform::read_file(log).value(),
              "[2025-03-04T05:06:07+00:00] [proxy-only-selftest] phase=start begin isolated proxy-only self-test\n"
              "[2025-03-04T05:06:07+00:00] [proxy-only-selftest] phase=ports allocated loopback ports socks=1 http=2 api=3\n");
    // The folder is never created, and the writer does not create it either: afterwards the file
    // is still absent.
    const platform::Path gone = machine.root() / "removed" / "self-test.log";
    append_self_test_log(gone, "start", "lost", time);  // no folder: the line is lost, nothing thrown
    EXPECT_FALSE(fs::exists(gone));
}

TEST(SelfTestFiles, TheResultFileInTheLogsFolder) {
    testing::TempMachine machine;
    const auto path = write_self_test_result_file(json::Value{{"status", "pass"}, {"proxyOnly", true}});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), machine.roaming_app_data() / "pyrrox-desktop" / "logs");
    // The name carries a date, a time with milliseconds and two more numbers. The pattern fixes
    // only their form, since their values change from run to run.
    EXPECT_TRUE(std::regex_match(path->filename().string(),
                                 std::regex(R"(proxy-only-selftest-result-\d{8}-\d{6}\.\d{3}-\d+-\d+\.log)")))
        << *path;
    // The keys are written in sorted order, proxyOnly before status although it was given second,
    // with an indent of two spaces and no newline at the end.
    EXPECT_EQ(platform::read_file(*path).value(), "{\n  \"proxyOnly\": true,\n  \"status\": \"pass\"\n}");
    // A text that is not UTF-8 cannot be written: no path.
    EXPECT_FALSE(write_self_test_result_file(json::Value{{"nodeName", std::string("\xff")}}));
}

// A result that was not kept fails the self test, and leaves no cut file.
TEST(SelfTestFiles, AResultFileThatCannotBeWrittenFailsTheSelfTest) {
    // Runs keep_self_test_result with writing broken, then with writing restored. Success adds
    // resultPath to the document; failure adds resultFileError instead and turns the status into
    // "fail".
    testing::TempMachine machine;
    const fs::path logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    // Reads the folder again at each call. A folder that does not exist counts as no files,
    // because directory_iterator would throw on it.
    const auto result_files = [&] {
        std::vector<fs::path> found;
        if (!fs::exists(logs)) return found;
        for (const auto& entry : fs::directory_iterator(logs)) {
            if (entry.path().filename().string().starts_with("proxy-only-selftest-result-")) found.push_back(entry.path());
        }
        return found;
    };
    platform::sim::FaultSpec full;
    full.call = "WriteFile";
    full.status = 112;  // ERROR_DISK_FULL
    // always() keeps the fault in force for all three rows, so it has to be cleared before the
    // part that expects a file.
    ASSERT_TRUE(platform::sim::add_fault(full.always()));
    const struct {
        const char* status;
        json::Value failure_reason;
    } rows[] = {{"pass", "result_file_not_written"},
                {"limited", "result_file_not_written"},
                {"fail", "proxy_probe_failed"}};  // the earlier failure's reason stays
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        json::Value document{{"status", row.status}, {"proxyOnly", true}};
        // Only this row arrives with a reason of its own. The write failure must not replace it,
        // while "pass" and "limited" had none and take result_file_not_written.
        if (std::string(row.status) == "fail") document["failureReason"] = "proxy_probe_failed";
        keep_self_test_result(document);
        EXPECT_EQ(document["status"], "fail");
        EXPECT_EQ(document["failureReason"], row.failure_reason);
        // value() with an empty default turns a missing field into a failed check instead of an
        // exception.
        EXPECT_NE(document.value("resultFileError", std::string()).find("(os error 112)"), std::string::npos)
            << document.dump();
        EXPECT_FALSE(document.contains("resultPath"));
        // The failed write must leave nothing under the result name, or a cut file could be taken
        // for a kept result.
        EXPECT_TRUE(result_files().empty());
    }
    ASSERT_TRUE(platform::sim::clear_faults());
    json::Value kept{{"status", "pass"}};
    keep_self_test_result(kept);
    EXPECT_EQ(kept["status"], "pass");
    // Must stop the test here if the count is wrong, as the next line reads the first element.
    ASSERT_EQ(result_files().size(), 1u);
    EXPECT_EQ(kept["resultPath"], result_files()[0].string());
    EXPECT_FALSE(kept.contains("resultFileError"));
}

TEST(SelfTestSites, ErrorClassesAndFailureReasons) {
    // Case is ignored and the order of the checks decides when several words match. "http body was
    // not json" names both http and json and becomes "status". The text about a missing site URL
    // contains "connect" inside "connectivity", so it has to be recognised before the connect
    // check.
    const struct {
        const char* text;
        const char* error_class;
    } texts[] = {
        {"operation timed out after 15000 ms", "timeout"},
        {"Request TIMEOUT", "timeout"},
        {"Connection refused (os error 111)", "connect"},
        {"could not connect to proxy", "connect"},
        {"unexpected HTTP status 503", "status"},
        {"http body was not json", "status"},  // "http" is looked for first
        {"invalid JSON at line 1", "decode"},
        {"failed to decode body", "decode"},
        {"unexpected end of file", "unknown"},
        // A site without an address was never dialled: not a connect failure.
        {"connectivity site URL is not available in this build", "not_available_in_this_build"},
    };
    for (const auto& c : texts) EXPECT_EQ(classify_error_text(c.text), c.error_class) << c.text;

    // A reason that names a group of sites gets that group's class, and domestic is looked for
    // before global: a text with both words becomes domestic_reachability. A reason that names no
    // group, such as "proxy connect failed", gets the class its error text would have.
    const struct {
        const char* reason;
        json::Value error_class;
    } reasons[] = {
        {"Global sites unreachable", "international_reachability"},
        {"DOMESTIC check failed", "domestic_reachability"},
        {"domestic and global both failed", "domestic_reachability"},
        {"international check failed", "international_reachability"},
        {"google unreachable", "google_reachability"},
        {"proxy connect failed", "connect"},
        {"connectivity site URL is not available in this build", "not_available_in_this_build"},
    };
    for (const auto& c : reasons) {
        runtime_state::ProbeResult result;
        result.failure_reason = c.reason;
        // The summary's failureReason holds the class, never the raw reason text.
        EXPECT_EQ(summarize_site_reachability(result)["failureReason"], c.error_class) << c.reason;
    }
}

TEST(SelfTestSites, TheSummaryKeepsVerdictsWithoutAddressesOrRawErrors) {
    runtime_state::ProbeResult result;
    result.local_proxy_ready = true;
    result.domestic_reachable = true;
    // Fills one target by position. Latency is set only when given, so a site that did not answer
    // shows null in the summary rather than 0.
    const auto target = [](const char* key, const char* url, bool reachable, std::optional<std::uint16_t> status,
                           std::optional<unsigned> latency, std::optional<std::string> error) {
        runtime_state::ProbeTargetStatus t;
        t.key = key;
        t.url = url;
        t.reachable = reachable;
        t.status_code = status;
        if (latency) t.latency_ms = *latency;
        t.error = std::move(error);
        return t;
    };
    // The address stands both in url and inside the second error text, so the search for ".test"
    // at the end catches a leak by either way.
    result.targets = {target("taobao", "https://secret-site.test/", true, 200, 42, std::nullopt),
                      target("google", "https://other.test/", false, std::nullopt, std::nullopt,
                             "Connection refused by https://other.test/")};
    const json::Value summary = summarize_site_reachability(result);
    // The whole document is compared, so a new field fails here until it is added on purpose. The
    // error text appears only as its class, "connect".
    EXPECT_EQ(summary, (json::Value{
                           {"domesticReachable", true},
                           {"failureReason", nullptr},
                           {"globalReachable", false},
                           {"googleReachable", false},
                           {"localProxyReady", true},
                           {"targets",
                            {{{"errorClass", nullptr}, {"key", "taobao"}, {"latencyMs", 42}, {"reachable", true},
                              {"statusCode", 200}},
                             {{"errorClass", "connect"}, {"key", "google"}, {"latencyMs", nullptr},
                              {"reachable", false}, {"statusCode", nullptr}}}},
                       }));
    EXPECT_EQ(summary.dump().find(".test"), std::string::npos);
}

TEST(SelfTestSites, ADeadProxyIsTriedTwice) {
    testing::TempMachine machine;
    testing::FakeTime time;
    const platform::Path log = machine.root() / "self-test.log";
    const std::uint16_t dead = allocate_loopback_port().value();
    // This site would answer with 204 if it were asked directly. The result still says the proxy
    // is not ready, so the dead proxy is what decides.
    testing::LocalHttpServer site([](httplib::Server& s) { s.Get("/", [](auto&, auto& res) { res.status = 204; }); });
    // Only the first site has an address; the other three are left blank.
    proxy_diagnostics::ProbeSites sites{{{"taobao", site.url("/")}, {"bing", ""}, {"github", ""}, {"google", ""}}, ""};

    const auto result = probe_loopback_reachability("http://127.0.0.1:" + std::to_string(dead), log, sites, time, time);
    EXPECT_FALSE(result.local_proxy_ready);
    // Exactly one pause: between the two attempts, and none after the second.
    EXPECT_EQ(time.sleeps(), (std::vector<std::chrono::nanoseconds>{kSecondAttemptPause}));
    const std::string text = platform::read_file(log).value();
    EXPECT_NE(text.find("phase=sites attempt=1 summary={"), std::string::npos) << text;
    EXPECT_NE(text.find("phase=sites attempt=2 summary={"), std::string::npos) << text;
    // The log receives the summary, so the site's address must not show up there either.
    EXPECT_EQ(text.find(site.url("/")), std::string::npos);
}

TEST(SelfTestControlApi, TheFormsOfItsAnswer) {
    std::string seen_authorization;
    const std::uint16_t dead = allocate_loopback_port().value();
    // With no answer at all there is no statusCode field, unlike the refused form at the end of
    // this test.
    EXPECT_EQ(probe_control_api_connections(dead, "s"), (json::Value{{"errorClass", "connect"}, {"reachable", false}}));

    struct Case {
        const char* name;
        const char* body;
        json::Value figures;  // connectionCount, download, upload
    };
    // "upload" and "download" win over the Total fields: with upload 1 and uploadTotal 10 the
    // figure is 1. A fraction, a negative number and connections that are not an array each become
    // null, not a rounded or zero figure. A body that is not JSON still counts as reachable, since
    // the status was 200.
    const Case cases[] = {
        {"the kernel's totals", R"({"uploadTotal":10,"downloadTotal":20,"connections":[{},{}]})", {2, 20, 10}},
        {"upload and download first", R"({"upload":1,"uploadTotal":10,"download":2,"connections":[]})", {0, 2, 1}},
        {"a fraction and a negative", R"({"upload":1.5,"download":-3,"connections":{}})", {nullptr, nullptr, nullptr}},
        {"not JSON", "<html>", {nullptr, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server for each row. Its handler refers to the row and to seen_authorization, and
        // both outlive the server.
        testing::LocalHttpServer answering([&](httplib::Server& s) {
            s.Get("/connections", [&](const httplib::Request& req, httplib::Response& res) {
                seen_authorization = req.get_header_value("Authorization");
                res.set_content(c.body, "application/json");
            });
        });
        EXPECT_EQ(probe_control_api_connections(answering.port(), "abc"),
                  (json::Value{{"connectionCount", c.figures[0]},
                               {"download", c.figures[1]},
                               {"reachable", true},
                               {"statusCode", 200},
                               {"upload", c.figures[2]}}));
        // The secret given to the probe has to arrive as a bearer token, in this exact form.
        EXPECT_EQ(seen_authorization, "Bearer abc");
    }
    testing::LocalHttpServer refusing([](httplib::Server& s) {
        s.Get("/connections", [](auto&, auto& res) {
            res.status = 401;
            res.set_content(R"({"message":"Unauthorized"})", "application/json");
        });
    });
    // A status other than success is not reachable: the code is kept, and the three figures are
    // left out rather than set to null.
    EXPECT_EQ(probe_control_api_connections(refusing.port(), "abc"),
              (json::Value{{"errorClass", "status"}, {"reachable", false}, {"statusCode", 401}}));
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
