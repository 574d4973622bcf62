#include "services/system_proxy/transaction.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "platform/sim/faults.h"
#include "platform/sim/wininet_store.h"
#include "services/system_proxy/internet_settings.h"
#include "services/system_proxy/proxy_values.h"
#include "support/temp_machine.h"

namespace pyrrox::system_proxy {
namespace {

using namespace proxy_values;
using Action = SystemProxyRestoreAction;

std::string lease_file_text() {
    auto text = platform::read_file(system_proxy_lease_path().value());
    return text ? *text : "";
}

// A lease over the current values, as a crash right after writing it leaves it.
void write_lease_over_current(std::uint32_t schema = 1, const std::string& server = kManagedProxyServer) {
    SystemProxyLease lease;
    lease.schema_version = schema;
    lease.owner_id = "11111111-1111-4111-8111-111111111111";
    lease.intent_revision = 3;
    lease.managed_server = server;
    lease.managed_override = kManagedProxyBypass;
    lease.original = read_internet_settings().value();
    lease.created_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(write_system_proxy_lease(lease));
}

void apply_first() { ASSERT_TRUE(apply_system_proxy(5)); }

TEST(SystemProxyTransaction, Lifecycle) {
    enum class Op { Apply, Restore };
    enum class LeaseAfter { None, Unchanged, New };
    enum class ValuesAfter { Unchanged, User, Managed };
    struct Case {
        const char* name;
        std::function<void()> setup;  // on top of the user's values
        Op op;
        std::string failure;  // empty: success
        LeaseAfter lease;
        ValuesAfter values;
        Action action = Action::NoLease;
        std::string reason = {};
    };
    const std::string stale = "lease was persisted before managed values were applied";
    const std::string changed = "system proxy values changed outside the active Pyrrox lease";
    const std::string schema0 = "unsupported system proxy lease schema version 0";
    auto user_switched_off = [] {
        apply_first();
        set_setting("ProxyEnable", 4, std::string(4, '\0'));
        set_connection("DefaultConnectionSettings", 3, connection_blob(9, 0x01));
    };
    auto other_port = [] {
        write_lease_over_current(1, "127.0.0.1:30000");
        set_setting("ProxyServer", 1, utf16z("127.0.0.1:30000"));
        set_setting("ProxyOverride", 1, utf16z(kManagedProxyBypass));
        ASSERT_TRUE(platform::registry_delete_value(platform::RegistryHive::CurrentUser, kInternetSettingsKey,
                                                    "AutoConfigURL"));
    };
    auto auto_detect_on = [] {
        apply_first();
        std::string blob = raw_setting(kConnectionsKey, "DefaultConnectionSettings").bytes;
        blob[8] |= 0x08;
        set_connection("DefaultConnectionSettings", 3, blob);
    };
    auto managed_without_lease = [] {
        apply_first();
        ASSERT_TRUE(remove_system_proxy_lease());
    };
    using L = LeaseAfter;
    using V = ValuesAfter;
    const Case cases[] = {
        {"not managed: apply", [] {}, Op::Apply, "", L::New, V::Managed},
        {"not managed: restore", [] {}, Op::Restore, "", L::None, V::Unchanged, Action::NoLease},
        {"lease alone: apply", [] { write_lease_over_current(); }, Op::Apply, "", L::New, V::Managed},
        {"lease alone: restore", [] { write_lease_over_current(); }, Op::Restore, "", L::None, V::Unchanged,
         Action::SkippedExternalChange, stale},
        {"managed: apply reuses", apply_first, Op::Apply, "", L::Unchanged, V::Unchanged},
        {"managed: restore", apply_first, Op::Restore, "", L::None, V::User, Action::Restored},
        {"switched off: apply", user_switched_off, Op::Apply,
         "system proxy lease conflict: external change detected; refusing to overwrite it", L::Unchanged, V::Unchanged},
        {"switched off: restore", user_switched_off, Op::Restore, "", L::None, V::Unchanged,
         Action::SkippedExternalChange, changed},
        {"other port: apply reuses", other_port, Op::Apply, "", L::Unchanged, V::Unchanged},
        {"other port: restore", other_port, Op::Restore, "", L::None, V::User, Action::Restored},
        {"auto-detect on: restore", auto_detect_on, Op::Restore, "", L::None, V::Unchanged,
         Action::SkippedExternalChange, changed},
        {"managed without lease: apply", managed_without_lease, Op::Apply,
         "managed system proxy is already active without a recoverable lease", L::None, V::Unchanged},
        {"schema 0: apply", [] { write_lease_over_current(0); }, Op::Apply, schema0, L::Unchanged, V::Unchanged},
        {"schema 2: restore", [] { write_lease_over_current(2); }, Op::Restore,
         "unsupported system proxy lease schema version 2", L::Unchanged, V::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        set_user_values();
        const StoredSystemProxySnapshot user = read_internet_settings().value();
        c.setup();
        const StoredSystemProxySnapshot before = read_internet_settings().value();
        const std::string lease_before = lease_file_text();

        std::string failure, owner;
        std::optional<Action> action;
        std::optional<std::string> reason;
        if (c.op == Op::Apply) {
            auto applied = apply_system_proxy(9);
            if (applied) {
                owner = applied->owner_id;
                EXPECT_EQ(applied->intent_revision, 9u);
                if (c.lease == L::Unchanged) {
                    EXPECT_EQ(applied->before, applied->after);
                }
            } else {
                failure = applied.error();
            }
        } else {
            auto restored = restore_system_proxy();
            if (restored) {
                action = restored->action;
                reason = restored->reason;
                EXPECT_EQ(restored->before, before.state);
            } else {
                failure = restored.error();
            }
        }
        EXPECT_EQ(failure, c.failure);
        if (c.op == Op::Restore && c.failure.empty()) {
            EXPECT_EQ(action, c.action);
            EXPECT_EQ(reason.value_or(""), c.reason);
        }

        const std::string lease_after = lease_file_text();
        switch (c.lease) {
            case L::None:
                EXPECT_EQ(lease_after, "");
                break;
            case L::Unchanged:
                EXPECT_EQ(lease_after, lease_before);
                break;
            case L::New: {
                auto lease = read_system_proxy_lease().value();
                ASSERT_TRUE(lease);
                EXPECT_EQ(lease->owner_id, owner);
                EXPECT_EQ(lease->intent_revision, 9u);
                EXPECT_NE(lease_after, lease_before);
                EXPECT_EQ(lease->original, user);
                break;
            }
        }
        const StoredSystemProxySnapshot after = read_internet_settings().value();
        switch (c.values) {
            case V::Unchanged:
                EXPECT_EQ(after, before);
                break;
            case V::User:
                EXPECT_EQ(after, user);
                break;
            case V::Managed:
                EXPECT_TRUE(is_managed_proxy_active(after.state));
                break;
        }
    }
}

TEST(SystemProxyTransaction, RoundTripPutsEveryRawValueBack) {
    testing::TempMachine machine;
    set_setting("ProxyEnable", 5, std::string("\0\0\0\x01", 4));  // big-endian
    set_setting("ProxyServer", 1, utf16z("user:3128"));
    set_setting("ProxyOverride", 6, utf16z("<local>"));                        // a link
    set_connection("DefaultConnectionSettings", 3, connection_blob(4, 0x09));  // auto-detect on
    set_connection("SavedLegacySettings", 3, connection_blob(4, 0x09));

    auto applied = apply_system_proxy(1);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_TRUE(is_managed_proxy_active(applied->after));
    EXPECT_EQ(applied->before.auto_detect, true);
    auto counts = platform::sim::wininet_record().value();
    EXPECT_EQ(counts["perConnection"], 1);
    EXPECT_EQ(counts["settingsChanged"], 1);
    EXPECT_EQ(counts["refresh"], 1);

    auto restored = restore_system_proxy();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->action, Action::Restored);
    EXPECT_EQ(restored->owner_id, applied->owner_id);
    EXPECT_EQ(restored->lease_intent_revision, 1u);
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyEnable"),
              (platform::RegistryRawValue{5, std::string("\0\0\0\x01", 4)}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyServer"), (platform::RegistryRawValue{1, utf16z("user:3128")}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyOverride"), (platform::RegistryRawValue{3, utf16z("<local>")}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "AutoConfigURL").type, 0xDEADu);
    EXPECT_EQ(raw_setting(kConnectionsKey, "DefaultConnectionSettings"),
              (platform::RegistryRawValue{3, connection_blob(4, 0x09)}));
    EXPECT_EQ(raw_setting(kConnectionsKey, "SavedLegacySettings"),
              (platform::RegistryRawValue{3, connection_blob(4, 0x09)}));
    EXPECT_FALSE(system_proxy_lease_exists().value());
    counts = platform::sim::wininet_record().value();
    EXPECT_EQ(counts["perConnection"], 1);
    EXPECT_EQ(counts["settingsChanged"], 2);
    EXPECT_EQ(counts["refresh"], 2);
}

TEST(SystemProxyTransaction, FailuresOfTheApply) {
    const std::string proxy_enable_key = std::string("HKCU\\") + kInternetSettingsKey + "\\ProxyEnable";
    {
        SCOPED_TRACE("WinINet fails: the registry fallback takes over");
        testing::TempMachine machine;
        set_user_values();
        ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 12178, "75")));
        auto applied = apply_system_proxy(1);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_TRUE(is_managed_proxy_active(applied->after));
        EXPECT_EQ(platform::sim::wininet_record()->at("perConnection"), 0);
    }
    {
        SCOPED_TRACE("the fallback and the write-back fail: the lease stays for a later restore");
        testing::TempMachine machine;
        set_user_values();
        const auto user = read_internet_settings().value();
        ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 12178, "75")));
        ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 5, "39")));
        ASSERT_TRUE(platform::sim::add_fault(fault("RegSetValueExW", 5, proxy_enable_key).nth(2)));
        auto applied = apply_system_proxy(1);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(),
                  "apply managed system proxy failed: failed to notify system proxy settings changed; original restore "
                  "failed: write registry value ProxyEnable failed: Access is denied. (os error 5)");
        ASSERT_TRUE(system_proxy_lease_exists().value());
        ASSERT_TRUE(platform::sim::clear_faults());
        auto restored = restore_system_proxy();
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(restored->action, Action::Restored);
        EXPECT_EQ(read_internet_settings().value(), user);
        EXPECT_FALSE(system_proxy_lease_exists().value());
    }
    {
        SCOPED_TRACE("an unwritable lease folder fails before any registry change");
        testing::TempMachine machine;
        set_user_values();
        const auto user = read_internet_settings().value();
        ASSERT_TRUE(platform::sim::add_fault(fault("MoveFileExW", 5, system_proxy_lease_path().value().string())));
        auto applied = apply_system_proxy(1);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().find("atomic replace failed ("), std::string::npos) << applied.error();
        EXPECT_EQ(read_internet_settings().value(), user);
        auto counts = platform::sim::wininet_record().value();
        EXPECT_EQ(counts["perConnection"], 0);
        EXPECT_EQ(counts["settingsChanged"], 0);
        ASSERT_TRUE(platform::sim::clear_faults());
        EXPECT_FALSE(system_proxy_lease_exists().value());
    }
}

TEST(SystemProxyTransaction, RestoreKeepsTheLeaseWhenTheReadBackDiffers) {
    testing::TempMachine machine;
    set_user_values();
    apply_first();
    // The write-back of the connection blob reports success but does not happen.
    ASSERT_TRUE(platform::sim::add_fault(fault("RegSetValueExW", 0,
                                               std::string("HKCU\\") + kConnectionsKey + "\\DefaultConnectionSettings",
                                               platform::sim::FaultKind::NoEffect)));
    auto restored = restore_system_proxy();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().rfind("system proxy restore readback mismatch expected=enabled=true", 0), 0u)
        << restored.error();
    EXPECT_TRUE(system_proxy_lease_exists().value());
}

}  // namespace
}  // namespace pyrrox::system_proxy
