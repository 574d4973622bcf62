// The user's own proxy given back by every writer of it, ended after each
// single value it writes: the host's disconnect, and the kernel clean-up that
// the GUI runs after an ended host and start-up and network recovery run
// before anything else. For each user (a proxy, bypass list and PAC address
// set, each of them empty, and none at all) the machine is looked at the
// instant after each registry write of the writer, as ending the writer there
// would leave it; from each such machine the next clean-up must put the six
// values back exactly as they were before the connect and retire the lease.
// A value the user really changed while connected stays the user's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/system_proxy/transaction.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"

namespace pyrrox::system_proxy {
namespace {

namespace fs = std::filesystem;
namespace pv = proxy_values;
namespace sim = platform::sim;
using namespace runtime_state_store::testing_support;
using system_route::RouteClearResult;

// What the user had before the connect.
struct User {
    const char* name;
    bool proxy;
    bool bypass;
    bool pac;
};

void lay_down(const User& user) {
    auto remove = [](const char* key, const char* name) {
        (void)platform::registry_delete_value(platform::RegistryHive::CurrentUser, key, name);
    };
    pv::set_setting("ProxyEnable", 4, std::string(user.proxy ? "\x01\0\0\0" : "\0\0\0\0", 4));
    if (user.proxy) {
        pv::set_setting("ProxyServer", 1, pv::utf16z("proxy.corp:8080"));
    } else {
        remove(kInternetSettingsKey, "ProxyServer");
    }
    if (user.bypass) {
        pv::set_setting("ProxyOverride", 1, pv::utf16z("*.corp;<local>"));
    } else {
        remove(kInternetSettingsKey, "ProxyOverride");
    }
    if (user.pac) {
        pv::set_setting("AutoConfigURL", 1, pv::utf16z("http://pac.corp/proxy.pac"));
    } else {
        remove(kInternetSettingsKey, "AutoConfigURL");
    }
    const unsigned flags = 0x01 | (user.proxy ? 0x02 : 0) | (user.pac ? 0x04 : 0);
    pv::set_connection("DefaultConnectionSettings", 3, pv::connection_blob(5, flags));
    pv::set_connection("SavedLegacySettings", 3, pv::connection_blob(4, flags));
}

const User kUsers[] = {
    {"proxy, bypass list and PAC", true, true, true},
    {"no proxy", false, true, true},
    {"no bypass list", true, false, true},
    {"no PAC", true, true, false},
    {"nothing of their own", false, false, false},
};

// The machine as an ended writer leaves it: the six values and the lease file.
struct Left {
    std::string after;
    StoredSystemProxySnapshot values;
    std::optional<std::string> lease;
};

std::optional<std::string> lease_bytes() {
    const fs::path path = system_proxy_lease_path().value();
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_back(const Left& left) {
    ASSERT_TRUE(write_internet_settings(left.values));
    const fs::path path = system_proxy_lease_path().value();
    if (left.lease) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << *left.lease;
    } else {
        fs::remove(path);
    }
}

class WriteBackCut : public StateMachine {
public:
    // The writers of the user's proxy; each ends the connection of a client
    // whose lease holds the user's values.
    using Writer = std::function<void(WriteBackCut&)>;

    void SetUp() override {
        write_text(paths().intent, sample_intent(5).to_file_text());
        runtime_state::RuntimeSnapshotV2 connected = sample_snapshot(5);
        write_text(paths().snapshot, connected.to_file_text());
        stop_.clock = &time_;
        stop_.sleeper = &time_;
        stop_.kernel.clear_routes = [] { return Result<RouteClearResult>(RouteClearResult{}); };
        cleanup_.clock = &time_;
        cleanup_.sleeper = &time_;
        cleanup_.clear_routes = [] { return Result<RouteClearResult>(RouteClearResult{}); };
    }

    void host_disconnect() {
        auto state = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        state->session_active = true;
        state->runtime_status = runtime_state::RuntimeStatus::Connected;
        (void)runtime_host::ensure_runtime_stopped(kernel_, *state, stop_);
    }
    void kernel_cleanup() {
        kernel_process::KernelProcessState none;
        (void)kernel_launch::startup_cleanup(none, std::nullopt, cleanup_);
    }

    // Every state the writer leaves after one of its registry writes.
    std::vector<Left> cuts_of(const Writer& writer) {
        std::vector<Left> cuts;
        for (const char* call : {"RegSetValueExW", "RegDeleteValueW"}) {
            sim::FaultSpec after;
            after.call = call;
            after.kind = sim::FaultKind::ChangeAfter;
            auto hook = sim::add_change_hook(after.always(), [&cuts, call = std::string(call)] {
                auto values = read_internet_settings();
                if (!values) {
                    ADD_FAILURE() << values.error();
                    return;
                }
                cuts.push_back({call + " #" + std::to_string(cuts.size() + 1), *values, lease_bytes()});
            });
            EXPECT_TRUE(hook) << hook.error();
        }
        writer(*this);
        EXPECT_TRUE(sim::clear_faults());
        return cuts;
    }

    testing::FakeTime time_;
    kernel_process::KernelProcessState kernel_;
    runtime_host::RuntimeStopContext stop_;
    kernel_launch::StartupCleanupContext cleanup_;
};

struct NamedWriter {
    const char* name;
    void (WriteBackCut::*run)();
};

const NamedWriter kWriters[] = {
    {"the host's disconnect", &WriteBackCut::host_disconnect},
    {"the kernel clean-up of the GUI, start-up and network recovery", &WriteBackCut::kernel_cleanup},
};

TEST_F(WriteBackCut, EndedAfterAnySingleValueTheNextCleanUpGivesTheUsersProxyBackWhole) {
    for (const NamedWriter& writer : kWriters) {
        for (const User& user : kUsers) {
            SCOPED_TRACE(std::string(writer.name) + ", a user with " + user.name);
            lay_down(user);
            const StoredSystemProxySnapshot before = read_internet_settings().value();
            ASSERT_TRUE(apply_system_proxy(5));
            ASSERT_TRUE(is_managed_proxy_active(read_system_proxy_settings().value()));

            const auto cuts = cuts_of([&](WriteBackCut& t) { (t.*writer.run)(); });
            // The writer itself finished: one write or deletion per value.
            EXPECT_EQ(read_internet_settings().value(), before);
            EXPECT_FALSE(system_proxy_lease_exists().value());
            EXPECT_GE(cuts.size(), 6u);

            for (const Left& left : cuts) {
                SCOPED_TRACE("ended after " + left.after);
                put_back(left);
                // The next clean-up, whoever runs it, and a connect and
                // disconnect after it.
                auto restored = restore_system_proxy();
                ASSERT_TRUE(restored) << restored.error();
                EXPECT_EQ(read_internet_settings().value(), before);
                EXPECT_FALSE(system_proxy_lease_exists().value());
                ASSERT_TRUE(apply_system_proxy(6));
                ASSERT_TRUE(restore_system_proxy());
                EXPECT_EQ(read_internet_settings().value(), before);
            }
            ASSERT_TRUE(sim::clear_faults());
        }
    }
}

// A cut write-back met by a connect: the apply finishes it first, then leases
// the user's values afresh; the disconnect gives them back.
TEST_F(WriteBackCut, AConnectAfterACutWriteBackFinishesItFirst) {
    lay_down(kUsers[0]);
    const StoredSystemProxySnapshot before = read_internet_settings().value();
    ASSERT_TRUE(apply_system_proxy(5));
    // Ended after ProxyEnable, ProxyServer and ProxyOverride were the user's again.
    const std::string pac = std::string("HKCU\\") + kInternetSettingsKey + "\\AutoConfigURL";
    ASSERT_TRUE(sim::add_fault(pv::fault("RegSetValueExW", 5, pac)));
    EXPECT_FALSE(restore_system_proxy());
    ASSERT_TRUE(sim::clear_faults());
    ASSERT_NE(read_internet_settings().value(), before);

    auto applied = apply_system_proxy(6);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->before, before.state);
    EXPECT_EQ(read_system_proxy_lease().value().value().original, before);
    ASSERT_TRUE(restore_system_proxy());
    EXPECT_EQ(read_internet_settings().value(), before);
}

// What the user set while connected is theirs: whichever writer comes, that
// value stays, and the lease goes.
TEST_F(WriteBackCut, AValueTheUserChangedWhileConnectedStaysTheirs) {
    struct Change {
        const char* name;
        const char* value;
        std::string text;
    };
    const Change changes[] = {
        {"a bypass list of their own", "ProxyOverride", "*.example;<local>"},
        {"a proxy server of their own", "ProxyServer", "proxy.example:3128"},
        {"a PAC address of their own", "AutoConfigURL", "http://wpad.example/wpad.dat"},
    };
    for (const NamedWriter& writer : kWriters) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(writer.name) + ", " + change.name);
            lay_down(kUsers[0]);
            ASSERT_TRUE(apply_system_proxy(5));
            pv::set_setting(change.value, 1, pv::utf16z(change.text));
            const StoredSystemProxySnapshot theirs = read_internet_settings().value();

            (this->*writer.run)();
            const auto now = read_internet_settings().value();
            EXPECT_EQ(decode_registry_text(change.value == std::string("ProxyOverride") ? now.proxy_override
                                           : change.value == std::string("ProxyServer") ? now.proxy_server
                                                                                        : now.auto_config_url),
                      change.text);
            EXPECT_EQ(now, theirs) << "nothing the user's change lives beside is rewritten";
            EXPECT_FALSE(system_proxy_lease_exists().value());
        }
    }
}

}  // namespace
}  // namespace pyrrox::system_proxy
