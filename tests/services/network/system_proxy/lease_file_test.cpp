/*
 * Pins down the lease file: where it lies, the exact text written, what the parser accepts and
 * refuses, and that a failed read leaves the file alone. One sample lease and its expected text
 * are kept as a pair, so a change of layout has to be made in both. Parser cases work on strings
 * alone, while the file tests run on a temporary machine and go through the path that
 * system_proxy_lease_path gives.
 */
#include "services/network/system_proxy/lease_file.h"

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "support/temp_machine.h"

namespace pyrrox::system_proxy {
namespace {

// Must match kSmallLeaseText field by field. It mixes present, absent and empty values on purpose,
// since those three have to stay distinct through a write and a read.
SystemProxyLease small_lease() {
    SystemProxyLease lease;
    lease.owner_id = "0b7e1f4c-54c1-4a67-9d3e-8f0c6a1b2c3d";
    // The largest 64-bit unsigned number, 2^64 - 1. A detour through a double or a signed integer
    // would not bring it back exactly.
    lease.intent_revision = 18446744073709551615u;
    lease.managed_server = "127.0.0.1:22109";
    lease.managed_override = "localhost;127.*;<local>";
    lease.original.state.enabled = true;
    lease.original.state.server = "proxy:8080";
    lease.original.state.auto_detect = false;
    // Present but empty, so it is written as [] and not as null; the legacy blob left unset is the
    // null counterpart.
    lease.original.state.default_connection_settings = Bytes{};
    lease.original.proxy_enable = StoredRegistryValue{{}, {1, 0, 0, 0}, 4};
    lease.original.default_connection_settings = StoredRegistryValue{{}, {}, 3};
    lease.created_at = "2026-01-02T03:04:05.5+00:00";
    return lease;
}

// The written layout, exactly: two-space indent, every key, null for absent,
// empty lists as [], one final newline.
constexpr const char* kSmallLeaseText = R"({
  "schemaVersion": 1,
  "ownerId": "0b7e1f4c-54c1-4a67-9d3e-8f0c6a1b2c3d",
  "intentRevision": 18446744073709551615,
  "managedServer": "127.0.0.1:22109",
  "managedOverride": "localhost;127.*;<local>",
  "original": {
    "state": {
      "enabled": true,
      "server": "proxy:8080",
      "proxyOverride": null,
      "autoConfigUrl": null,
      "autoDetect": false,
      "defaultConnectionSettings": [],
      "savedLegacySettings": null
    },
    "proxyEnable": {
      "bytes": [
        1,
        0,
        0,
        0
      ],
      "valueType": 4
    },
    "proxyServer": null,
    "proxyOverride": null,
    "autoConfigUrl": null,
    "defaultConnectionSettings": {
      "bytes": [],
      "valueType": 3
    },
    "savedLegacySettings": null
  },
  "createdAt": "2026-01-02T03:04:05.5+00:00"
}
)";

TEST(SystemProxyLeaseFile, WriteReadExistsRemove) {
    testing::TempMachine machine;
    auto path = system_proxy_lease_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, machine.roaming_app_data() / "pyrrox-desktop" / "system-proxy-lease.json");

    // A missing file is a successful read with no lease in it, not an error, so callers have to
    // look at both layers.
    EXPECT_FALSE(read_system_proxy_lease().value().has_value());
    EXPECT_FALSE(system_proxy_lease_exists().value());
    EXPECT_TRUE(remove_system_proxy_lease());  // nothing to remove

    ASSERT_TRUE(write_system_proxy_lease(small_lease()));
    EXPECT_EQ(platform::read_file(*path).value(), kSmallLeaseText);
    EXPECT_EQ(read_system_proxy_lease().value(), small_lease());
    EXPECT_TRUE(system_proxy_lease_exists().value());
    ASSERT_TRUE(remove_system_proxy_lease());
    EXPECT_FALSE(platform::file_metadata(*path));
}

TEST(SystemProxyLeaseFile, ReaderAcceptsOnlyWellFormedLeases) {
    // The state needs only enabled. Every other key of the state and the snapshot may be left out
    // and then reads as absent.
    const std::string snapshot = R"({"state":{"enabled":false}})";
    // The original is pasted in as given, so a case can pass an object or a positional list; extra
    // lands after createdAt, still inside the outer object.
    auto lease_with = [&](const std::string& original, const std::string& extra = "") {
        return R"({"schemaVersion":1,"ownerId":"x","intentRevision":7,"managedServer":"s","managedOverride":"o",)"
               R"("original":)" +
               original + R"(,"createdAt":"t")" + extra + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        std::string failure;  // empty: accepted
    };
    // Records may come as lists in field order: seven elements for the state, and seven for the
    // snapshot, which is the state followed by six registry values. A list one short reports its
    // length, one too long reports trailing characters. Numbers are held to their range: bytes 0
    // to 255, and a value type below 2^32 = 4294967296. Position 17 in the schema case is the
    // digit after {"schemaVersion": in the text lease_with builds.
    const Case cases[] = {
        {"minimal snapshot and state", lease_with(snapshot), ""},
        {"keys in another order, unknown keys of any value skipped",
         R"({"createdAt":"t","future":{"a":[1,{"b":null}]},"original":{"state":{"enabled":false}},)"
         R"("managedOverride":"o","managedServer":"s","intentRevision":7,"ownerId":"x","schemaVersion":1})",
         ""},
        {"positional records",
         lease_with(R"([[false,null,null,null,null,null,null],[[1,0,0,0],4],null,null,null,null,null])"), ""},
        {"schema version 2 is still read", lease_with(snapshot).replace(17, 1, "2"), ""},
        {"positional state one short", lease_with(R"({"state":[false,null,null,null,null,null]})"),
         "invalid length 6, expected struct SystemProxyState with 7 elements"},
        {"positional state one long", lease_with(R"({"state":[false,null,null,null,null,null,null,null]})"),
         "trailing characters"},
        {"byte 256", lease_with(R"({"state":{"enabled":false,"savedLegacySettings":[256]}})"), "256"},
        {"byte -1", lease_with(R"({"state":{"enabled":false,"savedLegacySettings":[-1]}})"), "-1"},
        {"value type beyond 32 bits",
         lease_with(R"({"state":{"enabled":false},"proxyEnable":{"bytes":[],"valueType":4294967296}})"), "4294967296"},
        {"repeated ownerId", lease_with(snapshot, R"(,"ownerId":"y")"), "duplicate field `ownerId`"},
        {"missing createdAt",
         R"({"schemaVersion":1,"ownerId":"x","intentRevision":7,"managedServer":"s","managedOverride":"o","original":)" +
             snapshot + "}",
         "missing field `createdAt`"},
        {"state without enabled", lease_with(R"({"state":{}})"), "missing field `enabled`"},
        {"registry value without valueType", lease_with(R"({"state":{"enabled":false},"proxyServer":{"bytes":[]}})"),
         "missing field `valueType`"},
        {"text after the object", lease_with(snapshot) + " x", "trailing characters"},
        {"truncated", lease_with(snapshot).substr(0, 40), "EOF"},
    };
    for (const auto& c : cases) {
        auto lease = parse_system_proxy_lease(c.text);
        if (c.failure.empty()) {
            EXPECT_TRUE(lease) << c.name << ": " << lease.error();
        } else {
            ASSERT_FALSE(lease) << c.name;
            // The failure is matched anywhere in the message, so a case need not spell out the
            // position the parser adds.
            EXPECT_NE(lease.error().find(c.failure), std::string::npos) << c.name << ": " << lease.error();
        }
    }
    // Cases 2 and 3 are picked by index, so a row inserted before them shifts what is checked
    // here.
    auto positional = parse_system_proxy_lease(cases[2].text).value();
    EXPECT_EQ(positional.original.proxy_enable, (StoredRegistryValue{{}, {1, 0, 0, 0}, 4}));
    EXPECT_FALSE(positional.original.state.auto_detect.has_value());
    // Parsing keeps a foreign schema version instead of refusing it; apply and restore are the
    // ones that turn it down.
    EXPECT_EQ(parse_system_proxy_lease(cases[3].text)->schema_version, 2u);
}

TEST(SystemProxyLeaseFile, AFailedReadLeavesTheFileAsItWas) {
    testing::TempMachine machine;
    auto path = system_proxy_lease_path().value();
    const std::string bad = std::string(kSmallLeaseText) + "{}";
    ASSERT_TRUE(write_file_atomically(path, bad));
    auto read = read_system_proxy_lease();
    ASSERT_FALSE(read);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(
        read.error().rfind("parse system proxy lease failed (" + path.string() + "): trailing characters at line", 0),
        0u)
        << read.error();
    // A damaged file is neither present nor absent: the existence check passes on the reader's
    // error.
    EXPECT_EQ(system_proxy_lease_exists().error(), read.error());
    EXPECT_EQ(platform::read_file(path).value(), bad);

    // A file beyond the cap is refused unread.
    ASSERT_TRUE(write_file_atomically(path, std::string(kLeaseMaxBytes + 1, ' ')));
    // The message starts with read and not parse, which tells the size check from the parser; a
    // file of spaces alone would otherwise have failed as bad JSON.
    auto large = read_system_proxy_lease();
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().rfind("read system proxy lease failed (" + path.string() + "): ", 0), 0u) << large.error();
}

}  // namespace
}  // namespace pyrrox::system_proxy
