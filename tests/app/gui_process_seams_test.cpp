// What the GUI's start hands to services of lower families: the cache
// clear's evidence passes the reports' normaliser from then on, and the manual
// session asks the live capture's ownership test.
#include <gtest/gtest.h>

#include "app/app_shell.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/recording/manual_diagnostics/capture_ownership.h"
#include "services/recording/manual_diagnostics/capture_state_fixture.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

TEST(GuiProcessSeams, TheCacheClearEvidenceTakesTheReportsNormaliser) {
    install_gui_process_seams();
    cache_clear_progress::CacheClearProgress progress;
    progress.operation_id = "seams";
    progress.generation = 1;
    progress.revision = 1;
    // The secret redaction alone would keep "network … down" around the link.
    progress.error_code = "network vless://x@h:1 down";
    cache_clear_progress::record_cache_clear_evidence(progress);
    const json::Value latest = cache_clear_progress::build_cache_clear_maintenance_evidence()["latest"];
    ASSERT_TRUE(latest.is_object()) << latest.dump();
    EXPECT_EQ(latest["errorCode"], "[REDACTED-AUTH-URL]");
    EXPECT_EQ(latest.size(), 18u);
}

TEST(GuiProcessSeams, TheManualSessionAsksTheLiveCaptureOwnershipTest) {
    testing::TempMachine machine;
    manual_diagnostics::session_testing::write_capture_state("report-1", "capture-1");

    const auto before = manual_diagnostics::install_capture_ownership_test(nullptr);
    EXPECT_EQ(manual_diagnostics::capture_ownership("report-1", "capture-1"),
              manual_diagnostics::CaptureOwnership::unreadable);
    install_gui_process_seams();
    EXPECT_EQ(manual_diagnostics::capture_ownership("report-1", "capture-1"),
              manual_diagnostics::CaptureOwnership::owned);
    EXPECT_EQ(manual_diagnostics::capture_ownership("report-1", "capture-2"),
              manual_diagnostics::CaptureOwnership::not_owned);
    manual_diagnostics::install_capture_ownership_test(before);
}

}  // namespace
}  // namespace pyrrox::app
