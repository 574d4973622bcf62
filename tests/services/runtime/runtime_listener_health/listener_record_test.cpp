// The listener observation's written form (every key, null verification) and
// the rule that lets a limited cross-check hold back a listener restart.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/kernel/kernel_process/local_listeners.h"
#include "services/runtime/runtime_listener_health/restart_suppression.h"

namespace pyrrox::runtime_listener_health {
namespace {

using runtime_state::RuntimeVerification;

std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

RuntimeVerification suppressing() {
    RuntimeVerification v;
    v.status = "limited";
    v.owner_observation = "managed";
    v.managed_process_stable = true;
    v.socks_tcp_reachable = v.http_tcp_reachable = v.socks_protocol_ready = v.http_protocol_ready = true;
    v.elapsed_ms = 300;
    v.budget_ms = 300;
    v.reason = "owner table unavailable";
    return v;
}

TEST(ListenerObservationRecord, AllTwelveKeysInByteOrderWithNulls) {
    kernel_process::LocalListenerObservation o;
    o.source = "tcp-connect-fallback";
    o.socks_listening = true;
    o.native_observation_error = "GetExtendedTcpTable failed";
    o.checked_at = "2025-03-04T05:06:07+00:00";
    auto value = o.to_value();
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(keys_of(*value), (std::vector<std::string>{"checkedAt", "httpListening", "httpOwnerPids",
                                                         "managedProcessPid", "matchedOwnerPid", "nativeListenerCount",
                                                         "nativeObservationError", "nativeTcpRowCount",
                                                         "runtimeVerification", "socksListening", "socksOwnerPids",
                                                         "source"}));
    EXPECT_EQ(value->dump(), R"({"checkedAt":"2025-03-04T05:06:07+00:00","httpListening":false,"httpOwnerPids":[],)"
                             R"("managedProcessPid":null,"matchedOwnerPid":null,"nativeListenerCount":null,)"
                             R"("nativeObservationError":"GetExtendedTcpTable failed","nativeTcpRowCount":null,)"
                             R"("runtimeVerification":null,"socksListening":true,"socksOwnerPids":[],)"
                             R"("source":"tcp-connect-fallback"})");

    o.managed_process_pid = 4100;
    o.socks_owner_pids = {4100, 4100};
    o.runtime_verification = suppressing();
    o.runtime_verification->socks_failure_class = "deadline";
    o.runtime_verification->http_protocol_ready.reset();
    value = o.to_value();
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)["socksOwnerPids"].dump(), "[4100,4100]");
    const json::Value& verification = (*value)["runtimeVerification"];
    EXPECT_EQ(verification.size(), 12u);
    EXPECT_TRUE(verification["httpProtocolReady"].is_null());
    EXPECT_EQ(verification["socksFailureClass"], "deadline");
    EXPECT_EQ(verification["budgetMs"], 300);
}

TEST(ListenerRestartSuppression, OnlyAFullLimitedCheckWithinItsBudget) {
    struct Case {
        const char* name;
        std::function<void(RuntimeVerification&)> change;
        bool suppressed;
    };
    const Case cases[] = {
        {"elapsed equals the budget", [](RuntimeVerification&) {}, true},
        {"elapsed one past the budget", [](RuntimeVerification& v) { v.elapsed_ms = 301; }, false},
        {"owner absent", [](RuntimeVerification& v) { v.owner_observation = "absent"; }, true},
        {"owner unavailable", [](RuntimeVerification& v) { v.owner_observation = "unavailable"; }, true},
        {"owner unavailable, process not stable",
         [](RuntimeVerification& v) {
             v.owner_observation = "unavailable";
             v.managed_process_stable = false;
         },
         false},
        {"foreign owner", [](RuntimeVerification& v) { v.owner_observation = "foreign"; }, false},
        {"status unready", [](RuntimeVerification& v) { v.status = "unready"; }, false},
        {"zero budget",
         [](RuntimeVerification& v) {
             v.budget_ms = 0;
             v.elapsed_ms = 0;
         },
         false},
        {"socks connect not probed", [](RuntimeVerification& v) { v.socks_tcp_reachable.reset(); }, false},
        {"http connect not probed", [](RuntimeVerification& v) { v.http_tcp_reachable.reset(); }, false},
        {"socks protocol not probed", [](RuntimeVerification& v) { v.socks_protocol_ready.reset(); }, false},
        {"http protocol not probed", [](RuntimeVerification& v) { v.http_protocol_ready.reset(); }, false},
        {"http protocol failed", [](RuntimeVerification& v) { v.http_protocol_ready = false; }, false},
    };
    for (const Case& c : cases) {
        RuntimeVerification v = suppressing();
        c.change(v);
        EXPECT_EQ(is_listener_restart_suppressed(v), c.suppressed) << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::runtime_listener_health
