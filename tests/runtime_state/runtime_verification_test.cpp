/*
 * Checks how an optional RuntimeVerification joins an enclosing JSON object, once through the
 * streaming writer and once into an in-memory value. On either path the serializer adds the
 * runtimeVerification key itself, beside whatever the caller has already put there. Unset members
 * and a missing record come out as null instead of being left out, so readers find the same keys
 * each time.
 */
#include "runtime_state/runtime_verification.h"

#include <gtest/gtest.h>

#include "foundation/json/writer.h"

namespace pyrrox::runtime_state {
namespace {

// serialize writes the key as well as the value, so it runs while the object is open and no key is
// waiting for its value.
std::string written(const std::optional<RuntimeVerification>& verification) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("source");
    w.string("windows-tcp-listener-table");
    RuntimeVerification::serialize(w, verification);
    w.end_object();
    return w.take();
}

TEST(RuntimeVerification, BothWritersGiveTwelveKeysInOrderWithNulls) {
    RuntimeVerification v;
    v.status = "unready";
    v.owner_observation = "absent";
    v.managed_process_stable = false;
    v.elapsed_ms = 3;
    v.budget_ms = 300;
    v.reason = "managed-process-unavailable";
    EXPECT_EQ(written(v),
              R"({"source":"windows-tcp-listener-table","runtimeVerification":{"status":"unready",)"
              R"("ownerObservation":"absent","managedProcessStable":false,"socksTcpReachable":null,)"
              R"("httpTcpReachable":null,"socksProtocolReady":null,"httpProtocolReady":null,)"
              R"("socksFailureClass":null,"httpFailureClass":null,"elapsedMs":3,"budgetMs":300,)"
              R"("reason":"managed-process-unavailable"}})");

    // The same object is reused, so elapsed_ms and budget_ms keep their values of 3 and 300; the
    // budgetMs check below relies on that.
    v.status = "limited";
    v.owner_observation = "managed";
    v.managed_process_stable = true;
    v.socks_tcp_reachable = true;
    v.http_tcp_reachable = true;
    v.socks_protocol_ready = true;
    v.http_protocol_ready = false;
    v.http_failure_class = "invalid-response";
    v.reason = "local-protocol-unready";
    json::Value map = json::Value::object();
    map["source"] = "tcp-connect-fallback";
    RuntimeVerification::serialize_to_value(map, v);
    const auto& entry = map.at("runtimeVerification");
    // The count includes socksFailureClass, which is unset here but still present as null.
    EXPECT_EQ(entry.size(), 12u);
    EXPECT_TRUE(entry.at("socksFailureClass").is_null());
    EXPECT_EQ(entry.at("httpFailureClass"), "invalid-response");
    EXPECT_EQ(entry.at("httpProtocolReady"), false);
    EXPECT_EQ(entry.at("budgetMs"), 300u);
    EXPECT_EQ(map.at("source"), "tcp-connect-fallback");
}

TEST(RuntimeVerification, AbsentRecordIsWrittenAsNull) {
    EXPECT_EQ(written(std::nullopt), R"({"source":"windows-tcp-listener-table","runtimeVerification":null})");
    json::Value map = json::Value::object();
    RuntimeVerification::serialize_to_value(map, std::nullopt);
    EXPECT_EQ(json::to_compact(map), R"({"runtimeVerification":null})");
}

}  // namespace
}  // namespace pyrrox::runtime_state
