// The validation evidence against the real components: the GUI stand-in
// connects through the stand-in kernel and Debian's v2ray with the settings
// selecting what it connects; the probe's evidence then answers ready, and a
// manual session created before the connect receives the host's
// "validation.runtime.ready" with that evidence as its identity.
#include <gtest/gtest.h>

#include <string>

#include "services/common/settings/settings_store.h"
#include "support/build_paths.h"
#include "support/processes.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

class ManualEvidenceEndToEnd : public EndToEnd {
protected:
    testing::ProcessResult probe(const std::vector<std::string>& steps) {
        return testing::run_process(testing::helper_executable("manual_session_probe"), steps,
                                    machine_.environment());
    }
};

TEST_F(ManualEvidenceEndToEnd, TheConnectedRuntimeIsReadyAndTheHostRecordsIt) {
    auto settings = settings::load_app_settings();
    ASSERT_TRUE(settings) << settings.error();
    settings::SettingsPatch patch;
    patch.proxy_type = runtime_state::ProxyType::Proxy;
    patch.proxy_mode = runtime_state::ProxyMode::Global;
    ASSERT_TRUE(settings::save_settings_snapshot(settings->revision, patch));
    auto created = probe({"create", "e2e-report"});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();

    auto evidence = probe({"evidence"});
    ASSERT_EQ(evidence.exit_code, 0) << evidence.out << evidence.err;
    const json observed = json::parse(evidence.out.substr(evidence.out.find('\n') + 1));
    EXPECT_EQ(observed["ready"], true) << evidence.out;
    EXPECT_EQ(observed["runtimeStatus"], "connected");
    EXPECT_EQ(observed["intentRevision"], intent_revision());

    // The host's event reaches the session file through its writer.
    testing::ProcessResult read;
    testing::wait_until(
        [&] {
            read = probe({"read"});
            return read.out.find("validation.runtime.ready") != std::string::npos;
        },
        kFlowLimit);
    ASSERT_NE(read.out.find("\"validation.runtime.ready\""), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\"nodeIdentitySource\": \"intent-revision\""), std::string::npos) << read.out;

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_hosts_gone());
}

}  // namespace
}  // namespace pyrrox::runtime_host
