// The comparison of two runtime identity readbacks taken around a measurement.
#include "services/runtime/runtime_probe/probe_comparison.h"

#include <functional>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"

namespace pyrrox::runtime_probe {
namespace {

using json::Value;

// A readback of a connected, settled runtime whose HTTP listener is the bundled kernel.
Value settled() {
    return Value{{"appliedIntentRevision", 7},
                 {"capturedAt", "2025-03-04T05:06:07+00:00"},
                 {"collectionErrors", Value::array()},
                 {"connectionStartedAt", "2025-03-04T05:00:00+00:00"},
                 {"httpPortOwner",
                  {{"creationTime", 133000000000000000ULL},
                   {"executableMatchesBundledKernel", true},
                   {"observed", true},
                   {"pid", 4242}}},
                 {"intentRevision", 7},
                 {"nodeFingerprint", "sha256:00"},
                 {"runtimeConnected", true}};
}

struct Verdict {
    bool session, owner, consistent;
    bool operator==(const Verdict&) const = default;
};

Verdict judge(const Value& before, const Value& after) {
    Value c = compare_runtime_probes(before, after);
    return {c.at("stableSession").get<bool>(), c.at("stablePortOwner").get<bool>(),
            c.at("consistentBoundaryOwnership").get<bool>()};
}

TEST(RuntimeProbeComparison, SettledBoundariesAreConsistentAndCopied) {
    Value before = settled();
    Value after = settled();
    after["capturedAt"] = "2025-03-04T05:06:09+00:00";
    Value c = compare_runtime_probes(before, after);
    EXPECT_EQ(json::to_compact(c).substr(0, 9), R"({"after":)");
    EXPECT_EQ(c.at("before"), before);
    EXPECT_EQ(c.at("after"), after);
    EXPECT_EQ(c.at("scope"), "probe-interval-boundaries-not-per-request-trace");
    EXPECT_EQ(judge(before, after), (Verdict{true, true, true}));
    EXPECT_TRUE(port_owner_identity_equal(before, after));
}

TEST(RuntimeProbeComparison, EdgeTable) {
    struct Case {
        const char* name;
        std::function<void(Value& before, Value& after)> change;
        Verdict verdict;
    };
    const Case cases[] = {
        {"not connected after: session still stable",
         [](Value&, Value& a) { a["runtimeConnected"] = false; }, {true, true, false}},
        {"no fingerprint on either side", [](Value& b, Value& a) { b["nodeFingerprint"] = a["nodeFingerprint"] = nullptr; },
         {false, true, false}},
        {"intent not yet applied at the start",
         [](Value& b, Value& a) { b["appliedIntentRevision"] = a["appliedIntentRevision"] = 6; }, {false, true, false}},
        {"intent moved during the interval", [](Value&, Value& a) { a["intentRevision"] = 8; }, {false, true, false}},
        {"start time missing after", [](Value&, Value& a) { a.erase("connectionStartedAt"); }, {false, true, false}},
        {"revision as a fraction after", [](Value&, Value& a) { a["intentRevision"] = 7.0; }, {false, true, false}},
        {"pid 0 on both sides",
         [](Value& b, Value& a) { b["httpPortOwner"]["pid"] = a["httpPortOwner"]["pid"] = 0; }, {true, false, false}},
        {"pid as a fraction on both sides",
         [](Value& b, Value& a) { b["httpPortOwner"]["pid"] = a["httpPortOwner"]["pid"] = 4242.0; },
         {true, false, false}},
        {"owner restarted: new creation time",
         [](Value&, Value& a) { a["httpPortOwner"]["creationTime"] = 133000000000000001ULL; }, {true, false, false}},
        {"two owners after",
         [](Value&, Value& a) { a["httpPortOwner"] = Value{{"observed", false}, {"ownerCount", 2}}; },
         {true, false, false}},
        {"owner is not the bundled kernel",
         [](Value& b, Value&) { b["httpPortOwner"]["executableMatchesBundledKernel"] = false; }, {true, false, false}},
        {"an error collected before",
         [](Value& b, Value&) { b["collectionErrors"].push_back("native HTTP port/process ownership unavailable"); },
         {true, true, false}},
        {"no error list after", [](Value&, Value& a) { a.erase("collectionErrors"); }, {true, true, false}},
        {"signed and unsigned integers of one value", [](Value& b, Value& a) {
             b["intentRevision"] = b["appliedIntentRevision"] = std::int64_t{7};
             a["intentRevision"] = std::uint64_t{7};
         }, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value before = settled();
        Value after = settled();
        c.change(before, after);
        EXPECT_EQ(judge(before, after), c.verdict);
    }
}

TEST(RuntimeProbeComparison, ReadbacksThatAreNotObjectsFailEveryTest) {
    EXPECT_EQ(judge(Value("x"), settled()), (Verdict{false, false, false}));
    EXPECT_EQ(judge(settled(), Value::array()), (Verdict{false, false, false}));
    EXPECT_FALSE(port_owner_identity_equal(settled(), Value(nullptr)));
}

}  // namespace
}  // namespace pyrrox::runtime_probe
