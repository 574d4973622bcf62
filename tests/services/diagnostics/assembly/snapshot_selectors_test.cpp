// The own-TUN rules of the takeover wait and of the snapshot, the item
// references, and the snapshot's selectors.
#include <gtest/gtest.h>

#include "services/diagnostics/assembly/json_item_refs.h"
#include "services/diagnostics/assembly/own_tun_adapter.h"
#include "services/diagnostics/assembly/snapshot_selectors.h"

namespace pyrrox::diagnostic_assembly {
namespace {

// Checks two separate rules for recognising the program's own TUN adapter, and the JSON helpers
// that feed them. collect_json_item_refs turns a member into pointers to its items, the rules read
// through those pointers, and copy_value_refs_to_array builds an array again for comparison, so
// the JSON value must outlive the references. The wait's rule reads "Name" before "name" and can
// be given an expected name; the snapshot's rule reads "name" first and takes none.
TEST(OwnTunAdapter, TheWaitsRule) {
    const std::optional<std::string_view> none;
    const std::optional<std::string_view> named = "Pyrrox TUN";
    // A row pairs an adapter entry with the expected name and the verdict. The two WinTun rows
    // differ just in the expected name: without one the description is enough, with one it is not.
    const struct {
        json::Value entry;
        std::optional<std::string_view> expected;
        bool own;
    } cases[] = {
        {{{"interfaceAlias", "pyrrox tun"}}, named, true},           // the expected name, any case
        {{{"Name", "PYRROX TUN"}}, named, true},
        {{{"interfaceAlias", "Pyrrox TUN 2"}}, named, true},         // the product prefix
        {{{"name", "pyrrox TUN"}}, none, false},                     // the prefix counts case
        {{{"name", "Pyrrox"}}, none, false},
        {{{"Name", 7}, {"name", "Pyrrox TUN"}}, none, true},         // "Name" not a string: "name"
        {{{"Name", "eth0"}, {"name", "Pyrrox TUN"}}, none, false},   // "Name" wins
        {{{"InterfaceDescription", "WinTun Userspace Tunnel"}}, none, true},
        {{{"InterfaceDescription", "WinTun Userspace Tunnel"}}, named, false},
        {{{"isPyrroxTun", true}}, none, true},
        {{{"isPyrroxTun", "true"}}, none, false},
        {{{"isPyrroxTun", true}, {"Status", "DOWN"}}, none, false},  // down outweighs everything
        {{{"isPyrroxTun", true}, {"Status", 3}, {"status", "Down"}}, none, false},
        {{{"interfaceAlias", "Pyrrox TUN"}, {"status", "Disconnected"}}, none, true},
        {json::Value("Pyrrox TUN"), none, false},
        {{{"interfaceAlias", "Pyrrox TUN\xC3\xA9"}}, "Pyrrox TUN\xC3\x89", true},  // prefix still holds
        {{{"interfaceAlias", "tun\xC3\xA9"}}, "TUN\xC3\x89", false},                // non-ASCII never folded
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_tun_adapter(c.entry, c.expected), c.own) << c.entry.dump();
    const json::Value list{{{"name", "eth0"}}, {{"isPyrroxTun", true}}};
    const json::Value holder{{"a", list}};
    EXPECT_TRUE(any_own_tun_adapter(collect_json_item_refs(holder, "a"), none));
}

// Items are not filtered by type: a number, an object and a string give three references. A lone
// object gives one reference to itself, while a string, a missing key or an array at the top gives
// none.
TEST(JsonItemRefs, ArraysSingleObjectsAndNothingElse) {
    const json::Value value{{"list", {1, {{"x", 1}}, "s"}}, {"one", {{"x", 2}}}, {"text", "s"}};
    const ValueRefs list = collect_json_item_refs(value, "list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], &value["list"][1]);  // a reference into the value, not a copy
    const ValueRefs one = collect_json_item_refs(value, "one");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], &value["one"]);
    EXPECT_TRUE(collect_json_item_refs(value, "text").empty());
    EXPECT_TRUE(collect_json_item_refs(value, "missing").empty());
    EXPECT_TRUE(collect_json_item_refs(json::Value{1, 2}, "list").empty());
    EXPECT_EQ(copy_value_refs_to_array(list), value["list"]);
    EXPECT_EQ(copy_value_refs_to_array({}), json::Value::array());
}

// pyrroxOwned must be the boolean true, so port 2 with the string "true" is not owned. A conflict
// needs listening true and a non-empty unknownOwnerPids: port 1 fails on its empty list, port 4 on
// listening, and port 3 passes though its one entry is the string "x".
TEST(SnapshotSelectors, PortsAndProcesses) {
    const json::Value ports{
        {{"port", 1}, {"pyrroxOwned", true}, {"listening", true}, {"unknownOwnerPids", json::Value::array()}},
        {{"port", 2}, {"pyrroxOwned", "true"}, {"listening", true}, {"unknownOwnerPids", {7}}},
        {{"port", 3}, {"listening", true}, {"unknownOwnerPids", {"x"}}},
        {{"port", 4}, {"listening", false}, {"unknownOwnerPids", {7}}},
        "not an object",
    };
    EXPECT_EQ(select_owned_port_observations(ports), json::Value{ports[0]});
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(select_external_port_conflicts(ports), (json::Value{ports[1], ports[2]}));
    EXPECT_EQ(select_owned_port_observations("x"), json::Value::array());

    const json::Value processes{{{"pid", 1}, {"kernelKind", "currentSingBox"}}, {{"pid", 2}, {"kernelKind", "legacyXray"}},
                                {{"pid", 3}, {"kernelKind", "CurrentSingBox"}}, {{"pid", 4}}};
    EXPECT_EQ(select_processes_by_kernel_kind(processes, kCurrentSingBoxKind), json::Value{processes[0]});
    EXPECT_EQ(select_processes_by_kernel_kind(processes, kLegacyXrayKind), json::Value{processes[1]});

    // The last field of a record decides its kind: false goes with CurrentSingBox, true with
    // LegacyXray. The ids keep the order of the records.
    const std::vector<kernel_process::ManagedCoreProcess> records{{10, "a", 1, false}, {11, "b", 2, true}, {12, "c", 3, false}};
    EXPECT_EQ(select_core_process_ids(records, CoreKind::CurrentSingBox), (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(select_core_process_ids(records, CoreKind::LegacyXray), (std::vector<std::uint32_t>{11}));
    EXPECT_TRUE(select_core_process_ids({}, CoreKind::LegacyXray).empty());
}

// The word may stand anywhere in the name or the description, in upper, lower or mixed case.
// "Name" is a fallback for a "name" that is absent or not a string: the third entry goes from 5 to
// "Pyrrox TUN", but the fifth stops at "eth2". A description can match beside a name that does
// not, as in the second entry.
TEST(SnapshotSelectors, OwnTunAdaptersOfTheSnapshot) {
    const json::Value adapters{
        {{"name", "my pyrrox adapter"}},
        {{"Name", "eth0"}, {"InterfaceDescription", "PYRROX Virtual"}},
        {{"name", 5}, {"Name", "Pyrrox TUN"}},
        {{"name", "eth1"}, {"interfaceAlias", "Pyrrox TUN"}},  // the alias is not read
        {{"name", "eth2"}, {"Name", "pyrrox"}},                // "name" wins
        "pyrrox",
    };
    const json::Value snapshot{{"tunAdapters", adapters}};
    const ValueRefs refs = collect_json_item_refs(snapshot, "tunAdapters");
    EXPECT_EQ(copy_value_refs_to_array(select_own_tun_adapters(refs)), (json::Value{adapters[0], adapters[1], adapters[2]}));
}

TEST(SnapshotSelectors, ConnectionsByStatePortThenAddress) {
    const std::vector<ConnectionEntry> sorted = sort_connection_entries(
        {{"10.0.0.2", 5, 443}, {"10.0.0.9", 5, 80}, {"1.1.1.1", 3, 443}, {"10.0.0.20", 5, 443}});
    EXPECT_EQ(sorted, (std::vector<ConnectionEntry>{
                          {"1.1.1.1", 3, 443}, {"10.0.0.9", 5, 80}, {"10.0.0.2", 5, 443}, {"10.0.0.20", 5, 443}}));
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
