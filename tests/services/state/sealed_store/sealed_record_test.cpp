// The sealed active-node context: written and read back by the same user on
// the same machine, ignored elsewhere, served from a cache while unchanged.
#include "services/state/sealed_store/sealed_record.h"

#include <fstream>

#include <gtest/gtest.h>

#include "vocabulary/base64.h"
#include "foundation/sha256.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sim/dpapi_keys.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "services/state/sealed_store/device_id.h"
#include "support/temp_machine.h"

namespace pyrrox::sealed_store {
namespace {

using runtime_state::ProxyNode;

ProxyNode node(const std::string& id, const std::string& name) {
    ProxyNode n;
    n.id = id;
    n.name = name;
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443";
    n.valid = true;
    return n;
}

class SealedRecord : public ::testing::Test {
protected:
    void SetUp() override { clear_active_node_context_cache(); }
    void TearDown() override { clear_active_node_context_cache(); }

    Path path() { return sealed_record_path().value(); }
    std::string read() {
        std::ifstream in(path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& text) { std::ofstream(path(), std::ios::binary | std::ios::trunc) << text; }
    std::string loaded() {
        auto r = load_active_node_context();
        if (!r) return "error: " + r.error();
        return *r ? (*r)->name : "nothing";
    }
    SealedEnvelope envelope() { return SealedEnvelope::deserialize(read()).value(); }

    testing::TempMachine machine_;
};

TEST_F(SealedRecord, WrittenRecordReadsBackAndHasItsFileForm) {
    EXPECT_EQ(loaded(), "nothing");
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    EXPECT_EQ(path().filename(), "sealed-active-node-context.json");
    EXPECT_EQ(path().parent_path(), machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    std::string text = read();
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"purpose\": \"active-node-context\",\n  \"deviceBindingHash\": \"", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    EXPECT_EQ(text.find("vless://"), std::string::npos);  // the share link is a credential
    EXPECT_EQ(envelope().device_binding_hash, sha256_hex(stable_device_id().value()));
    clear_active_node_context_cache();
    auto read_back = load_active_node_context();
    ASSERT_TRUE(read_back && *read_back);
    EXPECT_EQ(**read_back, node("n1", "First"));
}

TEST_F(SealedRecord, CreatedAtIsCarriedAcrossWrites) {
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    SealedEnvelope first = envelope();
    ASSERT_TRUE(persist_active_node_context(node("n2", "Second")));
    SealedEnvelope second = envelope();
    EXPECT_EQ(second.created_at, first.created_at);
    EXPECT_GE(second.updated_at, first.updated_at);
    EXPECT_EQ(loaded(), "Second");
}

TEST_F(SealedRecord, RecordsForAnotherMachineOrPurposeAreIgnored) {
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    SealedEnvelope other_purpose = envelope();
    other_purpose.purpose = "program-rule-source";
    write(other_purpose.serialize_pretty() + "\n");
    EXPECT_EQ(loaded(), "nothing");

    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                             "MachineGuid", platform::RegistryValue::sz("00000000-0000-0000-0000-000000000001")));
    clear_active_node_context_cache();
    EXPECT_EQ(loaded(), "nothing");
    // A forgotten cache entry stays forgotten: the next write is read afresh.
    ASSERT_TRUE(persist_active_node_context(node("n2", "Here")));
    EXPECT_EQ(loaded(), "Here");
}

// The elevated host reads this file from a folder the user writes: every
// refusal names the file, and a file past 1 MiB is refused without being read.
TEST_F(SealedRecord, DamagedOrForeignRecordsFailNamingTheFile) {
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    const std::string text = read();
    SealedEnvelope foreign = SealedEnvelope::deserialize(text).value();
    // Sealed by another user of this machine: DPAPI refuses it.
    auto blob =
        platform::sim::protect_as_user("S-1-5-21-1-2-3-1002", node("n9", "Theirs").serialize(), "active-node-context");
    ASSERT_TRUE(blob);
    foreign.ciphertext = base64::encode(*blob);
    SealedEnvelope bad_base64 = foreign;
    bad_base64.ciphertext = "not base64!";
    std::string padded = text;
    padded.insert(padded.size() - 2, (1u << 20) + 1 - padded.size(), ' ');

    const std::pair<std::string, std::string> cases[] = {
        {text.substr(0, text.size() / 2), "EOF while parsing"},
        {"\xFF\xFE garbage", "expected value at line 1 column 1"},
        {foreign.serialize_pretty() + "\n", "Key not valid for use in specified state. (os error -2146893813)"},
        {bad_base64.serialize_pretty() + "\n", "invalid base64"},
        {padded, "is 1048577 bytes, more than the limit of 1048576 bytes"},
    };
    const std::string prefix = "error: read sealed active node failed (" + path().string() + "): ";
    for (const auto& [content, inner] : cases) {
        SCOPED_TRACE(inner);
        write(content);
        const std::string got = loaded();
        EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
        EXPECT_NE(got.find(inner, prefix.size()), std::string::npos) << got;
    }

    // The GUI's next write replaces the oversized file without reading it whole.
    ASSERT_TRUE(persist_active_node_context(node("n2", "Second")));
    EXPECT_LT(read().size(), text.size() + 100);
    EXPECT_EQ(loaded(), "Second");
}

TEST_F(SealedRecord, UnchangedFileIsServedFromTheCacheUntilCleared) {
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    // Right after the write the node comes from the cache, without unsealing:
    // even with the user's key gone it is still returned.
    std::filesystem::remove_all(platform::sim::machine_root() / "dpapi");
    EXPECT_EQ(loaded(), "First");

    // Same size, same write time, other content: still the cached node.
    auto when = std::filesystem::last_write_time(path());
    std::string text = read();
    std::size_t at = text.find("\"ciphertext\": \"") + 20;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    write(text);
    std::filesystem::last_write_time(path(), when);
    EXPECT_EQ(loaded(), "First");
    clear_active_node_context_cache();
    EXPECT_EQ(loaded().rfind("error: ", 0), 0u);

    std::filesystem::remove(path());
    EXPECT_EQ(loaded(), "nothing");
}

// The record holds the node's share link: it counts as removed only when its
// name is gone. A name whose presence cannot be told keeps the record and the
// cache and fails; a link at the name goes as the link, its target untouched.
TEST_F(SealedRecord, RemovalLooksAtTheNameItselfAndReportsWhatItCannotTell) {
    ASSERT_TRUE(persist_active_node_context(node("n1", "First")));
    platform::sim::FaultSpec unreadable;
    unreadable.call = "GetFileAttributesExW";
    unreadable.status = 5;
    unreadable.key = path().string();
    ASSERT_TRUE(platform::sim::add_fault(unreadable));
    EXPECT_FALSE(remove_active_node_context());
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_TRUE(std::filesystem::exists(path()));
    std::filesystem::remove_all(platform::sim::machine_root() / "dpapi");
    EXPECT_EQ(loaded(), "First");  // the cache was kept with the record

    ASSERT_TRUE(remove_active_node_context());
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(remove_active_node_context());  // nothing there: success

    const Path elsewhere = path().parent_path() / "elsewhere.json";
    std::ofstream(elsewhere) << "kept";
    for (const Path& target : {path().parent_path() / "missing.json", elsewhere}) {
        std::filesystem::create_symlink(target, path());
        auto removed = remove_active_node_context();
        EXPECT_TRUE(removed) << target << ": " << removed.error();
        EXPECT_FALSE(std::filesystem::is_symlink(path())) << target;
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

TEST(DeviceId, IsTheNameBasedUuidOfTheMachineGuid) {
    testing::TempMachine machine;
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                             "MachineGuid", platform::RegistryValue::sz("  4c4c4544-0042-3510-8052-b2c04f4d4e31 ")));
    std::string id = stable_device_id().value();
    EXPECT_EQ(id, device_id_for_machine_guid("4c4c4544-0042-3510-8052-b2c04f4d4e31"));
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '5');  // version 5
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                             "MachineGuid", platform::RegistryValue::of_dword(1)));
    EXPECT_FALSE(stable_device_id());
}

}  // namespace
}  // namespace pyrrox::sealed_store
