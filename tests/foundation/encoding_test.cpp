/*
 * Checks three small building blocks against known answers: base64 in both directions, name-based
 * version 5 UUIDs, and a locked value that becomes unusable when its holder fails. The base64
 * cases compare whole failure messages, so wording and offsets are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "vocabulary/base64.h"
#include "foundation/guarded_value.h"
#include "foundation/uuid_v5.h"

namespace pyrrox {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
    // The last vector gives its length, 3, because a plain literal would end at the zero byte.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64::encode(bytes), text);
        EXPECT_EQ(base64::decode(text).value(), bytes) << text;
    }
}

TEST(Base64, DecodingAcceptsOnlyTheCanonicalForm) {
    // Offsets count from zero and the byte is given in decimal: in Zg==Zg== the padding sign, 61,
    // at offset 2 is refused because more text follows its group.
    const std::pair<std::string, std::string> refused[] = {
        {"Zg=", "invalid base64 length 3"},
        {"Zh==", "invalid base64 trailing bits at offset 1"},  // 'h' leaves a bit set after the byte
        {"Zm9=", "invalid base64 trailing bits at offset 2"},
        {"Z===", "invalid base64 byte 61 at offset 1"},
        {"Zm9v!A==", "invalid base64 byte 33 at offset 4"},
        {"Zg==Zg==", "invalid base64 byte 61 at offset 2"},
        {"Zm-v", "invalid base64 byte 45 at offset 2"},
    };
    for (const auto& [text, failure] : refused) EXPECT_EQ(base64::decode(text).error(), failure) << text;
}

TEST(UuidV5, MatchesTheKnownVector) {
    auto dns = uuid::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(dns);
    EXPECT_EQ(uuid::to_canonical_text(uuid::name_based_v5(*dns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(GuardedValue, HolderFailingWhileHoldingMakesItUnusable) {
    GuardedValue<int> value(1);
    if (auto a = value.lock()) **a = 2;
    ASSERT_TRUE(value.lock());
    EXPECT_EQ(**value.lock(), 2);
    try {
        // The exception unwinds this scope while the lock is held. From then on lock() yields
        // nothing.
        auto a = value.lock();
        **a = 3;
        throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.lock());
}

}  // namespace
}  // namespace pyrrox
