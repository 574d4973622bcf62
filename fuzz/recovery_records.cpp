// The recovery records: the startup recovery ledger (its file reader and both
// record readers), the final read-back proof, its warning list and the TUN
// clean-up report. What is written reads back the same.
#include <string>

#include "fuzz_check.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/network/windows_tun_recovery/tun_cleanup_report.h"

using namespace pyrrox;

namespace {

// Sends the same text through the record check and the file reader, then writes the ledger that
// was read and compares the two as values.
void check_ledger(std::string_view text) {
    using startup_recovery::StartupRecoveryLedger;
    fuzz::check_record_forms<StartupRecoveryLedger>(text);
    auto ledger = startup_recovery::parse_startup_recovery_ledger_text(text);
    // Stands before the early return so that refused texts are compared too: if one reader refuses
    // a text, the other must refuse it as well.
    fuzz::require(ledger.ok() == StartupRecoveryLedger::deserialize(text).ok(),
                  "the file reader accepts what the record reader accepts");
    if (!ledger) return;
    fuzz::require(ledger->schema_version != 0, "a stored version 0 reads as 1");
    auto again =
        startup_recovery::parse_startup_recovery_ledger_text(startup_recovery::startup_recovery_ledger_text(*ledger));
    fuzz::require(static_cast<bool>(again), "a written ledger reads back");
    fuzz::require(*again == *ledger, "a written ledger reads back the same");
}

// A successful read may still hold no proof, so there are two layers to test. The empty result is
// not skipped: it too must be written, read back and compare equal.
void check_proof(std::string_view text) {
    using recovery_records::FinalRecoveryProof;
    auto proof = FinalRecoveryProof::deserialize(text);
    if (!proof) return;
    auto value = FinalRecoveryProof::to_value(*proof);
    // Writing can fail on its own, so the value is checked before it is turned into compact text.
    fuzz::require(static_cast<bool>(value), "a proof that reads is written");
    auto again = FinalRecoveryProof::deserialize(json::to_compact(*value));
    fuzz::require(static_cast<bool>(again), "a written proof reads back");
    fuzz::require(*again == *proof, "a written proof reads back the same");
    // Only a proof that is present can be dereferenced here. The result is dropped, so this only
    // exercises debug on proofs that came from input.
    if (*proof) (void)(*proof)->debug();
}

// The list is written and read as a whole, so the comparison at the end covers its length and
// order as well as each warning.
void check_warnings(std::string_view text) {
    using recovery_records::RecoveryWarning;
    auto warnings = RecoveryWarning::deserialize_list(text);
    if (!warnings) return;
    auto value = RecoveryWarning::to_value_list(*warnings);
    fuzz::require(static_cast<bool>(value), "warnings that read are written");
    auto again = RecoveryWarning::deserialize_list(json::to_compact(*value));
    fuzz::require(static_cast<bool>(again), "written warnings read back");
    fuzz::require(*again == *warnings, "written warnings read back the same");
}

// Null reads as no report, so the usual record check does not fit: a report
// that reads is written and reads back the same in both layouts.
void check_cleanup_report(std::string_view text) {
    using windows_tun_recovery::NativeTunCleanupReport;
    auto report = NativeTunCleanupReport::deserialize(text);
    // The first test drops text that does not read, the second a read that gave no report; both
    // must pass before the double dereference below.
    if (!report || !*report) return;
    const std::string compact = (*report)->serialize();
    auto again = NativeTunCleanupReport::deserialize(compact);
    fuzz::require(again && *again, "the compact form reads back as a report");
    fuzz::require((*again)->serialize() == compact, "the compact form reads back as the same report");
    auto pretty = NativeTunCleanupReport::deserialize((*report)->serialize_pretty());
    fuzz::require(pretty && *pretty, "the file layout reads back as a report");
    // The report read from the file layout is written compactly again before comparing, so
    // differences in spacing between the layouts do not count.
    fuzz::require((*pretty)->serialize() == compact, "the file layout reads back as the same report");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The count of 4 matches the four checks below.
    auto [choice, text] = fuzz::select(data, size, 4);
    if (choice == 0) check_ledger(text);
    if (choice == 1) check_proof(text);
    if (choice == 2) check_warnings(text);
    if (choice == 3) check_cleanup_report(text);
    return 0;
}
