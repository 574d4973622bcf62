// A person runs the one-click diagnostics from the real window, as a new
// user: `pyrrox` pointed by test switches at the loopback account service,
// signed in through the page, the About screen's version line tapped ten
// times, "Run full diagnostics" pressed once connected in proxy mode and once
// while Off. The account's node is Debian's v2ray on 127.0.2.7, a loopback
// address no listener of the kernel shares; the client's endpoint table
// points at the demo's outside world (support/loopback_world.h, on free
// ports) by its ".localhost" names: the direct probes reach it directly,
// every probe through the local proxy goes through the node, which leaves
// from 127.0.0.2 (a loopback address would go direct and prove nothing). Each run's
// step list is watched as its events arrive, its report files are read back
// from the simulated Downloads, and every file there and each run's upload
// payload is swept for the secrets the client ever held. Every step leaves
// its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "gui/window_scenario.h"
#include "platform/known_folders.h"
#include "services/diagnostics/report/report_location.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/loopback_world.h"
#include "support/processes.h"
#include "support/redaction_sweep.h"
#include "support/sim_network.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

// Its own namespace: the gui folder's files compile as one unit.
namespace pyrrox::testing::one_click_window {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNodeAddress = "127.0.2.7";
constexpr const char* kNodeName = "Own-address VLESS";
constexpr const char* kDeviceSigning = "OneClickDeviceSigningConstantXyz";
const FakeAccount kAccount{"diagnoser", "diagnoser@example.test", "Diagnose-Pass-4417"};

class OneClickDiagnostics : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "one-click-"; }

    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        machine.set("preferredUiLanguages", json::array({"en-US"}));
        own_addresses = distinct_own_addresses();
        ASSERT_EQ(own_addresses.size(), 4u);
        peer = start_world_node(peer_dir, kNodeAddress);
        FakeAccountServiceOptions options;
        options.accounts = {kAccount};
        options.device_signing_constant = kDeviceSigning;
        options.nodes = {{kNodeName,
                          std::string("vless://") + V2rayPeer::kUuid + "@" + kNodeAddress + ":" +
                              std::to_string(peer->port()) + "?type=tcp&security=none#own-address",
                          {"free"}}};
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
    }

    void TearDown() override {
        if (HasFailure()) report_failure("\nthe screen shows: " + (session ? text_of("main") : std::string()));
        ShellProbeTest::TearDown();
        // A client ended while connected withdraws what it set up on its way out.
        expect_machine_settled(before, pyrrox_executable());
    }

    // The client as a person starts it: the account service, and the echo
    // services, the speed-test download and the video entry by their
    // ".localhost" names with the world's root.
    void start_client() { ASSERT_NO_FATAL_FAILURE(start_one_click_client(*service, services, kDeviceSigning)); }

    std::vector<std::string> residues() { return residues_left(before, pyrrox_executable()); }

    // Started, past the start-up gate, signed in with the account's e-mail
    // and password, the node chosen.
    void start_and_sign_in() {
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in(kAccount));
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)))
            << "the home page did not return after sign-in: " << text_of("main");
        EXPECT_TRUE(shows(".identity-name", kAccount.username));
        close_home_notice();
        press(".node-chip", kNodeName);
        EXPECT_TRUE(shows(".current-node-name", kNodeName));
        json view;
        ASSERT_TRUE(wait_until([&] { return (view = runtime_view())["activeNodeId"].is_string(); }, std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
    }

    // The run's phases as its timeline and records give them, and the person's wait,
    // for bench/one_click_diagnostics.sh; figures only, nothing asserted.
    static void print_run_figures(const std::string& name, const DiagnosticsRun& seen) {
        const json input = one_click_input(seen);
        const auto figure = [&](const std::string& what, const json& value) {
            if (value.is_number()) std::cerr << "[ figure ] " << name << " " << what << ": " << value.get<std::int64_t>() << " ms\n";
        };
        const json timeline = input.value("diagnosticTimeline", json::object());
        for (const char* key : {"preConnectionDiagnosticsMs", "connectCommandMs", "waitForConnectedMs", "systemTakeoverWaitMs",
                                "totalUntilAfterSnapshotMs", "disconnectCommandMs", "waitForOffMs", "recoveryMs", "collectorMs",
                                "collectionElapsedMs", "wallElapsedMs", "collectionBudgetMs", "recoveryBudgetMs"}) {
            figure(key, timeline.value(key, json()));
        }
        for (const char* record : {"throughputProbe", "mediaAbTest", "systemSnapshotAfter", "systemSnapshotFinal",
                                   "securityPosture", "systemTakeoverWait"}) {
            const json& value = input.value(record, json::object());
            if (value.is_object()) figure(std::string(record) + " elapsedMs", value.value("elapsedMs", json()));
        }
        figure("press to completed", seen.waited_ms);
    }

    // The person's own connect or disconnect: the press to the status shown.
    void press_connect_and_time(const std::string& what, const std::string& status) {
        const auto start = std::chrono::steady_clock::now();
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", status, std::chrono::seconds(90)));
        std::cerr << "[ figure ] user " << what << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms\n";
    }

    // Every secret the client held in this test.
    std::vector<ForbiddenText> forbidden() const {
        std::vector<ForbiddenText> texts = {{"a share link", "vless://", true},
                                            {"the node's UUID", V2rayPeer::kUuid, true},
                                            {"the device-signing constant", kDeviceSigning},
                                            {"the account's password", kAccount.password},
                                            {"the node's address", kNodeAddress}};
        for (auto& issued : issued_secrets(*service)) texts.push_back(std::move(issued));
        for (const auto& own : own_addresses) {
            for (auto& form : address_forms("the machine's own address " + own, own)) texts.push_back(form);
        }
        return texts;
    }

    std::vector<std::string> own_addresses;  // a global IPv6 one and both gateways among them

    TempDir peer_dir;
    FakePublicServices services{loopback_world_services_on_free_ports()};
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

TEST_F(OneClickDiagnostics, ConnectedItKeepsTheSessionFromOffItConnectsForTheRunAndGivesItBackAndNoReportHoldsASecret) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(start_and_sign_in());
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());

    step("connect in proxy mode");
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    press_connect_and_time("proxy connect", "Connected");
    const json connected = runtime_view();
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
    ASSERT_TRUE(connected["connectionStartedAt"].is_string()) << connected.dump().substr(0, 1000);
    const int speed_downloads = services.requests(PublicService::SpeedTestDownload);

    step("run while connected in proxy mode");
    const DiagnosticsRun proxy_run = run_full_diagnostics("connected");
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(proxy_run));
    print_run_figures("connected run", proxy_run);
    // What the run measured stays on the screen at its end.
    EXPECT_TRUE(wait_for("document.querySelector('[data-field=throughput-average]') !== null"))
        << text_of("[data-section=full-run]");
    EXPECT_NE(text_of("[data-field=throughput-average]").find("Average download speed"), std::string::npos)
        << text_of("[data-section=full-run]");
    const json proxy_input = one_click_input(proxy_run);
    EXPECT_EQ(proxy_input["connectionAttemptResult"].value("status", ""), "reused-existing-session")
        << proxy_input["connectionAttemptResult"].dump();
    EXPECT_EQ(proxy_input["nodeSelectionInvariant"]["runtimeRestored"], true) << proxy_input["nodeSelectionInvariant"].dump();
    // The probes through the local proxy reached the fakes through the node.
    EXPECT_GT(services.requests(PublicService::SpeedTestDownload), speed_downloads);
    EXPECT_GT(services.requests(PublicService::VideoCheck), 0);
    for (auto probed : {PublicService::SpeedTestDownload, PublicService::VideoCheck}) {
        for (const auto& caller : services.callers(probed)) EXPECT_EQ(caller, kWorldNodeEgress);
    }
    const json after = runtime_view();
    EXPECT_EQ(after.value("runtimeStatus", ""), "connected");
    EXPECT_EQ(after["intentRevision"], connected["intentRevision"]);
    EXPECT_EQ(after["connectionStartedAt"], connected["connectionStartedAt"]) << "the session was started again";
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Connected"));

    step("disconnect");
    press_connect_and_time("proxy disconnect", "Not connected");
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    EXPECT_FALSE(tun_on_machine());
    json off;
    ASSERT_TRUE(wait_until([&] { return (off = runtime_view()).value("runtimeStatus", "") == "off"; }, std::chrono::seconds(30)));

    step("run from Off: a temporary TUN connection, given back");
    bool tun_seen = false;
    const DiagnosticsRun off_run = run_full_diagnostics("from-off", [&] { tun_seen = tun_seen || tun_on_machine(); });
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(off_run));
    print_run_figures("off run", off_run);
    EXPECT_TRUE(tun_seen) << "the run never showed the TUN adapter on the machine";
    const json off_input = one_click_input(off_run);
    EXPECT_EQ(off_input["connectionAttemptResult"].value("status", ""), "connected") << off_input["connectionAttemptResult"].dump();
    EXPECT_EQ(off_input["nodeSelectionInvariant"]["runtimeRestored"], true) << off_input["nodeSelectionInvariant"].dump();
    // The run's one kernel launch, its log capture attached.
    const json& logs = off_input["singBoxDiagnosticLogs"];
    int attached = 0;
    for (const auto& launch : logs.value("launches", json::array())) attached += launch.value("attached", false);
    EXPECT_EQ(attached, 1) << logs.dump().substr(0, 2000);
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("runtimeStatus", "") == "off"; }, std::chrono::seconds(60)));
    // Staged at R + 1, given back at R + 2.
    EXPECT_EQ(runtime_view()["intentRevision"], off["intentRevision"].get<std::uint64_t>() + 2);
    EXPECT_FALSE(tun_on_machine());
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(shot("from-off-home"));

    step("the person's own TUN connect and disconnect after the runs");
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("TUN", "tun"));
    press_connect_and_time("TUN connect", "Connected");
    EXPECT_TRUE(tun_on_machine());
    press_connect_and_time("TUN disconnect", "Not connected");
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);

    step("no report file and no upload payload holds a secret");
    const auto texts = forbidden();
    const SweepResult swept = sweep_files({platform::known_folder_path(platform::KnownFolder::Downloads).value()}, texts);
    EXPECT_GE(swept.files.size(), 4u);
    std::vector<SweepFinding> findings = swept.findings;
    int number = 0;
    for (const DiagnosticsRun* seen : {&proxy_run, &off_run}) {
        const auto found = sweep_json("answer " + std::to_string(++number) + " uploadReadyPayload",
                                      seen->report.value("uploadReadyPayload", json::object()), texts);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(findings.empty()) << describe_findings(findings);
}

// The report folder made read-only for every user, root too (the immutable
// flag), while the object lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) { error_ = set(true); }
    ~ReadOnlyFolder() {
        if (error_.empty()) (void)set(false);
    }
    // Why the folder could not be made read-only; "" when it is.
    const std::string& error() const { return error_; }

private:
    std::string set(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::string("open: ") + std::strerror(errno);
        int flags = 0;
        std::string failed;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) failed = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (failed.empty() && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            failed = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
        }
        ::close(fd);
        return failed;
    }
    fs::path folder_;
    std::string error_;
};

// Every name a report of the process `pid` can take in the next `seconds`
// seconds, planted as another program would: a link to a file of its own, a
// named pipe nobody reads, a second name of that file, in turn. Taken away
// again when the object goes.
class PlantedReportNames {
public:
    PlantedReportNames(const fs::path& folder, const fs::path& theirs, int pid, int seconds) {
        fs::create_directories(folder);
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        for (int i = 0; i < seconds; ++i) {
            const std::string stamp = diagnostic_report::format_report_stamp(now + std::chrono::seconds(i), pid);
            const fs::path at = folder / ("pyrrox-diagnostics-" + stamp + ".txt");
            std::error_code error;
            // A name an earlier report of this second holds is taken already.
            if (fs::exists(fs::symlink_status(at))) continue;
            switch (i % 3) {
                case 0: fs::create_symlink(theirs, at, error); break;
                case 1: if (::mkfifo(at.c_str(), 0600) != 0) error = std::error_code(errno, std::generic_category()); break;
                default: fs::create_hard_link(theirs, at, error); break;
            }
            if (error) failures_ += at.string() + ": " + error.message() + "\n";
            planted_.push_back({at, i % 3});
        }
    }
    ~PlantedReportNames() {
        for (const auto& [at, kind] : planted_) {
            std::error_code ignored;
            fs::remove(at, ignored);
        }
    }
    const std::string& failures() const { return failures_; }
    // Whether each name is still what was planted there.
    std::string changed() const {
        std::string found;
        for (const auto& [at, kind] : planted_) {
            const auto status = fs::symlink_status(at);
            const bool same = kind == 0   ? fs::is_symlink(status)
                              : kind == 1 ? fs::is_fifo(status)
                                          : fs::is_regular_file(status) && fs::hard_link_count(at) >= 2;
            if (!same) found += at.string() + "\n";
        }
        return found;
    }

private:
    std::vector<std::pair<fs::path, int>> planted_;  // the name, and what was planted: link, pipe, second name
    std::string failures_;
};

// The end of a run as the screen shows it, against the run's own result: the
// summary it names is the report's (read back from the report's own file),
// the report and done steps end as the run ended them, and a run whose
// report has no file shows its reason, no summary and nothing to open.
void expect_screen_agrees(const DiagnosticsRun& seen, bool written, const std::string& summary_word) {
    const json& states = seen.final_states;
    if (written) {
        ASSERT_TRUE(seen.report.is_object() && seen.report.contains("summaryStatus"))
            << "no report document among the new files";
        EXPECT_EQ(seen.summary_shown, seen.report.value("summaryStatus", "")) << seen.summary_text;
        EXPECT_EQ(seen.summary_text.rfind(summary_word, 0), 0u) << seen.summary_text;
        EXPECT_TRUE(seen.open_offered);
        EXPECT_EQ(seen.error_shown, "");
        EXPECT_EQ(states.value("report", ""), "done") << states.dump();
        EXPECT_NE(states.value("done", ""), "failed") << states.dump();
    } else {
        EXPECT_TRUE(seen.new_files.empty()) << seen.new_files.size() << " files left, the first " << seen.new_files[0];
        EXPECT_EQ(seen.summary_shown, "") << seen.summary_text;
        EXPECT_FALSE(seen.open_offered);
        // A sentence with its cause, never the answer's code.
        EXPECT_NE(seen.error_cause, "") << seen.error_shown;
        EXPECT_EQ(seen.error_shown.find("diagnostics_report_not_written"), std::string::npos) << seen.error_shown;
        EXPECT_EQ(states.value("report", ""), "failed") << states.dump();
        EXPECT_EQ(states.value("done", ""), "failed") << states.dump();
    }
}

// One session, four runs, from the window as a person runs them: the node
// healthy, every name the report could take planted by another program, the
// report folder read-only, and the account service gone. Whatever the run
// found, the screen ends it as its own result does.
class OneClickEnds : public OneClickDiagnostics {
protected:
    std::string screenshot_prefix() const override { return "one-click-ends-" + language_tag() + "-"; }
    virtual std::string language_tag() const { return "en"; }
    virtual std::string ui_language() const { return "en-US"; }

    void SetUp() override {
        OneClickDiagnostics::SetUp();
        machine.set("preferredUiLanguages", json::array({ui_language()}));
    }

    // The catalogue's text of `key` in the screen's language.
    std::string text(const std::string& key) const {
        std::ifstream stream(source_dir() / "frontend/src/i18n/packs" / (language_tag() + ".json"));
        const json pack = json::parse(stream, nullptr, false);
        return pack.is_object() ? pack.value(key, "missing " + key) : "no pack " + language_tag();
    }

    // The last line under a written report: its summary's, in the screen's language.
    void expect_last_line(const DiagnosticsRun& seen) const {
        EXPECT_EQ(seen.finished_text, text("diagnostics.finished." + seen.summary_shown)) << seen.summary_text;
        EXPECT_EQ(seen.reduced_cause, "") << seen.reduced_text;
    }

    // An unwritten report said in the screen's language: its cause, the
    // report folder named, the system's text kept below it.
    void expect_unwritten(const DiagnosticsRun& seen, const std::string& cause, const std::string& key,
                          const fs::path& folder) const {
        EXPECT_EQ(seen.error_cause, cause) << seen.error_shown;
        std::string sentence = text("diagnostics.reportNotWritten." + key);
        sentence.replace(sentence.find("{folder}"), 8, folder.string());
        EXPECT_EQ(seen.error_shown.rfind(sentence + text("diagnostics.systemText"), 0), 0u) << seen.error_shown;
    }

    void run_table() {
        step("start-up, sign in and choose the node");
        ASSERT_NO_FATAL_FAILURE(start_and_sign_in());
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        const std::string summary_word = text("diagnostics.summary") + ": ";
        const fs::path folder = diagnostics_report_folder();
        const int pid = window_pid(pyrrox_executable());
        ASSERT_GT(pid, 0);

        step("a healthy node");
        const DiagnosticsRun healthy = run_full_diagnostics_to_its_end("healthy");
        expect_screen_agrees(healthy, true, summary_word);
        expect_last_line(healthy);
        EXPECT_EQ(healthy.summary_text,
                  summary_word + text("diagnostics.status." + healthy.report.value("summaryStatus", "none")));

        step("every name the report could take planted");
        const fs::path theirs = peer_dir.path() / "theirs.txt";
        std::ofstream(theirs) << "another program's file";
        {
            PlantedReportNames planted(folder, theirs, pid, 600);
            ASSERT_EQ(planted.failures(), "");
            const DiagnosticsRun taken = run_full_diagnostics_to_its_end("name-taken");
            expect_screen_agrees(taken, false, summary_word);
            expect_unwritten(taken, "taken", "taken", folder);
            EXPECT_NE(taken.error_shown.find("(os error 17)"), std::string::npos) << taken.error_shown;
            EXPECT_EQ(planted.changed(), "") << "a planted name was written through or taken away";
        }
        std::ifstream kept(theirs);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another program's file");

        step("the report folder read-only");
        {
            ReadOnlyFolder read_only(folder);
            ASSERT_EQ(read_only.error(), "") << "the folder cannot be made read-only here (an ext4 or similar "
                                                "file system and CAP_LINUX_IMMUTABLE are needed)";
            const DiagnosticsRun refused = run_full_diagnostics_to_its_end("read-only");
            expect_screen_agrees(refused, false, summary_word);
            expect_unwritten(refused, "read-only", "readOnly", folder);
        }

        step("the account service gone");
        service.reset();
        const DiagnosticsRun down = run_full_diagnostics_to_its_end("service-down");
        expect_screen_agrees(down, true, summary_word);
        EXPECT_EQ(down.summary_shown, "fail") << down.report.dump().substr(0, 2000);
        EXPECT_EQ(down.summary_text, summary_word + text("diagnostics.status.fail"));
        // The last line agrees with the failed summary.
        expect_last_line(down);
        json api;
        for (const auto& section : down.report.value("sections", json::array())) {
            if (section.value("key", "") == "api") api = section;
        }
        EXPECT_EQ(api.value("status", ""), "fail") << api.dump().substr(0, 2000);
    }
};

TEST_F(OneClickEnds, TheScreenEndsEachRunAsItsOwnResultDoes) { run_table(); }

// A small disk of its own (a tmpfs) over `folder` while the object lives,
// owned and permitted as the folder was, with a filler file beside what the
// client writes, grown or shrunk to leave a given room.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, std::uint64_t bytes) : folder_(folder) {
        struct stat was {};
        if (::stat(folder.c_str(), &was) != 0) {
            error_ = std::string("stat: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",uid=" + std::to_string(was.st_uid) +
                                    ",gid=" + std::to_string(was.st_gid) + ",mode=" + to_octal(was.st_mode & 07777);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
    }
    // Why the disk could not be had; "" when it is there.
    const std::string& error() const { return error_; }

    std::uint64_t free_bytes() const {
        struct statvfs vfs {};
        if (::statvfs(folder_.c_str(), &vfs) != 0) return 0;
        return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    // The filler made so that about `room` bytes are left (0: none at all).
    std::string leave(std::uint64_t room) {
        const fs::path filler = folder_ / "filler.bin";
        std::error_code ignored;
        fs::remove(filler, ignored);
        const std::uint64_t free = free_bytes();
        if (free < room) return "only " + std::to_string(free) + " bytes free, " + std::to_string(room) + " wanted";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return std::string("open filler: ") + std::strerror(errno);
        std::string failed;
        if (free > room && ::posix_fallocate(fd, 0, static_cast<off_t>(free - room)) != 0) failed = "fallocate";
        ::close(fd);
        return failed;
    }

private:
    static std::string to_octal(unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "%o", value);
        return text;
    }
    fs::path folder_;
    bool mounted_ = false;
    std::string error_;
};

// The report folder on a nearly full disk and on a full one, from the window:
// with room for the full report's text but not its second file, then for
// less than its text, the full report is taken away again and the shorter
// one written instead, which says why; the screen says why the full report
// is missing, beside "Open report" for the shorter one. With no room at all
// nothing is written and the screen says the disk is full, naming the folder.
class OneClickOnAFullDisk : public OneClickEnds {
protected:
    std::string screenshot_prefix() const override { return "one-click-full-disk-"; }

    // The shorter report as the screen and the folder show it: its summary
    // and sentence beside "Open report", its text file alone, its first
    // check naming the full disk near its head.
    void expect_shorter_report(const DiagnosticsRun& seen, const fs::path& folder) {
        EXPECT_EQ(seen.summary_shown, "limited") << seen.summary_text;
        EXPECT_TRUE(seen.open_offered);
        EXPECT_EQ(seen.error_shown, "");
        EXPECT_EQ(seen.final_states.value("report", ""), "warn") << seen.final_states.dump();
        EXPECT_EQ(seen.reduced_cause, "full");
        std::string sentence = text("diagnostics.reportReduced.full");
        sentence.replace(sentence.find("{folder}"), 8, folder.string());
        EXPECT_EQ(seen.reduced_text, sentence);
        ASSERT_EQ(seen.new_files.size(), 1u) << "the full report's files were left, or no shorter one written";
        EXPECT_EQ(seen.new_files[0].extension(), ".txt");
        std::ifstream in(seen.new_files[0]);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        const auto check = written.find("- report-build-fallback: Limited - ");
        const auto cause = written.find("\"kind\": \"full\"");
        ASSERT_NE(check, std::string::npos) << written.substr(0, 2000);
        ASSERT_NE(cause, std::string::npos) << written.substr(0, 2000);
        EXPECT_LT(std::count(written.begin() + static_cast<std::ptrdiff_t>(check),
                             written.begin() + static_cast<std::ptrdiff_t>(cause), '\n'),
                  10)
            << written.substr(check, 2000);
        EXPECT_NE(written.find("No space left on device (os error 28)"), std::string::npos);
        // Every check was made before the full report failed: the shorter
        // report says what they found and the last line follows them, the
        // sentence beside the button alone says the report is shorter.
        const auto checks = written.find("\"checks\": {", cause);
        ASSERT_NE(checks, std::string::npos) << "the shorter report does not say what the checks found";
        const std::string key = "\"summaryStatus\": \"";
        const auto summary = written.find(key, checks);
        ASSERT_NE(summary, std::string::npos) << written.substr(checks, 2000);
        const auto word = summary + key.size();
        EXPECT_EQ(seen.finished_text,
                  text("diagnostics.finished." + written.substr(word, written.find('"', word) - word)));
        // The secret sweep over the shorter report and its payload: none of
        // the machine's addresses, the node's or a secret is left; the
        // client's own local proxy stays readable.
        const SweepResult swept = sweep_files({seen.new_files[0]}, forbidden());
        std::vector<SweepFinding> findings = swept.findings;
        const auto in_payload =
            sweep_json("the uploadReadyPayload", seen.report.value("uploadReadyPayload", json::object()), forbidden());
        findings.insert(findings.end(), in_payload.begin(), in_payload.end());
        EXPECT_TRUE(findings.empty()) << describe_findings(findings);
        EXPECT_NE(written.find("127.0.0.1:"), std::string::npos) << written.substr(0, 4000);
    }
};

TEST_F(OneClickOnAFullDisk, ANearlyFullFolderGetsTheShorterReportWhichSaysWhyAndAFullOneNone) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(start_and_sign_in());
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    const fs::path folder = diagnostics_report_folder();

    step("a healthy run, for the sizes of its two files");
    const DiagnosticsRun healthy = run_full_diagnostics_to_its_end("healthy");
    expect_screen_agrees(healthy, true, text("diagnostics.summary") + ": ");
    std::uint64_t text_size = 0, lines_size = 0;
    for (const auto& file : healthy.new_files) (file.extension() == ".txt" ? text_size : lines_size) = fs::file_size(file);
    ASSERT_GT(text_size, 0u);
    ASSERT_GT(lines_size, 0u);

    const fs::path downloads = folder.parent_path();
    SmallDisk disk(downloads, 16u << 20);
    ASSERT_EQ(disk.error(), "") << "a tmpfs cannot be mounted over Downloads here (CAP_SYS_ADMIN is needed)";

    step("room for the full report's text, not for its second file");
    ASSERT_EQ(disk.leave(text_size + lines_size / 2), "");
    const DiagnosticsRun first = run_full_diagnostics_to_its_end("nearly-full");
    expect_shorter_report(first, folder);
    ASSERT_EQ(first.new_files.size(), 1u);
    const std::uint64_t shorter_size = fs::file_size(first.new_files[0]);
    fs::remove(first.new_files[0]);

    step("room for the shorter report only");
    const std::uint64_t room = (shorter_size + text_size) / 2;
    ASSERT_LT(shorter_size + (16u << 10), room) << "the sizes leave no margin: " << shorter_size << " " << text_size;
    ASSERT_LT(room + (16u << 10), text_size) << "the sizes leave no margin: " << shorter_size << " " << text_size;
    ASSERT_EQ(disk.leave(room), "");
    const DiagnosticsRun second = run_full_diagnostics_to_its_end("nearly-full-less");
    expect_shorter_report(second, folder);
    ASSERT_EQ(second.new_files.size(), 1u);
    fs::remove(second.new_files[0]);

    step("no room at all");
    ASSERT_EQ(disk.leave(0), "");
    const DiagnosticsRun none = run_full_diagnostics_to_its_end("full");
    expect_screen_agrees(none, false, text("diagnostics.summary") + ": ");
    expect_unwritten(none, "full", "full", folder);
    EXPECT_NE(none.error_shown.find("No space left on device (os error 28)"), std::string::npos) << none.error_shown;
}

class OneClickEndsInArabic : public OneClickEnds {
protected:
    std::string language_tag() const override { return "ar"; }
    std::string ui_language() const override { return "ar-SA"; }
};

TEST_F(OneClickEndsInArabic, TheScreenEndsEachRunAsItsOwnResultDoesInArabic) { run_table(); }

}  // namespace
}  // namespace pyrrox::testing::one_click_window
