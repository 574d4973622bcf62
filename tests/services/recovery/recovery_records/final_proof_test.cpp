// The final read-back proof and the warnings it resolves: completeness, the
// debug form messages quote, and readers that refuse what they cannot place.
#include "services/recovery/recovery_records/final_proof.h"

#include <gtest/gtest.h>

#include <functional>

#include "services/recovery/recovery_records/proof_flags.h"

namespace pyrrox::recovery_records {
namespace {

FinalRecoveryProof complete_proof() { return recovery_records::test::complete_proof("2026-01-02T03:04:05+00:00"); }

TEST(FinalRecoveryProof, CompleteOnlyWhenEveryCheckPassed) {
    struct Case {
        std::string name;
        std::function<void(FinalRecoveryProof&)> change;
        bool complete;
    };
    const Case cases[] = {
        {"all true", [](auto&) {}, true},
        {"first flag undetermined", [](auto& p) { p.runtime_resources_clear.reset(); }, false},
        {"last flag undetermined", [](auto& p) { p.intent_unchanged.reset(); }, false},
        {"a flag false", [](auto& p) { p.wfp_clear = false; }, false},
        {"proxy clean-up not verified", [](auto& p) { p.proxy_cleanup_verified = false; }, false},
        {"an observation error", [](auto& p) { p.observation_errors = {"final-readback/ports: x"}; }, false},
    };
    for (const auto& c : cases) {
        auto proof = complete_proof();
        c.change(proof);
        EXPECT_EQ(proof.is_complete(), c.complete) << c.name;
    }
}

TEST(FinalRecoveryProof, DebugFormQuotesAndEscapes) {
    auto proof = complete_proof();
    proof.all_ports_clear.reset();
    proof.wfp_clear = false;
    proof.proxy_cleanup_verified = false;
    proof.observation_errors = {"final-readback/ports: \"a\"\\b\nc\rd\te\x1b", "two"};
    EXPECT_EQ(proof.debug(),
              "FinalRecoveryProof { captured_at: \"2026-01-02T03:04:05+00:00\", runtime_resources_clear: Some(true), "
              "all_ports_clear: None, tun_readback_safe: Some(true), physical_baseline_safe: Some(true), "
              "route_receipts_clear: Some(true), wfp_clear: Some(false), system_proxy_clear: Some(true), "
              "proxy_lease_clear: Some(true), proxy_cleanup_verified: false, host_quiescent: Some(true), "
              "intent_unchanged: Some(true), observation_errors: "
              "[\"final-readback/ports: \\\"a\\\"\\\\b\\nc\\rd\\te\\u{1b}\", \"two\"] }");
}

TEST(FinalRecoveryProof, ReadersAndValueForm) {
    auto absent = FinalRecoveryProof::deserialize("null");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    EXPECT_TRUE(FinalRecoveryProof::to_value(std::nullopt).value().is_null());

    auto proof = complete_proof();
    proof.tun_readback_safe.reset();
    auto value = FinalRecoveryProof::to_value(proof);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->size(), 13u);
    EXPECT_TRUE(value->at("tunReadbackSafe").is_null());
    auto round = FinalRecoveryProof::deserialize(proof.serialize());
    ASSERT_TRUE(round.ok()) << round.error();
    EXPECT_EQ(round->value(), proof);

    auto without_intent = FinalRecoveryProof::deserialize(
        R"({"capturedAt":"t","proxyCleanupVerified":true,"observationErrors":[],"wfpClear":true,"x":1})");
    ASSERT_TRUE(without_intent.ok()) << without_intent.error();
    EXPECT_FALSE((*without_intent)->intent_unchanged.has_value());
    EXPECT_EQ((*without_intent)->wfp_clear, true);

    struct Case {
        std::string text;
        std::string error;
    };
    const Case failures[] = {
        {R"(["t",true,true,true,true,true,true,true,true,true,true,true])",
         "invalid length 12, expected struct FinalRecoveryProof with 13 elements at line 1 column 60"},
        {R"({"capturedAt":"t","observationErrors":[]})", "missing field `proxyCleanupVerified` at line 1 column 41"},
        {R"({"capturedAt":"t","capturedAt":"u"})", "duplicate field `capturedAt` at line 1 column 30"},
    };
    for (const auto& c : failures) {
        auto read = FinalRecoveryProof::deserialize(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(RecoveryWarning, StagesReadFromNameOrUnitObject) {
    auto read = RecoveryWarning::deserialize_list(
        R"([{"stage":{"coreExit":null},"detail":"d","resolution":"r","x":0},["coreExit","d","r"],)"
        R"({"stage":"initialHealth","detail":"","resolution":""}])");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0], (*read)[1]);
    EXPECT_EQ((*read)[0].stage, RecoveryWarningStage::OrphanProcessCleanup);
    EXPECT_EQ((*read)[2].stage, RecoveryWarningStage::HealthObservation);
    RecoveryWarning warning{{}, RecoveryWarningStage::StaleTunCleanup, "d", std::string(kResolvedByFinalReadback)};
    EXPECT_EQ(warning.serialize(),
              R"({"stage":"tunCleanup","detail":"d","resolution":"same-transaction-final-readback-verified"})");

    struct Case {
        std::string text;
        std::string error;
    };
    const Case failures[] = {
        {R"([{"stage":"coreExit","detail":"d"}])", "missing field `resolution` at line 1 column 34"},
        {R"([{"stage":"CoreExit","detail":"d","resolution":"r"}])",
         "unknown variant `CoreExit`, expected one of `initialHealth`, `portsRelease`, `systemProxyClear`, "
         "`coreExit`, `routeCleanup`, `tunCleanup` at line 1 column 20"},
        {R"([["coreExit","d"]])",
         "invalid length 2, expected struct RecoveryWarning with 3 elements at line 1 column 17"},
        {R"({"stage":"coreExit"})", "invalid type: map, expected a sequence at line 1 column 0"},
    };
    for (const auto& c : failures) {
        auto list = RecoveryWarning::deserialize_list(c.text);
        ASSERT_FALSE(list.ok()) << c.text;
        EXPECT_EQ(list.error(), c.error);
    }
}

}  // namespace
}  // namespace pyrrox::recovery_records
