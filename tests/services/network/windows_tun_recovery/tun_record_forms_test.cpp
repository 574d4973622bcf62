// The DNS baseline, the clean-up report and the TUN observation in every form
// the recovery reports use: the readers' defaults and refusals, the field
// writers in both layouts, and the value forms.
#include <gtest/gtest.h>

#include "services/network/windows_tun_recovery/tun_cleanup_report.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"
#include "services/network/windows_tun_recovery/tun_residue.h"

namespace pyrrox::windows_tun_recovery {
namespace {

NativeTunDnsObservation advertising(std::uint32_t index, std::uint64_t own_servers) {
    NativeTunDnsObservation o;
    o.interface_index = index;
    o.assigned_count = own_servers;
    o.current_pyrrox_config_match_count = own_servers;
    o.hazardous_route_count = 0;
    o.interface_active = false;
    o.entries.push_back({{}, "ipv4", std::string(kDnsCurrentConfig), "sha256:aa"});
    return o;
}

NativePhysicalDnsBaseline sample_baseline() {
    NativePhysicalDnsBaseline b;
    b.checked = true;
    b.physical_adapter_count = 1;
    b.physical_dns_server_count = 2;
    b.pyrrox_tun_dns_server_count = 3;
    b.tun_dns_observations = {advertising(40, 1), advertising(41, 2)};
    NativeTunCleanupReport report;
    report.captured_at = "2026-01-02T03:04:05.5+00:00";
    report.before = {advertising(40, 1)};
    report.removed_addresses = 2;
    report.errors = {"e"};
    b.last_tun_cleanup = report;
    b.errors = {"Pyrrox TUN adapter still advertises 3 DNS server(s)"};
    return b;
}

TEST(TunRecordForms, BaselineReaderRequiresItsCountsAndErrorsAndDefaultsTheRest) {
    const std::string minimal =
        R"({"checked":true,"physicalAdapterCount":1,"physicalDnsServerCount":0,"pyrroxTunDnsServerCount":0,)"
        R"("errors":[],"extra":{"a":[1]}})";
    auto read = NativePhysicalDnsBaseline::deserialize(minimal);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE((*read)->tun_dns_observations.empty());
    EXPECT_FALSE((*read)->last_tun_cleanup);
    EXPECT_EQ((*read)->physical_adapter_count, 1u);

    auto with_null_report = NativePhysicalDnsBaseline::deserialize(
        R"({"checked":false,"physicalAdapterCount":0,"physicalDnsServerCount":0,"pyrroxTunDnsServerCount":0,)"
        R"("lastTunCleanup":null,"errors":["x"]})");
    ASSERT_TRUE(with_null_report.ok()) << with_null_report.error();
    EXPECT_FALSE((*with_null_report)->last_tun_cleanup);
    EXPECT_EQ((*with_null_report)->errors, std::vector<std::string>{"x"});

    auto none = NativePhysicalDnsBaseline::deserialize(" null ");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    // Each required key left out in turn; then the refusals of what is there.
    for (const char* key : {"checked", "physicalAdapterCount", "physicalDnsServerCount", "pyrroxTunDnsServerCount",
                            "errors"}) {
        auto value = json::Value::parse(minimal);
        value.erase(key);
        auto missing = NativePhysicalDnsBaseline::deserialize(json::to_compact(value));
        ASSERT_FALSE(missing.ok()) << key;
        EXPECT_TRUE(missing.error().starts_with("missing field `" + std::string(key) + "` at line 1")) << missing.error();
    }
    struct Case {
        std::string text;
        std::string error;
    };
    const Case failures[] = {
        {R"({"checked":true,"checked":true})", "duplicate field `checked` at line 1 column 25"},
        {R"({"checked":null})", "invalid type: null, expected a boolean at line 1 column 15"},
        {R"({"physicalAdapterCount":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {R"({"tunDnsObservations":null})", "invalid type: null, expected a sequence at line 1 column 26"},
        {R"({"tunDnsObservations":[7]})", "invalid type: integer `7`, expected struct NativeTunDnsObservation "
                                          "at line 1 column 24"},
        {R"({"lastTunCleanup":"none"})", "invalid type: string \"none\", expected struct NativeTunCleanupReport "
                                         "at line 1 column 24"},
        {"[true,1,2]", "invalid length 3, expected struct NativePhysicalDnsBaseline with 7 elements "
                       "at line 1 column 10"},
        {"true", "invalid type: boolean `true`, expected struct NativePhysicalDnsBaseline at line 1 column 4"},
    };
    for (const auto& c : failures) {
        auto read_failure = NativePhysicalDnsBaseline::deserialize(c.text);
        ASSERT_FALSE(read_failure.ok()) << c.text;
        EXPECT_EQ(read_failure.error(), c.error);
    }
}

TEST(TunRecordForms, ReportAndEntriesReadWithDefaultsAndNullAsNoReport) {
    auto empty = NativeTunCleanupReport::deserialize("{}");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->value(), NativeTunCleanupReport{});
    EXPECT_FALSE(NativeTunCleanupReport::deserialize("null")->has_value());
    auto null_list = NativeTunCleanupReport::deserialize(R"({"after":null})");
    ASSERT_FALSE(null_list.ok());
    EXPECT_EQ(null_list.error(), "invalid type: null, expected a sequence at line 1 column 13");

    auto entries = NativeTunDnsEntry::deserialize_list(
        R"([["ipv6","non-routable","sha256:ab"],{"classification":"other-or-unknown","z":0},[]])");
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].family, "ipv6");
    EXPECT_EQ((*entries)[1].classification, "other-or-unknown");
    EXPECT_EQ((*entries)[1].family, "");
    EXPECT_EQ((*entries)[2], NativeTunDnsEntry{});
    auto bad_entry = NativeTunDnsEntry::deserialize_list(R"([{"family":"ipv4"},{"family":4}])");
    ASSERT_FALSE(bad_entry.ok());
    EXPECT_EQ(bad_entry.error(), "invalid type: integer `4`, expected a string at line 1 column 30");
    EXPECT_FALSE(NativeTunDnsEntry::deserialize_list("null").ok());

    auto observations = NativeTunDnsObservation::deserialize_list(R"([{},{"interfaceIndex":9}])");
    ASSERT_TRUE(observations.ok()) << observations.error();
    ASSERT_EQ(observations->size(), 2u);
    EXPECT_EQ((*observations)[1].interface_index, 9u);
    EXPECT_EQ(NativeTunDnsObservation::deserialize_field("interfaceIndex"), 0u);
    EXPECT_EQ(NativeTunDnsObservation::deserialize_field("entries"), 26u);
    EXPECT_EQ(NativeTunDnsObservation::deserialize_field("InterfaceIndex"), std::nullopt);
}

TEST(TunRecordForms, FieldWritersNestAtTheEnclosingIndentation) {
    NativePhysicalDnsBaseline b;
    b.checked = true;
    b.errors = {"no usable physical adapter for DNS baseline"};
    NativeTunCleanupReport report;
    report.captured_at = "t";
    b.last_tun_cleanup = report;

    json::Writer pretty(json::Layout::File);
    pretty.begin_object();
    NativePhysicalDnsBaseline::serialize(pretty, b);
    NativeTunCleanupReport::serialize_field(pretty, std::nullopt);
    pretty.end_object();
    EXPECT_EQ(pretty.take(), R"({
  "dnsBaseline": {
    "checked": true,
    "physicalAdapterCount": 0,
    "physicalDnsServerCount": 0,
    "pyrroxTunDnsServerCount": 0,
    "tunDnsObservations": [],
    "lastTunCleanup": {
      "capturedAt": "t",
      "before": [],
      "after": [],
      "removedAddresses": 0,
      "clearedDnsFamilies": 0,
      "inertAdapters": 0,
      "inactivePreservedAdapters": 0,
      "assignmentChangedDuringRecovery": false,
      "errors": []
    },
    "errors": [
      "no usable physical adapter for DNS baseline"
    ]
  },
  "lastTunCleanup": null
})");

    json::Writer compact(json::Layout::Compact);
    compact.begin_object();
    NativePhysicalDnsBaseline::serialize(compact, std::nullopt);
    NativeTunCleanupReport::serialize_field(compact, report);
    compact.end_object();
    EXPECT_EQ(compact.take(), R"({"dnsBaseline":null,"lastTunCleanup":)" + report.serialize() + "}");

    // What the writers wrote, the readers read back whole.
    auto full = sample_baseline();
    for (const auto& text : {full.serialize(), full.serialize_pretty()}) {
        auto back = NativePhysicalDnsBaseline::deserialize(text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->value(), full);
    }
}

TEST(TunRecordForms, ValueFormsCarryEveryKeyWithNullsAndReadBack) {
    auto full = sample_baseline();
    auto value = full.to_value();
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value->size(), 7u);
    const auto& observations = value->at("tunDnsObservations");
    ASSERT_EQ(observations.size(), 2u);
    EXPECT_EQ(observations[0].size(), 27u);
    EXPECT_TRUE(observations[0].at("recoveryInert").is_null());
    EXPECT_EQ(value->at("lastTunCleanup").at("before")[0].at("interfaceIndex"), 40);
    // Sorted at every level: "checked" leads and "tunDnsObservations" closes.
    const std::string text = json::to_compact(*value);
    EXPECT_TRUE(text.starts_with(R"({"checked":true,"errors":["Pyrrox TUN)")) << text;
    EXPECT_TRUE(text.ends_with(R"("windowsPlaceholderCount":0,"writerAttribution":""}]})")) << text;
    auto back = NativePhysicalDnsBaseline::from_value(*value);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, full);

    auto list = NativeTunDnsObservation::to_value_list(full.tun_dns_observations);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, observations);
    EXPECT_TRUE(NativeTunCleanupReport::to_value(std::nullopt)->is_null());
    EXPECT_EQ(*NativeTunCleanupReport::to_value(full.last_tun_cleanup), value->at("lastTunCleanup"));

    full.last_tun_cleanup.reset();
    EXPECT_TRUE(full.to_value()->at("lastTunCleanup").is_null());
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
