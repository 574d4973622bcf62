// Read-backs of the configuration in use, the TUN adapter lookup and wait, and
// the local network exclusions.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/perf/counters.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/local_exclusions.h"
#include "services/kernel/kernel_process/tun_interface.h"
#include "support/fake_time.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;

// Makes the folders on the way, because the simulated machine's application data need not hold
// them yet. A second call on the same path replaces the text.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Neither file exists at first; each test writes the ones it needs. The machine must be declared
// before the paths, which are taken from its roaming folder.
struct ConfigFiles {
    testing::TempMachine machine;
    fs::path current = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    fs::path legacy = machine.roaming_app_data() / "zarodeduv-desktop" / "xray" / "xray-config.json";
};

TEST(KernelConfigPaths, CurrentFileElseLegacyElseTheAbsentCurrentOne) {
    ConfigFiles files;
    EXPECT_EQ(*kernel_config_paths(), files.current);
    EXPECT_FALSE(fs::exists(files.current));
    // The legacy file is written before the current one so that each step changes the answer:
    // absent current path, then legacy, then current.
    write_text(files.legacy, R"({"inbounds":[{"tag":"tun-in","protocol":"dokodemo-door"}]})");
    EXPECT_EQ(*kernel_config_paths(), files.legacy);
    EXPECT_EQ(*read_tun_interface_name(), "Pyrrox TUN");  // the legacy form names no adapter
    // An empty object is enough to take over from the legacy file: the choice rests on the file
    // being there, not on what it says.
    write_text(files.current, "{}");
    EXPECT_EQ(*kernel_config_paths(), files.current);
}

TEST(ReadTunInterfaceName, NamesFromTheTunInbounds) {
    // The first tun-in entry that yields a name decides, and settings.name comes before
    // interface_name if it is a string. With {"name":5} the number is passed over and "x" is used.
    // Entries with another tag or that are no objects are skipped, and a document of the wrong
    // shape gives the default.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"inbounds":[{"tag":"tun-in","interface_name":"Pyrrox TUN-090503-77"}]})", "Pyrrox TUN-090503-77"},
        {R"({"inbounds":[{"tag":"tun-in"},{"tag":"tun-in","interface_name":"x"}]})", "x"},
        {R"({"inbounds":[{"tag":"tun-in","settings":{"name":5},"interface_name":"x"}]})", "x"},
        {R"({"inbounds":[{"tag":"tun-in","settings":{"name":"s"},"interface_name":"x"}]})", "s"},
        {R"({"inbounds":[{"tag":"mixed-in","interface_name":"m"},"odd",{"tag":"tun-in","interface_name":7}]})",
         "Pyrrox TUN"},
        {R"({"inbounds":{"tag":"tun-in","interface_name":"x"}})", "Pyrrox TUN"},
        {R"([1,2])", "Pyrrox TUN"},
    };
    ConfigFiles files;
    EXPECT_EQ(*read_tun_interface_name(), "Pyrrox TUN");  // no file
    for (const auto& [text, name] : cases) {
        write_text(files.current, text);
        auto read = read_tun_interface_name();
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, name) << text;
    }
}

TEST(ReadTunInterfaceName, ABrokenOrOversizedFileIsAnErrorNeverTheDefault) {
    ConfigFiles files;
    // Falling back to "Pyrrox TUN" here would look like a real answer, so a caller could not tell
    // a damaged file from one that names no adapter.
    write_text(files.current, "{");
    auto broken = read_tun_interface_name();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "EOF while parsing an object at line 1 column 1");

    // Trailing spaces are legal JSON, so only the size can cause the refusal: the 15 bytes of the
    // object put the file just that far over the limit.
    write_text(files.current, R"({"inbounds":[]})" + std::string(kKernelConfigReadLimit, ' '));
    auto huge = read_tun_interface_name();
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("larger than the limit of 16777216 bytes"), std::string::npos) << huge.error();
}

TEST(LocalNetworkExclusions, OnlyWhatLiesOutsideTheFixedRanges) {
    auto snapshot = [](std::optional<std::string> cidr, std::string ip, std::string hop) {
        runtime_state::BaseNetworkSnapshot base;
        base.local_network_cidr = std::move(cidr);
        base.local_ipv4 = std::move(ip);
        base.next_hop = std::move(hop);
        return base;
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(build_local_network_exclusions(std::nullopt), List{});
    EXPECT_EQ(build_local_network_exclusions(snapshot(std::nullopt, "192.168.1.20", "192.168.1.1")), List{});
    EXPECT_EQ(build_local_network_exclusions(snapshot("100.64.0.0/10", "100.64.3.4", "100.64.0.1")),
              (List{"100.64.0.0/10", "100.64.0.1/32", "100.64.3.4/32"}));
    // A prefix wider than its fixed range stays; 172.32 lies past 172.16.0.0/12.
    EXPECT_EQ(build_local_network_exclusions(snapshot("10.0.0.0/7", "172.31.0.9", "172.32.0.1")),
              (List{"10.0.0.0/7", "172.32.0.1/32"}));
    // What is not IPv4 CIDR text stays unchanged; duplicates go.
    EXPECT_EQ(build_local_network_exclusions(snapshot("fd00::/8", "", "")), (List{"/32", "fd00::/8"}));
    EXPECT_EQ(build_local_network_exclusions(snapshot("10.1.2.3/33", "010.1.2.3", "203.0.113.1")),
              (List{"010.1.2.3/32", "10.1.2.3/33", "203.0.113.1/32"}));
    // "+24" is not taken as a prefix length, so the text stays. The address and the next hop are
    // equal here and give one entry.
    EXPECT_EQ(build_local_network_exclusions(snapshot("10.1.2.0/+24", "203.0.113.1", "203.0.113.1")),
              (List{"10.1.2.0/+24", "203.0.113.1/32"}));
    EXPECT_EQ(build_local_network_exclusions(snapshot("10.1.2.0/024", "169.254.9.9", "127.0.0.1")), List{});
}

TEST(TunInterface, LookupCountsAndNamesTheStatus) {
    testing::TempMachine machine;
    auto& table = perf::performance_counter_table();
    // The counter table is shared by the whole process and may already hold counts from other
    // tests, so only differences from this point are compared.
    const auto before = table.slot_values(perf::CounterSlot::RouteInterfaceAliasLookup);
    auto missing = lookup_interface_luid_by_alias("Pyrrox TUN-090503-77");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ConvertInterfaceAliasToLuidW failed for alias=Pyrrox TUN-090503-77 status=87");
    testing::add_adapters({testing::tun_adapter("Pyrrox TUN-090503-77", 40)});
    // The adapter was added with capitals; the alias is matched without regard to letter case.
    auto found = lookup_interface_luid_by_alias("pyrrox tun-090503-77");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(platform::net::luid_if_type(*found), 53u);
    const auto after = table.slot_values(perf::CounterSlot::RouteInterfaceAliasLookup);
    // The failed lookup counts as an attempt as well as an error, so attempts equal successes plus
    // errors: 2 = 1 + 1.
    EXPECT_EQ(after.attempts - before.attempts, 2u);
    EXPECT_EQ(after.successes - before.successes, 1u);
    EXPECT_EQ(after.errors - before.errors, 1u);
}

TEST(TunInterface, WaitEndsAtTheFirstLookupAfterTheAdapterAppears) {
    testing::TempMachine machine;
    testing::FakeTime time;
    bool added = false;
    // Runs on each fake sleep and adds the adapter once three seconds have passed. The flag keeps
    // a later sleep from adding it again.
    time.on_sleep = [&](auto) {
        if (!added && time.elapsed() >= std::chrono::seconds(3)) {
            testing::add_adapters({testing::tun_adapter("Pyrrox TUN-090503-77", 40)});
            added = true;
        }
    };
    ASSERT_TRUE(wait_for_tun_interface("Pyrrox TUN-090503-77", time, time));
    EXPECT_EQ(time.elapsed(), std::chrono::seconds(3));
    // Twelve sleeps of 250 ms make the three seconds, so the lookup right after the twelfth sleep
    // succeeded and no further one followed.
    EXPECT_EQ(time.sleeps().size(), 12u);
}

TEST(TunInterface, WaitGivesUpAfterTwentySeconds) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto result = wait_for_tun_interface("Pyrrox TUN-090503-77", time, time);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out waiting for TUN interface `Pyrrox TUN-090503-77`");
    // The limit is met exactly: 20 s is a whole number of 250 ms steps, 80 of them, so the last
    // sleep does not run past it.
    EXPECT_EQ(time.elapsed(), std::chrono::seconds(20));
    for (auto sleep : time.sleeps()) EXPECT_EQ(sleep, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace pyrrox::kernel_process
