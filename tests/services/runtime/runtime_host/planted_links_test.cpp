// Links and pipes planted by another program of the user at the paths the
// elevated host reads and writes, on simulated machines with the built host,
// the stand-in kernel and v2ray: the host still applies the next disconnect
// and leaves, nothing is written through a link outside the user's folders (a
// watched outside folder stays empty), and the machine is left clean.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "foundation/app_paths.h"
#include "services/common/settings/settings_store.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/sealed_store/sealed_record.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

enum class Thing {
    LinkOutside,        // a link to a file of the outside folder that is not there yet
    FolderLinkOutside,  // the folder replaced by a link to the outside folder
    Pipe,               // a named pipe nobody writes
    LinkToZeroDevice,   // a link to /dev/zero
    Sparse,             // a sparse file of 64 GiB
};

enum class When { BeforeConnect, WhileConnected };

struct Row {
    const char* name;
    fs::path (*path)();
    Thing thing;
    When when;
};

fs::path trace_history() {
    return runtime_state_store::runtime_attempt_trace_dir().value() / runtime_state_store::kAttemptHistoryFile;
}
fs::path log_folder() { return app_paths::log_folder().value(); }
fs::path settings_file() { return settings::settings_file_path().value(); }
fs::path sealed_node() { return sealed_store::sealed_record_path().value(); }
fs::path saved_program_rules() { return program_routing::resolve_program_routing_dir().value() / "saved.json"; }

class PlantedLink : public EndToEnd, public ::testing::WithParamInterface<Row> {
protected:
    fs::path outside() const { return machine_.root() / "outside"; }

    void plant(const Row& row) {
        const fs::path at = row.path();
        fs::create_directories(at.parent_path());
        fs::remove_all(at);
        switch (row.thing) {
            case Thing::LinkOutside: fs::create_symlink(outside() / at.filename(), at); break;
            case Thing::FolderLinkOutside: fs::create_directory_symlink(outside(), at); break;
            case Thing::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; break;
            case Thing::LinkToZeroDevice: fs::create_symlink("/dev/zero", at); break;
            case Thing::Sparse:
                std::ofstream(at, std::ios::binary) << "{}";
                fs::resize_file(at, 64ull << 30);
                break;
        }
    }
};

TEST_P(PlantedLink, TheNextDisconnectIsAppliedAndNothingIsWrittenOutside) {
    const Row row = GetParam();
    fs::create_directories(outside());
    start();
    if (row.when == When::BeforeConnect) plant(row);

    // The connect may succeed or end in the runtime's error: either is an answer.
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = snapshot();
            return s && s->applied_intent_revision == r &&
                   (s->runtime_status == RuntimeStatus::Connected || s->runtime_status == RuntimeStatus::Error);
        },
        kFlowLimit))
        << snapshot_text();
    if (row.when == When::WhileConnected) {
        ASSERT_EQ(snapshot()->runtime_status, RuntimeStatus::Connected) << snapshot_text();
        plant(row);
    }

    std::string answer = command("disconnect");
    if (row.path == settings_file && answer != "ok") {
        // The GUI reads the settings for the disconnect: a refused file is
        // that read's failure, named and at once; without it the next one passes.
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(settings_file().string()), std::string::npos) << answer;
        fs::remove(settings_file());
        answer = command("disconnect");
    }
    ASSERT_EQ(answer, "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    for (const auto& host : host_records()) EXPECT_EQ(host["exitCode"], 0) << host.dump();

    EXPECT_TRUE(fs::is_empty(outside())) << "written outside the user's folders: "
                                         << fs::directory_iterator(outside())->path();
    fs::remove_all(row.path());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PlantedLink,
    ::testing::Values(Row{"TraceHistoryLinkedOutside", trace_history, Thing::LinkOutside, When::BeforeConnect},
                      Row{"LogFolderLinkedOutside", log_folder, Thing::FolderLinkOutside, When::BeforeConnect},
                      Row{"SettingsAsAPipe", settings_file, Thing::Pipe, When::WhileConnected},
                      Row{"SettingsLinkedToTheZeroDevice", settings_file, Thing::LinkToZeroDevice, When::WhileConnected},
                      Row{"SettingsSparse", settings_file, Thing::Sparse, When::WhileConnected},
                      Row{"SealedNodeAsAPipe", sealed_node, Thing::Pipe, When::WhileConnected},
                      Row{"ProgramRulesAsAPipe", saved_program_rules, Thing::Pipe, When::WhileConnected}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace pyrrox::runtime_host
