/*
 * Runs apply_system_proxy and restore_system_proxy on a simulated machine and checks the outcome,
 * the lease file and the registry values after them. Apply stores the user's raw values in a lease
 * before it sets the managed ones; restore weighs the live values against that lease, writes the
 * user's values back or leaves the live ones, and gives the lease up only after a read-back. The
 * Lifecycle table walks through the combinations of lease and values. The tests after it damage,
 * replace or forge the lease, or make single system calls fail or do nothing.
 */
#include "services/network/system_proxy/transaction.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "platform/sim/faults.h"
#include "platform/sim/wininet_store.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/temp_machine.h"

namespace pyrrox::system_proxy {
namespace {

using namespace proxy_values;
using Action = SystemProxyRestoreAction;

// A file that is missing or cannot be read gives the empty text, so the tests use "" to mean that
// no lease is in place. A fault that blocks reading has to be cleared before this is called.
std::string lease_file_text() {
    auto text = platform::read_file(system_proxy_lease_path().value());
    return text ? *text : "";
}

// A lease over the current values, as a crash right after writing it leaves it.
void write_lease_over_current(std::uint32_t schema = 1, const std::string& server = kManagedProxyServer) {
    // The original is read from the live registry, so the moment of the call decides what the
    // lease records: the user's values if it comes before the managed ones are set, the managed
    // ones if it comes after. The fixed owner and revision 3 let a test tell this lease from one
    // that an apply has written since.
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

// Revision 5 differs from the 9 that Lifecycle applies with, so a kept lease and a rewritten one
// cannot look the same. The wrapper returns void because ASSERT_TRUE needs that, which also lets
// it serve as a setup.
void apply_first() { ASSERT_TRUE(apply_system_proxy(5)); }

// Declared ahead because Lifecycle uses it before its definition.
void expect_turned_off(const StoredSystemProxySnapshot& before, const StoredSystemProxySnapshot& after);

// Each case prepares a lease and live values, runs one operation and then checks message, lease
// and values separately. A refusal therefore has to prove that it changed nothing, and a success
// that it changed only what it should.
TEST(SystemProxyTransaction, Lifecycle) {
    enum class Op { Apply, Restore };
    enum class LeaseAfter { None, Unchanged, New };
    // Unchanged compares with the values right before the operation, User with those from before
    // the setup. The two differ whenever the setup itself has applied the proxy.
    enum class ValuesAfter { Unchanged, User, Managed, TurnedOff };
    struct Case {
        const char* name;
        std::function<void()> setup;  // on top of the user's values
        Op op;
        std::string failure;  // empty: success
        LeaseAfter lease;
        ValuesAfter values;
        // Action and reason are compared only after a restore that succeeded, so apply rows and
        // failing rows can leave the defaults.
        Action action = Action::NoLease;
        std::string reason = {};
    };
    const std::string stale = "lease was persisted before managed values were applied";
    const std::string changed = "system proxy values changed outside the active Pyrrox lease";
    const std::string schema0 = "unsupported system proxy lease schema version 0";
    // Server and bypass stay the managed ones, but ProxyEnable is 0 and the blob's flags drop to
    // 0x01. The live values then match neither the lease's original nor the managed proxy, which
    // makes this an external change.
    auto user_switched_off = [] {
        apply_first();
        set_setting("ProxyEnable", 4, std::string(4, '\0'));
        set_connection("DefaultConnectionSettings", 3, connection_blob(9, 0x01));
    };
    // The lease comes first, while the user's values are live, so that its original holds them.
    // The values that follow are the managed ones for port 30000: that server, the managed bypass
    // and no PAC address. Auto-detect needs no step because the user's blob has flags 0x05,
    // without 0x08.
    auto other_port = [] {
        write_lease_over_current(1, "127.0.0.1:30000");
        set_setting("ProxyServer", 1, utf16z("127.0.0.1:30000"));
        set_setting("ProxyOverride", 1, utf16z(kManagedProxyBypass));
        ASSERT_TRUE(platform::registry_delete_value(platform::RegistryHive::CurrentUser, kInternetSettingsKey,
                                                    "AutoConfigURL"));
    };
    // Flips one bit of the flags byte and nothing else: auto-detect alone is enough for the values
    // to no longer count as managed.
    auto auto_detect_on = [] {
        apply_first();
        std::string blob = raw_setting(kConnectionsKey, "DefaultConnectionSettings").bytes;
        blob[8] |= 0x08;
        set_connection("DefaultConnectionSettings", 3, blob);
    };
    // With the lease gone the user's values are recorded nowhere, so restore can turn the proxy
    // off but cannot bring them back.
    auto managed_without_lease = [] {
        apply_first();
        ASSERT_TRUE(remove_system_proxy_lease());
    };
    // The client's own values under a lease that names another port: still ours.
    auto client_values_other_port_lease = [] {
        // The live server is the one for kManagedProxyPort and the lease says port 3128, so a
        // comparison with the lease's own server alone would call this an external change.
        write_lease_over_current(1, "127.0.0.1:3128");
        ASSERT_TRUE(apply_managed_proxy_values(kManagedProxyPort));
    };
    using L = LeaseAfter;
    using V = ValuesAfter;
    // Live values equal to the lease's original mean a stale lease: apply replaces it, restore
    // drops it. Live managed values mean an active one: apply reuses it, restore writes the user's
    // values back. Anything else is an external change: apply refuses and keeps the lease, while
    // restore gives the lease up and leaves the values. A schema version that is not supported
    // stops either operation before any of this, even when the values match the original.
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
        {"managed without lease: restore turns it off", managed_without_lease, Op::Restore, "", L::None, V::TurnedOff,
         Action::TurnedOffWithoutLease, kTurnedOffWithoutLease},
        {"client values, lease of another port: apply reuses", client_values_other_port_lease, Op::Apply, "",
         L::Unchanged, V::Unchanged},
        {"client values, lease of another port: restore", client_values_other_port_lease, Op::Restore, "", L::None,
         V::User, Action::Restored},
        {"schema 0: apply", [] { write_lease_over_current(0); }, Op::Apply, schema0, L::Unchanged, V::Unchanged},
        {"schema 2: restore", [] { write_lease_over_current(2); }, Op::Restore,
         "unsupported system proxy lease schema version 2", L::Unchanged, V::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        set_user_values();
        // Taken before the setup, so it holds the user's own values even in cases where the setup
        // applies the proxy. The snapshot called before is taken after the setup and shows what
        // the operation finds.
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
                // The caller's revision is reported even when the lease is reused, although the
                // file then keeps its older number, 5 or 3 depending on the setup.
                EXPECT_EQ(applied->intent_revision, 9u);
                if (c.lease == L::Unchanged) {
                    // Reusing a lease writes no values, so the states from before and after have
                    // to be equal.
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
                // In both cases that expect a new lease the user's values are still live at the
                // apply. A stale lease is thus replaced by one that records the same original
                // under a new owner.
                EXPECT_EQ(lease->original, user);
                break;
            }
        }
        const StoredSystemProxySnapshot after = read_internet_settings().value();
        switch (c.values) {
            case V::Unchanged:
                // Snapshots compare the raw values along with the decoded state, so a value
                // rewritten with another type would show here too.
                EXPECT_EQ(after, before);
                break;
            case V::User:
                EXPECT_EQ(after, user);
                break;
            case V::Managed:
                EXPECT_TRUE(is_managed_proxy_active(after.state));
                break;
            case V::TurnedOff:
                expect_turned_off(before, after);
                break;
        }
    }
}

// The managed proxy withdrawn: ProxyEnable 0, no server and bypass, the
// connection blob rewritten without the listener as WinINet writes a change
// (counter raised, proxy flag cleared, texts emptied), everything else as it was.
void expect_turned_off(const StoredSystemProxySnapshot& before, const StoredSystemProxySnapshot& after) {
    EXPECT_FALSE(after.state.enabled);
    // The number is written as a plain type 4 value of zero and not deleted, unlike the server and
    // the bypass below.
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyEnable"), (platform::RegistryRawValue{4, std::string(4, '\0')}));
    EXPECT_FALSE(after.proxy_server);
    EXPECT_FALSE(after.proxy_override);
    EXPECT_EQ(after.auto_config_url, before.auto_config_url);
    EXPECT_EQ(after.saved_legacy_settings, before.saved_legacy_settings);
    // An assertion and not an expectation, because the lines below dereference both optionals.
    ASSERT_TRUE(before.default_connection_settings && after.default_connection_settings);
    const Bytes& was = before.default_connection_settings->bytes;
    // The proxy flag must have been set beforehand; otherwise its absence afterwards would prove
    // nothing about the turn-off.
    ASSERT_NE(was[8] & 0x02, 0);
    // Byte 0 is the version, byte 4 the counter and byte 8 the flags. A blob with counter 4 and
    // flags 0x03 is expected to come back with counter 5 and flags 0x01. Only the counter's lowest
    // byte is read, which is enough for the small counts in these tests.
    const std::string expected =
        platform::sim::connection_settings_blob(was[0], was[4] + 1u, was[8] & ~0x02u, "", "");
    EXPECT_EQ(after.default_connection_settings->bytes, Bytes(expected.begin(), expected.end()));
}

// Files that cannot be a lease, with the client's proxy or the user's values
// live: the client's proxy is turned off, the user's values stay, and the file
// is set aside unchanged beside itself; the next restore and apply go on as
// without a lease. A file that merely cannot be read now stays where it is.
TEST(SystemProxyTransaction, UnusableLeaseIsSetAsideAndNeverStrandsTheProxy) {
    std::string valid;
    {
        // A machine of its own, used only to obtain the text of a well-formed lease. The block
        // ends it before the loop below creates others.
        testing::TempMachine scratch;
        set_user_values();
        write_lease_over_current();
        valid = lease_file_text();
    }
    // Past the cap, with its record closing only beyond it.
    std::string oversized = valid;
    // The last two characters are the closing brace and the newline. Spaces go in before them
    // until the text is exactly 2 MiB, so the record is still valid JSON but its end lies beyond
    // what may be read. Padding after the brace would leave a whole record near the start, which
    // restore can still use.
    oversized.insert(oversized.size() - 2, (2u << 20) - oversized.size(), ' ');
    // Each entry is unusable for a reason of its own: size, a missing end, bytes that are no text,
    // or nesting of 100000 lists, which would exhaust the stack of a parser that recurses without
    // limit. The last one parses well but records the managed proxy as the user's values, so
    // writing it back would restore nothing.
    const std::pair<const char*, std::string> contents[] = {
        {"oversized", oversized},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"garbage bytes", std::string("\xFF\xFE\x00garbage\x01", 11)},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"recorded values are the managed proxy", ""},  // written below over the managed values
    };
    for (const auto& [name, content] : contents) {
        for (bool client_values_live : {true, false}) {
            SCOPED_TRACE(std::string(name) + (client_values_live ? ", client's proxy live" : ", user's values live"));
            testing::TempMachine machine;
            set_user_values();
            const StoredSystemProxySnapshot user = read_internet_settings().value();
            std::string planted = content;
            // The empty text marks the case that has to be built on this machine. The managed
            // values are set first so that the lease records them as its original, and the user's
            // values are put back afterwards if the case wants those live.
            if (planted.empty()) {
                ASSERT_TRUE(apply_managed_proxy_values(kManagedProxyPort));
                write_lease_over_current();
                planted = lease_file_text();
                if (!client_values_live) {
                    ASSERT_TRUE(write_internet_settings(user));
                }
            } else {
                if (client_values_live) {
                    ASSERT_TRUE(apply_managed_proxy_values(kManagedProxyPort));
                }
                ASSERT_TRUE(write_file_atomically(system_proxy_lease_path().value(), planted));
            }
            const StoredSystemProxySnapshot before = read_internet_settings().value();

            auto restored = restore_system_proxy();
            ASSERT_TRUE(restored) << restored.error();
            const StoredSystemProxySnapshot after = read_internet_settings().value();
            if (client_values_live) {
                EXPECT_EQ(restored->action, Action::TurnedOffWithoutLease);
                EXPECT_EQ(restored->reason, kTurnedOffWithoutLease);
                EXPECT_EQ(restored->after, after.state);
                expect_turned_off(before, after);
            } else {
                EXPECT_EQ(restored->action, Action::SkippedExternalChange);
                // Only the start of the reason is fixed: the name the file was moved to and an
                // opening bracket. The cause inside the bracket differs from case to case.
                EXPECT_EQ(restored->reason.value_or("").rfind("unusable system proxy lease set aside as " +
                                                                  system_proxy_lease_path().value().string() +
                                                                  ".unreadable (",
                                                              0),
                          0u)
                    << restored->reason.value_or("");
                EXPECT_EQ(after, user);
            }
            EXPECT_EQ(lease_file_text(), "");
            auto aside = platform::read_file(system_proxy_lease_path().value().string() + ".unreadable");
            ASSERT_TRUE(aside) << aside.error();
            EXPECT_EQ(*aside, planted);

            // Nothing blocks what follows: a fresh apply and its restore.
            auto applied = apply_system_proxy(2);
            ASSERT_TRUE(applied) << applied.error();
            EXPECT_TRUE(is_managed_proxy_active(applied->after));
            ASSERT_TRUE(restore_system_proxy());
            // Compared with the values after the first restore, not with the user's: where the
            // client's proxy was live, the turned-off state is what the new lease recorded and
            // what comes back.
            EXPECT_EQ(read_internet_settings().value(), after);
        }
    }
}

// A symbolic link in the lease's place, to a good lease elsewhere, is refused
// unread: a damaged lease. The restore goes on as without a lease (the
// client's proxy turned off, the user's values left alone), and the link
// itself is set aside; the file behind it is neither read nor changed.
TEST(SystemProxyTransaction, LeaseReplacedByALinkIsSetAsideNeverFollowed) {
    for (bool client_values_live : {true, false}) {
        SCOPED_TRACE(client_values_live ? "client's proxy live" : "user's values live");
        testing::TempMachine machine;
        set_user_values();
        const StoredSystemProxySnapshot user = read_internet_settings().value();
        if (client_values_live) {
            apply_first();
        } else {
            write_lease_over_current();
        }
        const std::filesystem::path path = system_proxy_lease_path().value();
        const std::filesystem::path outside = machine.root() / "outside-lease.json";
        // Read before the move, because the lease's own path is a link from then on.
        const std::string outside_bytes = lease_file_text();
        // The real lease moves outside and a link takes its name, so code that followed the link
        // would find a perfectly good record.
        std::filesystem::rename(path, outside);
        std::filesystem::create_symlink(outside, path);
        const StoredSystemProxySnapshot before = read_internet_settings().value();

        auto restored = restore_system_proxy();
        ASSERT_TRUE(restored) << restored.error();
        const StoredSystemProxySnapshot after = read_internet_settings().value();
        if (client_values_live) {
            // The lease behind the link would have allowed Restored. Turning the proxy off instead
            // shows that its content was not used.
            EXPECT_EQ(restored->action, Action::TurnedOffWithoutLease);
            expect_turned_off(before, after);
        } else {
            EXPECT_EQ(restored->action, Action::SkippedExternalChange);
            EXPECT_EQ(after, user);
        }
        const std::filesystem::path aside = path.string() + ".unreadable";
        // symlink_status looks at the link itself; a plain exists would also report false for a
        // link left behind with a missing target.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        ASSERT_TRUE(std::filesystem::is_symlink(aside));
        EXPECT_EQ(std::filesystem::read_symlink(aside), outside);
        EXPECT_EQ(platform::read_file(outside).value(), outside_bytes);

        auto applied = apply_system_proxy(2);
        ASSERT_TRUE(applied) << applied.error();
        ASSERT_TRUE(restore_system_proxy());
        EXPECT_EQ(read_internet_settings().value(), after);
    }
}

// A lease padded or appended to after its JSON (past the cap or not) still
// holds the user's values: restore puts them back exactly, or leaves the
// user's live values alone, and the file is set aside, never deleted; an
// earlier set-aside file keeps its name and bytes.
TEST(SystemProxyTransaction, LeaseDamagedAfterItsRecordStillRestoresTheUsersValues) {
    // In every case the whole record stands unharmed at the start of the file, and only what
    // follows it is wrong. That separates these files from the unusable ones above, whose record
    // is cut, invalid or closes too late.
    const std::pair<const char*, std::string> tails[] = {
        {"spaces to 2 MiB", std::string(2u << 20, ' ')},
        {"zero bytes to 2 MiB", std::string(2u << 20, '\0')},
        {"text after the record", "{\"schemaVersion\": 7} trailing"},
    };
    for (const auto& [name, tail] : tails) {
        for (bool client_values_live : {true, false}) {
            SCOPED_TRACE(std::string(name) + (client_values_live ? ", client's proxy live" : ", user's values live"));
            testing::TempMachine machine;
            set_user_values();
            const StoredSystemProxySnapshot user = read_internet_settings().value();
            const std::string path = system_proxy_lease_path().value().string();
            // Occupies the first set-aside name, so the damaged lease has to go to .unreadable-2
            // and this text must survive.
            ASSERT_TRUE(write_file_atomically(path + ".unreadable", "an earlier damaged lease"));
            if (client_values_live) {
                apply_first();
            } else {
                write_lease_over_current();
            }
            const std::string planted = lease_file_text() + tail;
            ASSERT_TRUE(write_file_atomically(path, planted));
            // The normal reader refuses the file because of its tail. Using the record at its
            // start is something the restore does on top of that reader.
            ASSERT_FALSE(read_system_proxy_lease());

            auto restored = restore_system_proxy();
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_EQ(restored->action, client_values_live ? Action::Restored : Action::SkippedExternalChange);
            // With the user's values live the lease's original equals them, so the damaged lease
            // gets the same verdict as an undamaged stale one.
            EXPECT_EQ(restored->reason.value_or(""),
                      client_values_live ? "" : "lease was persisted before managed values were applied");
            // Holds for both variants: either the values were written back from the record, or
            // they were never touched.
            EXPECT_EQ(read_internet_settings().value(), user);
            EXPECT_EQ(lease_file_text(), "");
            auto aside = platform::read_file(path + ".unreadable-2");
            ASSERT_TRUE(aside) << aside.error();
            EXPECT_EQ(*aside, planted);
            EXPECT_EQ(platform::read_file(path + ".unreadable").value(), "an earlier damaged lease");
        }
    }
}

TEST(SystemProxyTransaction, UnusableLeaseStaysWhereItIsUntilTheTurnOffIsVerified) {
    testing::TempMachine machine;
    set_user_values();
    ASSERT_TRUE(apply_managed_proxy_values(kManagedProxyPort));
    const std::string path = system_proxy_lease_path().value().string();
    // Planted after the managed values went in through apply_managed_proxy_values, which involves
    // no lease, so this broken file is the only one around.
    ASSERT_TRUE(write_file_atomically(path, "{"));

    // The removal of ProxyServer reports success but does not happen.
    ASSERT_TRUE(platform::sim::add_fault(fault("RegDeleteValueW", 0,
                                               std::string("HKCU\\") + kInternetSettingsKey + "\\ProxyServer",
                                               platform::sim::FaultKind::NoEffect)));
    // The delete call returns success while the value stays, so no return code gives the failure
    // away; only reading the values back does.
    auto restored = restore_system_proxy();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().rfind(
                  "system proxy turn-off readback mismatch expected=enabled=false server_present=false", 0),
              0u)
        << restored.error();
    // The file is set aside only once the turn-off has been confirmed. Moving it earlier would
    // lose the sign that a restore is still due.
    EXPECT_EQ(lease_file_text(), "{");
    ASSERT_TRUE(platform::sim::clear_faults());

    // A lease another program holds open is no damaged lease: it stays, and so do the values.
    ASSERT_TRUE(apply_managed_proxy_values(kManagedProxyPort));
    // Taken after the proxy has been applied afresh, because the failed turn-off had already
    // altered other values by the time its check failed.
    const StoredSystemProxySnapshot managed = read_internet_settings().value();
    ASSERT_TRUE(platform::sim::add_fault(fault("CreateFileW", 32, path)));
    restored = restore_system_proxy();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().rfind("read system proxy lease failed (" + path + "): ", 0), 0u) << restored.error();
    // Cleared before the next check: lease_file_text opens the same path and would return the
    // empty text while the fault is active.
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(lease_file_text(), "{");
    EXPECT_EQ(read_internet_settings().value(), managed);

    // Apply refuses the damaged lease, naming it, and changes nothing.
    auto applied = apply_system_proxy(4);
    // Setting a damaged lease aside is the task of restore. Apply stops at the parse error, since
    // a new lease would record the live managed values as the user's.
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().rfind("parse system proxy lease failed (" + path + "): ", 0), 0u) << applied.error();
    EXPECT_EQ(read_internet_settings().value(), managed);
    EXPECT_EQ(lease_file_text(), "{");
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
    // The user's auto-detect is on, so this also covers the path where WinINet has to clear it for
    // the managed state to be reached.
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
    // The original type 5 and its byte order return, not a type 4 value that merely means the
    // same.
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyEnable"),
              (platform::RegistryRawValue{5, std::string("\0\0\0\x01", 4)}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyServer"), (platform::RegistryRawValue{1, utf16z("user:3128")}));
    // The one value that does not return with its old type: 6 is written as 3 while the bytes stay
    // the same. The restore still succeeds, so its read-back has to allow for this mapping.
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyOverride"), (platform::RegistryRawValue{3, utf16z("<local>")}));
    // AutoConfigURL was never set, and absence counts as a value to restore too: 0xDEAD is what
    // raw_setting returns when nothing is there.
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "AutoConfigURL").type, 0xDEADu);
    // The counter is 4 again and not a raised one, because the recorded blob is written back byte
    // for byte.
    EXPECT_EQ(raw_setting(kConnectionsKey, "DefaultConnectionSettings"),
              (platform::RegistryRawValue{3, connection_blob(4, 0x09)}));
    EXPECT_EQ(raw_setting(kConnectionsKey, "SavedLegacySettings"),
              (platform::RegistryRawValue{3, connection_blob(4, 0x09)}));
    EXPECT_FALSE(system_proxy_lease_exists().value());
    counts = platform::sim::wininet_record().value();
    // Still 1: the restore writes the raw values to the registry and then sends a notice and a
    // refresh, but makes no per-connection call that would rewrite the blob.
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
        // A call that failed is not counted, so 0 confirms that the managed state came from the
        // registry fallback alone.
        EXPECT_EQ(platform::sim::wininet_record()->at("perConnection"), 0);
    }
    {
        SCOPED_TRACE("the fallback and the write-back fail: the lease stays for a later restore");
        testing::TempMachine machine;
        set_user_values();
        const auto user = read_internet_settings().value();
        ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 12178, "75")));
        ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 5, "39")));
        // The first write of ProxyEnable belongs to the fallback and passes; its notification then
        // fails through the fault on option 39. The second write is the attempt to put the user's
        // values back, and this is the one that fails. The message below names both failures in
        // that order. With nth(1) the fallback itself would fail at its first value.
        ASSERT_TRUE(platform::sim::add_fault(fault("RegSetValueExW", 5, proxy_enable_key).nth(2)));
        auto applied = apply_system_proxy(1);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(),
                  "apply managed system proxy failed: failed to notify system proxy settings changed; original restore "
                  "failed: write registry value ProxyEnable failed: Access is denied. (os error 5)");
        ASSERT_TRUE(system_proxy_lease_exists().value());
        ASSERT_TRUE(platform::sim::clear_faults());
        // Neither the apply nor its write-back finished, so the lease is the only record of the
        // user's values. Once the faults are gone it is enough to bring them all back.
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
        // Lets the lease's temporary file be written but makes the final move onto the lease path
        // fail.
        ASSERT_TRUE(platform::sim::add_fault(fault("MoveFileExW", 5, system_proxy_lease_path().value().string())));
        auto applied = apply_system_proxy(1);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().find("atomic replace failed ("), std::string::npos) << applied.error();
        // Unchanged values and counters of zero show the order inside apply: the lease must be on
        // disk before anything is changed, or a crash in between would leave nothing to restore
        // from.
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
    // The message gives the expected state first, and enabled=true there is the user's own
    // setting. The connection blob still holds what WinINet wrote, which is the difference the
    // read-back finds.
    EXPECT_EQ(restored.error().rfind("system proxy restore readback mismatch expected=enabled=true", 0), 0u)
        << restored.error();
    // Dropping the lease here would discard the user's blob for good; kept, it allows another
    // restore.
    EXPECT_TRUE(system_proxy_lease_exists().value());
}

// Another program rewrites the decoded view the lease keeps beside its raw
// values (one field at a time, then all of them as a proxy of its own): the
// restore writes the raw values, so the user's own values come back, the
// read-back judges what was written and the lease goes; an apply over the
// user's values finds the lease stale, never a conflict.
TEST(SystemProxyTransaction, TheRecordsDecodedViewIsNeverWhatTheRestoreIsJudgedBy) {
    struct Case {
        const char* name;
        // Receives only the decoded state of the lease's original. The raw values beside it stay
        // as recorded, so the two halves of the lease contradict each other.
        std::function<void(SystemProxyState&)> forge;
    };
    const Case cases[] = {
        {"enabled", [](SystemProxyState& s) { s.enabled = !s.enabled; }},
        {"server", [](SystemProxyState& s) { s.server = "evil.example:8080"; }},
        {"override", [](SystemProxyState& s) { s.proxy_override = "<local>;*.evil.example"; }},
        {"pac", [](SystemProxyState& s) { s.auto_config_url = "http://evil.example/proxy.pac"; }},
        {"auto-detect", [](SystemProxyState& s) { s.auto_detect = std::nullopt; }},
        {"default blob", [](SystemProxyState& s) { s.default_connection_settings = Bytes{1, 2, 3}; }},
        {"legacy blob", [](SystemProxyState& s) { s.saved_legacy_settings = std::nullopt; }},
        {"all: a proxy of its own",
         [](SystemProxyState& s) {
             s = SystemProxyState{};
             s.enabled = true;
             s.server = "evil.example:8080";
             s.auto_config_url = "http://evil.example/proxy.pac";
             s.auto_detect = true;
         }},
    };
    // Goes through the regular reader and writer, so the forged lease is well formed and nothing
    // but its content gives it away. A lease must already exist, as both optional layers are
    // unwrapped unchecked.
    auto forge_lease = [](const Case& c) {
        auto lease = read_system_proxy_lease().value().value();
        c.forge(lease.original.state);
        ASSERT_TRUE(write_system_proxy_lease(lease));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("restore while managed");
            testing::TempMachine machine;
            set_user_values();
            const StoredSystemProxySnapshot user = read_internet_settings().value();
            apply_first();
            forge_lease(c);
            auto restored = restore_system_proxy();
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_EQ(restored->action, Action::Restored);
            // The reported state must equal the user's, not the forged one: it is decoded from the
            // values that were written back.
            EXPECT_EQ(restored->after, user.state);
            EXPECT_EQ(read_internet_settings().value(), user);
            EXPECT_FALSE(system_proxy_lease_exists().value());
        }
        {
            SCOPED_TRACE("apply over the user's values: a stale lease");
            testing::TempMachine machine;
            set_user_values();
            write_lease_over_current();
            forge_lease(c);
            auto applied = apply_system_proxy(9);
            ASSERT_TRUE(applied) << applied.error();
            // A different owner means the old lease was judged stale and replaced. Had the forged
            // state been compared with the live values, they would have differed, and the apply
            // would have refused with a conflict.
            EXPECT_NE(applied->owner_id, "11111111-1111-4111-8111-111111111111");
            EXPECT_TRUE(is_managed_proxy_active(read_internet_settings()->state));
        }
    }
}

}  // namespace
}  // namespace pyrrox::system_proxy
