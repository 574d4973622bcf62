// Remote rule sets: the first fetch decides the start; then one conditional
// request per interval, the ETag of the last 200 that loaded, old rules kept
// on failure, and new rules for the flows routed after a change.
#include <csignal>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/background_process.h"
#include "support/flow_client.h"
#include "support/local_servers.h"

namespace pyrrox::testing {
namespace {

// Serves a rule set from a local HTTP server and watches how a kernel fetches it, applies it and
// reports on it. The server's handler scripts its answers, while the test asks for routing
// decisions over the flow socket and reads the log to learn when an update has taken effect.
// Handler and test run on different threads, so the request record is guarded by a mutex and the
// start and stop of a fetch are ordered by promises. The other tests cover a first fetch that is
// refused and one that is still open when SIGTERM arrives.
const std::string kCredential = "Bearer " + std::string(64, 'c');

Document remote_document(const TempDir& dir, std::uint16_t socks, const std::string& url) {
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}}, {{"tag", "blocked"}, {"type", "block"}}});
    // The route rule refers to the set by tag: hosts in the fetched list are blocked, and the rest
    // go to the final "direct". Swapping the list therefore flips the outcome of a flow.
    Document rules = Document::array({{{"rule_set", "program-blocked"}, {"outbound", "blocked"}}});
    Document document = listener_document(dir, socks, free_port(), outbounds, rules, "direct");
    document["route"]["rule_set"] = {{{"type", "remote"},
                                      {"tag", "program-blocked"},
                                      {"format", "source"},
                                      {"url", url},
                                      {"update_interval", "1s"},
                                      {"http_client", {{"headers", {{"Authorization", {kCredential}}}}, {"version", 1}}}}};
    return document;
}

std::string rules_for(const std::string& domain) {
    return R"({"version":5,"rules":[{"domain":[")" + domain + R"("]}]})";
}

TEST(KernelRemoteRuleSets, ConditionalUpdatesReplaceRulesOnlyWhenTheyLoad) {
    struct Seen {
        std::string authorization;
        std::string if_none_match;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    LocalHttpServer source([&](httplib::Server& server) {
        server.Get("/B.json", [&](const httplib::Request& request, httplib::Response& response) {
            // The test thread reads the same vector while the server is answering.
            std::lock_guard lock(mutex);
            // The request is recorded before the switch, so size() is its number counted from 1.
            // The script is: "v1" with a.test, 304, "v2" with b.test, then 500 for the fourth and
            // later ones.
            seen.push_back({request.get_header_value("Authorization"), request.get_header_value("If-None-Match")});
            response.set_header("Connection", "close");
            switch (seen.size()) {
                case 1:
                    response.set_header("ETag", "\"v1\"");
                    response.set_content(rules_for("a.test"), "application/json");
                    break;
                case 2: response.status = 304; break;
                case 3:
                    response.set_header("ETag", "\"v2\"");
                    response.set_content(rules_for("b.test"), "application/json");
                    break;
                default: response.status = 500;
            }
        });
    });
    TempDir dir;
    std::uint16_t socks = free_port();
    std::string socket_path = (dir.path() / "flows.sock").string();
    RunningKernel kernel(dir, remote_document(dir, socks, source.url("/B.json")), socks,
                         {{"PYRROX_KERNEL_FLOW_SOCKET", socket_path}});
    FlowClient flows(socket_path);
    // Asks the kernel how it would treat a TCP flow from the socks inbound to the destination; the
    // answer is "block" or "route".
    auto outcome = [&](const std::string& destination) {
        return flows.open("socks-in", "tcp", "127.0.0.1:40000", destination)["outcome"].get<std::string>();
    };
    auto requests = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    // These two must be asked before the third request brings the new list, hence directly after
    // the start.
    EXPECT_EQ(outcome("a.test:80"), "block");
    EXPECT_EQ(outcome("b.test:80"), "route");
    ASSERT_TRUE(wait_until([&] { return requests() >= 3; }, std::chrono::seconds(10)));
    // The count rises before the answer is sent, so three requests do not yet mean that the new
    // rules are in force. The log line does.
    ASSERT_TRUE(wait_until([&] { return kernel.log().find("updated rule-set program-blocked") != std::string::npos; }));
    EXPECT_EQ(outcome("a.test:80"), "route");
    EXPECT_EQ(outcome("b.test:80"), "block");
    // Five, not four: the fifth request shows which ETag is sent after a failed one, and seen[4]
    // is read below.
    ASSERT_TRUE(wait_until([&] { return requests() >= 5; }, std::chrono::seconds(10)));
    ASSERT_TRUE(wait_until([&] { return kernel.log().find("fetch rule-set program-blocked: unexpected status: 500") != std::string::npos; }));
    // A 500 leaves the rules of the last good answer in place.
    EXPECT_EQ(outcome("b.test:80"), "block");
    EXPECT_EQ(kernel.stop(), 0);

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0].authorization, kCredential);
    // The first fetch has no earlier answer to refer to, so it is unconditional.
    EXPECT_EQ(seen[0].if_none_match, "");
    EXPECT_EQ(seen[1].if_none_match, "\"v1\"");
    // The 304 carried no ETag, and "v1" stays in use after it.
    EXPECT_EQ(seen[2].if_none_match, "\"v1\"");
    EXPECT_EQ(seen[3].if_none_match, "\"v2\"");
    // The failed fourth request does not clear the tag either.
    EXPECT_EQ(seen[4].if_none_match, "\"v2\"");
    std::string log = kernel.log();
    EXPECT_NE(log.find("INFO router: update rule-set program-blocked: not modified\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG router: updating rule-set program-blocked from URL: " + source.url("/B.json")), std::string::npos);
    // The search is for the bare token without "Bearer ", so it would also find one logged in
    // another form.
    EXPECT_EQ(log.find(std::string(64, 'c')), std::string::npos) << "the credential reached the log";
}

TEST(KernelRemoteRuleSets, FailedFirstFetchStopsTheStart) {
    LocalHttpServer source([](httplib::Server& server) {
        server.Get("/B.json", [](const httplib::Request&, httplib::Response& response) { response.status = 401; });
    });
    TempDir dir;
    std::uint16_t socks = free_port();
    std::string path = write_document(dir, remote_document(dir, socks, source.url("/B.json")));
    // The command runs to its end: a refused first fetch makes the kernel exit by itself, with the
    // status as its one line on stderr.
    ProcessResult result = run_kernel_command(dir, {"--disable-color", "run", "-c", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "FATAL[0000] initial rule-set: program-blocked: unexpected status: 401 Unauthorized\n");
    // Nothing was bound: the listeners log their start, and there is none.
    EXPECT_EQ(read_file((dir.path() / "log.txt").string()).find("tcp server started"), std::string::npos);
}

// A stop that comes while the kernel still starts (here, in its first fetch)
// waits for the start and ends the run cleanly, as one after the start does.
TEST(KernelRemoteRuleSets, AStopDuringTheFirstFetchEndsTheRunCleanly) {
    std::promise<void> asked, stopped;
    // A promise can be set once; a second set_value throws. The flag keeps a repeated request from
    // doing that inside the handler.
    auto asked_once = std::make_shared<std::once_flag>();
    // The future is shared so that more than one handler call could wait on it.
    std::shared_future<void> go = stopped.get_future().share();
    LocalHttpServer source([&](httplib::Server& server) {
        server.Get("/B.json", [&, go](const httplib::Request&, httplib::Response& response) {
            std::call_once(*asked_once, [&] { asked.set_value(); });
            // Holds the answer back, which keeps the kernel inside its first fetch until the test
            // lets go.
            go.wait();
            response.set_header("Connection", "close");
            response.set_content(rules_for("a.test"), "application/json");
        });
    });
    TempDir dir;
    std::uint16_t socks = free_port();
    std::string path = write_document(dir, remote_document(dir, socks, source.url("/B.json")));
    // RunningKernel would not do here: it waits for a port to accept, and the start cannot finish
    // while the fetch is held.
    BackgroundProcess kernel(kernel_executable(), {"--disable-color", "run", "-c", path}, {}, dir.path().string(),
                             (dir.path() / "kernel.out").string(), (dir.path() / "kernel.err").string());
    const bool fetching = asked.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The signal is sent before the answer is released, so it falls within the start.
    if (fetching) kernel.signal(SIGTERM);
    // Released even when no request came, and ahead of the ASSERT, which leaves the test on
    // failure; a handler still waiting would otherwise stay blocked while the server shuts down.
    stopped.set_value();
    ASSERT_TRUE(fetching) << "the kernel never asked for its rule set";
    EXPECT_EQ(kernel.wait(), 0) << read_file((dir.path() / "kernel.err").string());
    EXPECT_FALSE(port_accepts(socks));
}

}  // namespace
}  // namespace pyrrox::testing
