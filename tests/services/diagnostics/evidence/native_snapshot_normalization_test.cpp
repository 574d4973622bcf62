// The machine's own native snapshot through the normaliser: two adapters added
// with pyrrox-sim, their addresses, gateways and DNS servers gone in the
// default mode and there in debug mode, the adapter counts the machine's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_evidence {
namespace native_snapshot_normalization_test {

using json::Value;

// What the machine itself says per adapter index: IPv4 addresses and DNS servers.
struct MachineAdapter {
    // Counts the unicast addresses without a colon; compared with ipv4Count.
    std::size_t ipv4 = 0;
    // Servers of every address family added together; compared with dnsServerCount.
    std::size_t dns = 0;
};

// Holds two independent views of one simulated machine: the tool's own listing, and the snapshot
// taken through the native reader. The tests compare the normalised snapshot with the listing, so
// a counting mistake in the reader cannot confirm itself. A new fixture, and with it a new
// machine, is built for each test.
class NativeSnapshotNormalization : public ::testing::Test {
protected:
    void SetUp() override {
        // One IPv4 and one IPv6 server make this adapter's DNS count 2, so a count that covers a
        // single family would show.
        sim({"adapter", "add", "Office LAN", "--physical", "--address", "10.20.30.40/24", "--gateway", "10.20.30.1",
             "--dns", "10.20.30.53", "--dns", "2001:db8:20::53"});
        sim({"adapter", "add", "Lab Wi-Fi", "--type", "71", "--address", "172.16.5.6/16", "--gateway", "172.16.0.1",
             "--dns", "172.16.0.53"});
    }

    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value; a
    // failed command is reported and the test goes on. The argument list must not be empty, since
    // its first word is used in the message.
    std::string sim(const std::vector<std::string>& args) {
        auto result = testing::run_process(testing::pyrrox_sim_executable(), args, machine_.environment());
        EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
        return result.out;
    }

    std::map<std::uint64_t, MachineAdapter> machine_adapters() {
        const Value network = *json::parse(sim({"net", "show"}));
        std::map<std::uint64_t, MachineAdapter> adapters;
        for (const Value& a : network["adapters"]) {
            // Hidden adapters are left out so that the map's size can be compared with the number
            // of rows in the snapshot.
            if (a.value("hidden", false)) continue;
            // Indexing creates the entry with zero counts, so an adapter without addresses or
            // servers is still expected as a row.
            MachineAdapter& m = adapters[a["index"].get<std::uint64_t>()];
            for (const auto& [family, servers] : a["dns"].items()) m.dns += servers.size();
        }
        for (const Value& u : network["unicast"]) {
            // Addresses are listed apart from the adapters and joined by index. Those of a hidden
            // adapter find no entry and are skipped.
            auto found = adapters.find(u["index"].get<std::uint64_t>());
            if (found != adapters.end() && u["address"].get<std::string>().find(':') == std::string::npos) {
                ++found->second.ipv4;
            }
        }
        return adapters;
    }

    // The two proxy sources are replaced with fixed answers, so the proxy settings of the account
    // running the tests cannot change the result. The other sources keep their defaults.
    Value snapshot() {
        windows_native::SnapshotSources sources;
        sources.proxy.current_user_ie = [] {
            return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{});
        };
        sources.proxy.default_winhttp = [] {
            return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
        };
        auto state = windows_native::measure_native_network_state(sources);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        // A failed measurement yields a null value, because the state must not be dereferenced
        // then; the test fails later on the missing addresses.
        if (!state) return Value();
        auto value = windows_native::NativeNetworkState::serialize(std::move(*state));
        EXPECT_TRUE(value);
        return value ? *value : Value();
    }

    // Every sim call in a test runs in this machine's environment, so adapters added in SetUp are
    // still there for the later listing.
    testing::TempMachine machine_;
};

// These repeat the addresses given in SetUp, without the prefix lengths, and have to change
// together with them.
const std::vector<std::string> kAdded = {"10.20.30.40", "10.20.30.1",  "10.20.30.53", "2001:db8:20::53",
                                         "172.16.5.6",  "172.16.0.1", "172.16.0.53"};

TEST_F(NativeSnapshotNormalization, TheDefaultModeKeepsNoAddressAndTheCounts) {
    const Value raw = snapshot();
    const std::string raw_text = raw.dump();
    // The raw text must contain each address first; otherwise its absence after normalising would
    // prove nothing.
    for (const std::string& address : kAdded) ASSERT_NE(raw_text.find(address), std::string::npos) << address;

    const Value normalized = normalize_diagnostic_value(raw, "", false);
    const std::string text = normalized.dump();
    for (const std::string& address : kAdded) EXPECT_EQ(text.find(address), std::string::npos) << address << "\n" << text;
    // The machine's own Ethernet, gateway and DNS servers too.
    for (const char* address : {"192.168.1.23", "192.168.1.1", "2001:db8:1::23", "fec0:0:0:ffff::1"}) {
        EXPECT_EQ(text.find(address), std::string::npos) << address;
    }

    const auto machine = machine_adapters();
    const Value& rows = normalized["networkAdapters"];
    ASSERT_EQ(rows.size(), machine.size()) << text;
    for (const Value& row : rows) {
        const auto found = machine.find(row["interfaceIndex"].get<std::uint64_t>());
        // This has to stop the test, since the entry is dereferenced on the next line.
        ASSERT_NE(found, machine.end()) << row.dump();
        EXPECT_EQ(row["ipv4Count"], found->second.ipv4) << row.dump();
        EXPECT_EQ(row["dnsServerCount"], found->second.dns) << row.dump();
        // A fixed field count catches a member added to or dropped from the row even when its
        // content matches none of the addresses searched for above.
        EXPECT_EQ(row.size(), 17u);
    }
    // Only sizes are compared with the raw snapshot, because the entries themselves are changed by
    // normalising.
    EXPECT_EQ(normalized["activePhysicalAdapters"].size(), raw["activePhysicalAdapters"].size());
    EXPECT_EQ(normalized["defaultRoutes"].size(), raw["defaultRoutes"].size());
}

// The counterpart to the default mode: with the flag true the same addresses survive, which ties
// their removal to the mode and not to the normaliser as a whole.
TEST_F(NativeSnapshotNormalization, TheDebugModeKeepsTheAddresses) {
    const std::string text = normalize_diagnostic_value(snapshot(), "", true).dump();
    for (const std::string& address : kAdded) EXPECT_NE(text.find(address), std::string::npos) << address;
}

}  // namespace native_snapshot_normalization_test
}  // namespace pyrrox::diagnostic_evidence
