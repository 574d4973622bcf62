// What the GUI's start hands to services of lower families: the cache
// clear's evidence passes the reports' normaliser from then on.
#include <gtest/gtest.h>

#include "app/app_shell.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"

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

}  // namespace
}  // namespace pyrrox::app
