// The simulated filtering platform: a transaction's changes are its handle's
// own until the commit and gone after an abort; lookups, deletions and
// enumerations give Windows' statuses.
#include "platform/wfp.h"

#include <gtest/gtest.h>

#include "platform/sim/machine_changes.h"
#include "platform/sim/wfp_store.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::wfp {
namespace {

const std::string kProvider = "8EA6D68D-96C8-4D47-9614-7DFAC67DCF55";
const std::string kSublayer = "D40963A8-80AA-47F9-A15A-F3FB9B9B1961";
const std::string kFilter = "11111111-0000-4000-8000-000000000001";

// Meant for well-formed texts only, since the result is unwrapped without a check.
Guid key(const std::string& text) { return sim::parse_wfp_guid(text).value(); }

// Opens an engine session and closes it at the end of the scope, expecting success both times.
// Declare it after the TempMachine: locals are destroyed in reverse order, so the session is then
// closed while the machine still exists.
struct Engine {
    EngineHandle handle = 0;
    Engine() { EXPECT_EQ(fwpm_engine_open0(kRpcCAuthnWinnt, &handle), 0u); }
    ~Engine() { EXPECT_EQ(fwpm_engine_close0(handle), 0u); }
};

bool provider_seen(EngineHandle engine, const std::string& text) {
    // Starts as null because the free below runs on the not-found path too.
    FwpmProvider0* provider = nullptr;
    std::uint32_t status = fwpm_provider_get_by_key0(engine, key(text), &provider);
    fwpm_free_memory0(&provider);
    // A status other than found or not found fails the test here; the caller would otherwise just
    // see false.
    EXPECT_TRUE(status == 0 || status == kFwpEProviderNotFound) << std::hex << status;
    return status == 0;
}

// Adds a provider, a sublayer that names it, and a blocking filter that names both, in the order
// in which they refer to each other.
void stage() {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"wfp", "add-provider", kProvider},
             {"wfp", "add-sublayer", kSublayer, "--provider", kProvider},
             {"wfp", "add-filter", kFilter, "--layer", "connect-v4", "--sublayer", kSublayer, "--provider", kProvider,
              "--action", "block", "--name", "Pyrrox Block", "--condition", "remote-address=v4:203.0.113.7/32"}}) {
        // A failed ASSERT leaves stage() only; the calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(sim::apply_machine_change(words));
    }
}

TEST(SimWfp, TransactionIsSeenByOthersOnlyAfterCommitAndAbortDropsIt) {
    testing::TempMachine machine;
    stage();
    // Two sessions on one machine: the writer holds the transaction and the reader shows what the
    // others can see meanwhile.
    Engine writer, reader;
    ASSERT_EQ(fwpm_transaction_begin0(writer.handle, 0), 0u);
    // A session has one transaction at a time. The refused begin leaves the open one usable, as
    // the deletions below show.
    EXPECT_EQ(fwpm_transaction_begin0(writer.handle, 0), kFwpETxnInProgress);
    EXPECT_EQ(fwpm_provider_delete_by_key0(writer.handle, key(kProvider)), kFwpEInUse);  // its sublayer and filter
    // An object cannot go while another refers to it, so deletions have to run filter, sublayer,
    // provider. A refused deletion does not end the transaction.
    EXPECT_EQ(fwpm_sub_layer_delete_by_key0(writer.handle, key(kSublayer)), kFwpEInUse);
    EXPECT_EQ(fwpm_filter_delete_by_key0(writer.handle, key(kFilter)), 0u);
    // The second deletion already sees the first, although nothing is committed yet.
    EXPECT_EQ(fwpm_filter_delete_by_key0(writer.handle, key(kFilter)), kFwpEFilterNotFound);
    EXPECT_EQ(fwpm_sub_layer_delete_by_key0(writer.handle, key(kSublayer)), 0u);
    EXPECT_EQ(fwpm_provider_delete_by_key0(writer.handle, key(kProvider)), 0u);
    // The same lookup gives two answers at this point: gone for the writer, still there for the
    // reader.
    EXPECT_FALSE(provider_seen(writer.handle, kProvider));
    EXPECT_TRUE(provider_seen(reader.handle, kProvider));
    ASSERT_EQ(fwpm_transaction_abort0(writer.handle), 0u);
    // The first abort ended the transaction, so there is none left to drop.
    EXPECT_EQ(fwpm_transaction_abort0(writer.handle), kFwpENoTxnInProgress);
    EXPECT_TRUE(provider_seen(writer.handle, kProvider));

    // The same three deletions succeed again, which they could not if the abort had failed to
    // bring any of the objects back.
    ASSERT_EQ(fwpm_transaction_begin0(writer.handle, 0), 0u);
    EXPECT_EQ(fwpm_filter_delete_by_key0(writer.handle, key(kFilter)), 0u);
    EXPECT_EQ(fwpm_sub_layer_delete_by_key0(writer.handle, key(kSublayer)), 0u);
    EXPECT_EQ(fwpm_provider_delete_by_key0(writer.handle, key(kProvider)), 0u);
    ASSERT_EQ(fwpm_transaction_commit0(writer.handle), 0u);
    EXPECT_FALSE(provider_seen(reader.handle, kProvider));
    FwpmSublayer0* sublayer = nullptr;
    EXPECT_EQ(fwpm_sub_layer_get_by_key0(reader.handle, key(kSublayer), &sublayer), kFwpESublayerNotFound);
    EXPECT_EQ(sim::wfp_record().value()["filters"].size(), 0u);
}

TEST(SimWfp, EnumerationTemplatesAndPages) {
    testing::TempMachine machine;
    stage();
    // One command with a count of 3 adds three disabled filters. Together with the blocking filter
    // from stage() that makes four.
    ASSERT_TRUE(sim::apply_machine_change({"wfp", "add-filter", "22222222-0000-4000-8000-000000000000", "--layer",
                                           "connect-v4", "--sublayer", kSublayer, "--provider", kProvider, "--action",
                                           "permit", "--disabled", "--count", "3"}));
    Engine engine;
    // Pages through an enumeration and returns the creation status with the number of filters. A
    // page shorter than page_size ends the loop, so a full last page costs one more, empty, call:
    // four filters in pages of 2 arrive as 2, 2 and 0.
    auto count = [&](const FwpmFilterEnumTemplate0* t, std::uint32_t page_size) -> std::pair<std::uint32_t, std::uint32_t> {
        EnumHandle handle = 0;
        std::uint32_t status = fwpm_filter_create_enum_handle0(engine.handle, t, &handle);
        // No handle was created in this case, so there is none to destroy.
        if (status != 0) return {status, 0};
        std::uint32_t total = 0, got = 0;
        do {
            FwpmFilter0** entries = nullptr;
            EXPECT_EQ(fwpm_filter_enum0(engine.handle, handle, page_size, &entries, &got), 0u);
            EXPECT_LE(got, page_size);
            for (std::uint32_t i = 0; i < got; ++i) EXPECT_NE(entries[i], nullptr);
            total += got;
            // One call releases the whole page; the entries are not freed one by one. They must
            // not be used after it.
            fwpm_free_memory0(&entries);
        } while (got == page_size);
        EXPECT_EQ(fwpm_filter_destroy_enum_handle0(engine.handle, handle), 0u);
        return {0, total};
    };
    FwpmFilterEnumTemplate0 t;
    t.provider_key = key(kProvider);
    t.layer_key = key("C38D57D1-05A7-4C33-904F-7FBCEEE60E82");
    EXPECT_EQ(count(&t, 2), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));  // the disabled ones left out
    t.flags = kFwpFilterEnumFlagIncludeDisabled;
    EXPECT_EQ(count(&t, 2), (std::pair<std::uint32_t, std::uint32_t>{0, 4}));
    // A layer without filters still gives a valid enumeration, merely an empty one.
    t.layer_key = key("4A72393B-319F-44BC-84C3-BA54DCB3B6B4");
    EXPECT_EQ(count(&t, 2), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    t.provider_key = key("33333333-0000-4000-8000-000000000000");
    // Unlike the empty layer, a provider that does not exist is refused when the handle is
    // created.
    EXPECT_EQ(count(&t, 2).first, kFwpENeverMatch);
    // Without a template nothing is filtered out, disabled filters included: the pages hold 3 and
    // 1.
    EXPECT_EQ(count(nullptr, 3), (std::pair<std::uint32_t, std::uint32_t>{0, 4}));
    // Checked before the next enumeration takes memory of its own, so the zero covers the pages
    // freed by the lambda.
    EXPECT_EQ(sim::wfp_outstanding_allocations(), 0u);

    // The first filter as stored: its condition's IPv4 address in host order.
    EnumHandle handle = 0;
    ASSERT_EQ(fwpm_filter_create_enum_handle0(engine.handle, nullptr, &handle), 0u);
    FwpmFilter0** entries = nullptr;
    std::uint32_t got = 0;
    ASSERT_EQ(fwpm_filter_enum0(engine.handle, handle, 1, &entries, &got), 0u);
    ASSERT_EQ(got, 1u);
    // Refers into the page, so it is valid only until the page is freed below.
    const FwpmFilter0& f = *entries[0];
    EXPECT_EQ(f.action.type, kFwpActionBlock);
    EXPECT_EQ(f.display_data.name, u"Pyrrox Block");
    ASSERT_EQ(f.filter_condition.size(), 1u);
    EXPECT_EQ(f.filter_condition[0].condition_value.type, kFwpV4AddrMask);
    EXPECT_EQ(f.filter_condition[0].condition_value.v4_addr_mask.addr, 0xCB007107u);
    EXPECT_EQ(f.filter_condition[0].condition_value.v4_addr_mask.mask, 0xFFFFFFFFu);
    fwpm_free_memory0(&entries);
    EXPECT_EQ(fwpm_filter_destroy_enum_handle0(engine.handle, handle), 0u);
}

TEST(SimWfp, OnlyWellFormedAdditionsAreMade) {
    testing::TempMachine machine;
    // stage() is not called here, so the last entry names a filter that is not on the machine;
    // that is reported as a malformed change too.
    const std::vector<std::vector<std::string>> refused{
        {"wfp", "add-provider", "not-a-guid"},
        {"wfp", "add-filter", kFilter, "--layer", "connect-v4", "--action", "block"},  // no sublayer
        {"wfp", "add-filter", kFilter, "--layer", "connect-v4", "--sublayer", kSublayer, "--action", "block",
         "--condition", "remote-address=v4:203.0.113.7/33"},
        {"wfp", "add-filter", kFilter, "--layer", "connect-v4", "--sublayer", kSublayer, "--action", "block",
         "--name-units", "d80g"},
        {"wfp", "remove-filter", kFilter},
    };
    for (const auto& words : refused) EXPECT_EQ(sim::apply_machine_change(words).failure().os_code, sim::kMalformedChange);
    ASSERT_TRUE(sim::apply_machine_change({"wfp", "add-provider", kProvider}));
    // Braces around the GUID do not make it a different key, so this is a duplicate. It is refused
    // and the stored provider stays the only one.
    EXPECT_FALSE(sim::apply_machine_change({"wfp", "add-provider", "{" + kProvider + "}"}));  // the key is taken
    EXPECT_EQ(sim::wfp_record().value()["providers"].size(), 1u);
}

}  // namespace
}  // namespace pyrrox::platform::wfp
