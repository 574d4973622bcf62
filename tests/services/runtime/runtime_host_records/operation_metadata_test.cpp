// The metadata gate as one table of keys and values, the entry cap with a
// replacement and an addition, and the identifier check.
#include "services/runtime/runtime_host_records/operation_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox::runtime_host_records {
namespace {

// One row of the gate table. A single expected string serves both outcomes, because the loop
// compares it with the stored value on success and with the error on refusal.
struct GateCase {
    std::string key;
    json::Value value;
    std::string expected;  // the stored value as compact JSON, or the refusal's text
};

// These endings start with the closing quote of the key's name, so a row joins its own prefix and
// key in front of them.
const std::string kIdentifying = "' is not allowed because it may identify a user, endpoint or credential";
const std::string kOutsideSchema = "' is not part of the low-cardinality schema";
const std::string kNotCount = "' must be a non-negative JSON-safe integer";

TEST(OperationMetadata, GateTable) {
    // The two lengths sit on either side of the 96-byte limit: 95 letters and "@" make 96 bytes,
    // 96 letters and "@" make 97. The "@" is what gets the shorter one redacted, as 96 plain
    // letters are refused as an unknown label.
    const std::string at96 = std::string(95, 'a') + "@";
    const std::string at97 = std::string(96, 'a') + "@";
    const GateCase cases[] = {
        // Keys outside the schema, identifying or not; the character rule comes first.
        {"Server-Host", true, "performance metadata key 'Server-Host" + kIdentifying},
        {"upstream_url", true, "performance metadata key 'upstream_url" + kIdentifying},
        {"ip", true, "performance metadata key 'ip" + kIdentifying},
        {"sessionToken", true, "performance metadata key 'sessionToken" + kIdentifying},
        {"logPath", true, "performance metadata key 'logPath" + kIdentifying},
        {"cpu", true, "performance metadata key 'cpu" + kOutsideSchema},
        {"nodeLatency", 1, "performance metadata key 'nodeLatency" + kOutsideSchema},
        {"...", true, "performance metadata key '..." + kOutsideSchema},
        {"proxy type", "tun", "performance metadata key must contain only ASCII letters, digits, '-', '_' or '.'"},
        {"KillSwitch", true, "performance metadata key 'KillSwitch" + kOutsideSchema},
        // Booleans and counts.
        {"killSwitch", false, "false"},
        {"killSwitch", "true", "performance metadata 'killSwitch' must be a boolean"},
        {"failureCount", 3, "3"},
        {"failureCount", 3.0, "performance metadata 'failureCount" + kNotCount},
        {"failureCount", -1, "performance metadata 'failureCount" + kNotCount},
        {"failureCount", 9007199254740992ull, "performance metadata 'failureCount" + kNotCount},
        {"routeCount", 9007199254740991ull, "9007199254740991"},
        // Labels: exact matches, redaction, and the length rule before the redaction.
        {"proxyType", "system", "\"system\""},
        {"proxyMode", "Global", "performance metadata string 'proxyMode" + kOutsideSchema},
        {"proxyMode", "10.0.0.1", "\"[REDACTED]\""},
        {"proxyMode", "fe80::1", "\"[REDACTED]\""},
        {"proxyMode", "vless://x", "\"[REDACTED]\""},
        {"proxyMode", "https://example.test", "\"[REDACTED]\""},
        {"proxyMode", at96, "\"[REDACTED]\""},
        {"proxyMode", at97, "performance metadata string 'proxyMode' must not exceed 96 bytes"},
        {"proxyMode", std::string(96, 'a'), "performance metadata string 'proxyMode" + kOutsideSchema},
        {"proxyMode", "[REDACTED]", "\"[REDACTED]\""},
        {"proxyMode", "", "performance metadata string 'proxyMode' must not be empty"},
        {"proxyMode", 1, "performance metadata 'proxyMode' must be a low-cardinality string label"},
        {"operationKind", "recovery", "\"recovery\""},
        {"operationKind", "recover-process", "performance metadata string 'operationKind" + kOutsideSchema},
    };
    for (const GateCase& c : cases) {
        // Each row starts from a new object with one entry, so rows cannot influence each other
        // and a size of 2 proves that exactly one key was added.
        json::Value metadata = {{"routesAdded", 1}};
        const json::Value before = metadata;
        auto inserted = insert_operation_metadata(metadata, c.key, c.value);
        if (inserted) {
            // A row that should be refused but is accepted also fails here, because its stored
            // JSON differs from the refusal's text.
            EXPECT_EQ(metadata.at(c.key).dump(), c.expected) << c.key << " = " << c.value.dump();
            EXPECT_EQ(metadata.size(), 2u) << c.key;
        } else {
            EXPECT_EQ(inserted.error(), c.expected) << c.key << " = " << c.value.dump();
            EXPECT_EQ(metadata, before) << "a refusal changed the object: " << c.key;
        }
    }
}

// The cap counts entries, not calls: at 32 an existing key can still change its value, but a new
// key is refused.
TEST(OperationMetadata, ThirtyTwoEntriesTakeReplacementsButNoAddition) {
    json::Value metadata = json::Value::object();
    // Writes the fillers straight into the object, since the gate would refuse such keys. With 31
    // of them, the key inserted next is the thirty-second entry.
    for (int i = 0; i < 31; ++i) metadata["filler" + std::to_string(i)] = i;  // as a reader could find them
    ASSERT_TRUE(insert_operation_metadata(metadata, "killSwitch", true));
    ASSERT_EQ(metadata.size(), 32u);

    ASSERT_TRUE(insert_operation_metadata(metadata, "killSwitch", false));
    EXPECT_EQ(metadata["killSwitch"], false);
    // The gate table accepts routeCount with a valid count, so this refusal can come only from the
    // number of entries.
    auto added = insert_operation_metadata(metadata, "routeCount", 1);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "performance metadata supports at most 32 entries");
    // The refused key must not be left behind, not even with a null value.
    EXPECT_FALSE(metadata.contains("routeCount"));
}

// Looks at the key lookup without an insertion: one key of each kind, with the allowed labels
// attached to the label kind.
TEST(OperationMetadata, KeyKindsAndLabels) {
    auto mode = metadata_key_kind("proxyMode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->kind, MetadataValueKind::Label);
    EXPECT_TRUE(is_allowed_label("rule", mode->labels));
    // Labels are compared as they stand, without trimming; keys are likewise case-sensitive, so
    // "proxymode" below finds nothing.
    EXPECT_FALSE(is_allowed_label("rule ", mode->labels));
    EXPECT_EQ(metadata_key_kind("alreadyAbsent")->kind, MetadataValueKind::Count);
    EXPECT_EQ(metadata_key_kind("silentCleanup")->kind, MetadataValueKind::Boolean);
    EXPECT_FALSE(metadata_key_kind("proxymode"));
}

// Identifiers may be up to 128 bytes long, and the limit is inclusive. Unlike metadata keys, they
// may also contain a colon.
TEST(OperationMetadata, IdentifierRules) {
    EXPECT_TRUE(validate_operation_identifier("operation_id", std::string(128, 'a')));
    EXPECT_TRUE(validate_operation_identifier("operation_id", "connect:a.b_c-1"));
    // The name is passed to the check and repeated at the start of its message, so the same rule
    // reads differently for a stage and a category.
    struct Refused {
        std::string name;
        std::string value;
        std::string error;
    };
    // The last row holds a letter encoded as two bytes above the ASCII range, so it is refused by
    // the character rule and not by its length.
    for (const Refused& r : {
             Refused{"operation_id", std::string(129, 'a'), "operation_id must not exceed 128 bytes"},
             Refused{"category", "", "category must not be empty"},
             Refused{"stage", "route sync",
                     "stage must contain only ASCII letters, digits, '-', '_', '.' or ':'"},
             Refused{"stage", "r\xC3\xA9seau", "stage must contain only ASCII letters, digits, '-', '_', '.' or ':'"},
         }) {
        auto checked = validate_operation_identifier(r.name, r.value);
        ASSERT_FALSE(checked) << r.value;
        EXPECT_EQ(checked.error(), r.error);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_host_records
