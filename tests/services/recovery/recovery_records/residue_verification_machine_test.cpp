// The final read-back with the real observers on a fresh simulated machine,
// and one change at a time that each check must see.
#include <functional>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/registry.h"
#include "platform/sim/machine_changes.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/recovery/recovery_records/residue_verification.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/system_route/route_test_support.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "services/recovery/recovery_records/proof_flags.h"

namespace pyrrox::recovery_records {
namespace {


const auto& kMachineProofFlags = test::kProofFlags;

// A user's machine has its Internet Settings, proxy off; a fresh simulated one has none.
void user_proxy_off() {
    auto set = platform::registry_set_value(platform::RegistryHive::CurrentUser, system_proxy::kInternetSettingsKey,
                                            "ProxyEnable", platform::RegistryValue::of_dword(0));
    if (!set) throw std::runtime_error(set.error());
}

FinalReadback verify_now() {
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    if (!intent) throw std::runtime_error(intent.error());
    kernel_process::KernelProcessState kernel;
    return verify_recovery_residue(kernel, std::nullopt, intent->revision,
                                   {.host_may_be_self = true, .proxy_cleanup_verified = true});
}

TEST(ResidueVerificationOnAMachine, AFreshMachineIsClean) {
    testing::TempMachine machine;
    user_proxy_off();
    auto out = verify_now();
    EXPECT_TRUE(out.proof.observation_errors.empty()) << out.proof.debug();
    for (const auto& [name, flag] : kMachineProofFlags) EXPECT_EQ(out.proof.*flag, true) << name;
    EXPECT_TRUE(out.proof.is_complete());
}

TEST(ResidueVerificationOnAMachine, EachLeftoverTurnsItsCheckFalse) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::vector<const char*> cleared_false;
    };
    const Case cases[] = {
        {"a listener on 22109", [] { testing::set_tcp_owner_rows({{22109, "127.0.0.1", 4100}}); }, {"allPortsClear"}},
        {"the managed proxy with its lease",
         [] {
             auto before = system_proxy::read_internet_settings();
             ASSERT_TRUE(before);
             // As the client puts it in place, automatic detection turned off.
             ASSERT_TRUE(system_proxy::apply_managed_proxy_values(22109));
             system_proxy::SystemProxyLease lease;
             lease.owner_id = "11111111-1111-4111-8111-111111111111";
             lease.managed_server = system_proxy::kManagedProxyServer;
             lease.managed_override = system_proxy::kManagedProxyBypass;
             lease.original = *before;
             lease.created_at = "2026-01-01T00:00:00+00:00";
             ASSERT_TRUE(system_proxy::write_system_proxy_lease(lease));
         },
         {"systemProxyClear", "proxyLeaseClear"}},
        {"an own filtering provider",
         [] {
             ASSERT_TRUE(platform::sim::apply_machine_change(
                 {"wfp", "add-provider", kill_switch_cleanup::guid_text(kill_switch_cleanup::kKillSwitchProviderKey)}));
         },
         {"wfpClear"}},
        {"an empty route journal",
         [] {
             auto paths = system_route::route_state_path();
             ASSERT_TRUE(paths);
             ASSERT_TRUE(write_file_atomically(paths->current, ""));
         },
         {"runtimeResourcesClear"}},
    };
    for (const auto& c : cases) {
        testing::TempMachine machine;
        user_proxy_off();
        c.leave();
        auto out = verify_now();
        for (const char* name : c.cleared_false) {
            for (const auto& [flag_name, flag] : kMachineProofFlags) {
                if (std::string_view(flag_name) == name) {
                    EXPECT_EQ(out.proof.*flag, false) << c.name << " " << name;
                }
            }
        }
        EXPECT_FALSE(out.proof.is_complete()) << c.name;
    }
}

// The runtime host runs the full route check on its own thread, where earlier
// steps of the same connect may have cached route tables: the check reads the
// machine's tables as they are now, whatever the thread cached before.
TEST(ResidueVerificationOnAMachine, TheFullRouteCheckReadsTablesFreshOnAThreadThatCachedThem) {
    auto remove_route = [](std::uint32_t index, const std::string& destination, int length) {
        testing::edit_network([&](nlohmann::json& network) {
            auto& routes = network["routes"];
            for (auto it = routes.begin(); it != routes.end();) {
                if ((*it)["index"] == index && (*it)["destination"] == destination && (*it)["prefixLength"] == length) {
                    it = routes.erase(it);
                } else {
                    ++it;
                }
            }
        });
    };
    struct Case {
        const char* name;
        std::function<void()> before_cache;  // the machine as the stale table shows it
        std::function<void()> after_cache;   // the machine as it is at the check
        bool tun_default_present;
        bool ipv4_default_present;
    };
    std::uint32_t tun = 0;
    const Case cases[] = {
        {"a TUN default route gone since",
         [&] {
             tun = system_route::test::own_tun("Pyrrox TUN", 30);
             testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));
         },
         [&] { remove_route(tun, "0.0.0.0", 0); }, false, true},
        {"the physical default route back since", [&] { remove_route(12, "0.0.0.0", 0); },
         [] { testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1", 0, 3)); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        user_proxy_off();
        c.before_cache();
        system_route::begin_route_table_cache();
        ASSERT_TRUE(system_route::read_ip_forward_table_cached(2));
        ASSERT_TRUE(system_route::read_ip_forward_table_cached(23));
        c.after_cache();

        auto intent = runtime_state_store::prepare_runtime_state_dir();
        ASSERT_TRUE(intent) << intent.error();
        kernel_process::KernelProcessState kernel;
        auto out = verify_recovery_residue(
            kernel, std::nullopt, intent->revision,
            {.host_may_be_self = true, .proxy_cleanup_verified = true, .full_route_check = true});
        system_route::end_route_table_cache();
        ASSERT_TRUE(out.route_baseline) << out.proof.debug();
        EXPECT_EQ(out.route_baseline->tun_default_present, c.tun_default_present);
        EXPECT_EQ(out.route_baseline->ipv4_default_present, c.ipv4_default_present);
    }
}

}  // namespace
}  // namespace pyrrox::recovery_records
