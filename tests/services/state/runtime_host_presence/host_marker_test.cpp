// The marker runtime-host.json: its file form, its reader's states against a
// table of markers, the comparison form of paths, and the probe that reads it
// only while the owner mutex is held.
#include "services/state/runtime_host_presence/host_marker.h"

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_presence {
namespace {

namespace sim = platform::sim;
using State = RuntimeHostMarkerState::Kind;

// Writes markers into a temporary machine and checks what the text form, the path comparison, the
// reader and the probe make of them. The path and creation time of a valid marker come from
// check_runtime_host_marker_process on the test's own process; marker_json turns them into text,
// and the reader must find them true again. Other rows spoil one part of that text, while
// simulated faults make the examination of the process fail. For the probe, a helper process holds
// the owner mutex, because the marker counts only during that time.
std::string marker_json(std::uint32_t pid, const std::string& path, std::uint64_t creation, std::uint32_t schema = 1,
                        const std::string& mode = "--runtime-host", const std::string& extra = "") {
    // Only the path passes through the JSON library, as its backslashes need escaping. The rest is
    // joined as plain text, which lets extra add a second pid key that a JSON object could not
    // hold.
    nlohmann::json quoted = path;
    return "{\"schemaVersion\": " + std::to_string(schema) + ", \"pid\": " + std::to_string(pid) + ", \"mode\": \"" + mode +
           "\", \"executablePath\": " + quoted.dump() + ", \"processCreationTime\": " + std::to_string(creation) +
           ", \"updatedAt\": \"2026-01-01T00:00:00+00:00\"" + extra + "}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Changes the first match only. The text must contain from: otherwise find gives npos and
    // replace throws std::out_of_range.
    return text.replace(text.find(from), from.size(), to);
}

// A pid no process has any more: a child that has ended and been collected.
std::uint32_t ended_pid() {
    platform::LaunchRequest request;
    request.executable = "/bin/true";
    auto child = platform::ChildProcess::start(request);
    EXPECT_TRUE(child) << child.error();
    std::uint32_t pid = child->identity().pid;
    // The wait collects the child. A child that has exited but was not waited for would still
    // occupy its pid.
    EXPECT_EQ(child->wait().value(), 0u);
    return pid;
}

TEST(RuntimeHostMarker, FileFormIsPrettyInTableOrder) {
    RuntimeHostMarker marker;
    // Schema version and mode are left unset, yet the text must show 1 and --runtime-host without
    // the caller's help.
    marker.pid = 4242;
    marker.executable_path = "C:\\Program Files\\Pyrrox\\pyrrox.exe";
    marker.process_creation_time = 133000000000000000;
    marker.updated_at = "2026-03-01T10:00:00.5+00:00";
    // The whole text is compared, so key order, the indent of two spaces, the escaped backslashes
    // and the final newline are all part of the file form.
    EXPECT_EQ(runtime_host_marker_text(marker),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"pid\": 4242,\n"
              "  \"mode\": \"--runtime-host\",\n"
              "  \"executablePath\": \"C:\\\\Program Files\\\\Pyrrox\\\\pyrrox.exe\",\n"
              "  \"processCreationTime\": 133000000000000000,\n"
              "  \"updatedAt\": \"2026-03-01T10:00:00.5+00:00\"\n"
              "}\n");
}

TEST(RuntimeHostMarker, PathIsBesideTheKernelConfiguration) {
    testing::TempMachine machine;
    auto path = runtime_host_marker_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "runtime-host.json");
}

TEST(RuntimeHostMarker, ComparisonFormIgnoresCaseSlashesAndVerbatimPrefixes) {
    struct Case {
        const char* path;
        const char* form;
    };
    // The third path carries the verbatim prefix twice and loses both. In the last one the same
    // characters stand after C:\a, so they stay and only the drive letter changes.
    const Case cases[] = {
        {"C:\\Program Files\\Pyrrox\\pyrrox.exe", "c:\\program files\\pyrrox\\pyrrox.exe"},
        {"\\\\?\\C:/Program Files/PYRROX/Pyrrox.EXE", "c:\\program files\\pyrrox\\pyrrox.exe"},
        {"\\\\?\\\\\\?\\C:\\a", "c:\\a"},
        {"C:\\\xC3\x84pfel\\x.exe", "c:\\\xC3\x84pfel\\x.exe"},  // only ASCII letters fold
        {"C:\\a\\\\?\\b", "c:\\a\\\\?\\b"},                       // a prefix only at the start
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path_for_compare(c.path), c.form) << c.path;
}

// Every state of the reader, against a marker that names this very process
// (alive, of a known image and creation time) or something else.
TEST(RuntimeHostMarker, ReaderStatesTable) {
    testing::TempMachine machine;
    std::uint32_t self = platform::current_process_id();
    auto alive = check_runtime_host_marker_process(self);
    // The rows take their path and creation time from this check, so they hold wherever the test
    // program lies and whenever it was started. If it fails, no row means anything, hence the
    // assertion.
    ASSERT_EQ(alive.kind, MarkerProcessCheck::Kind::Alive) << alive.failure;
    const std::string exe = alive.image_path;
    const std::uint64_t born = alive.creation_time;
    std::string loud = exe;
    // toupper is defined only for values of unsigned char, so a path byte above 127 must not reach
    // it as a negative char.
    for (char& c : loud) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string slashed = exe;
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    // Prefixed after the loop, so that the prefix keeps its backslashes while the rest of the path
    // has forward slashes.
    slashed = "\\\\?\\" + slashed;
    std::uint32_t gone = ended_pid();

    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no file
        State state;
        std::string text;  // the state's message form, or its start for parse failures
    };
    // Each DeadOrMismatched row spoils one thing in a marker that is otherwise true, so its text
    // shows which check refused it. The reused pid differs by a creation time of born + 1. An
    // unknown key is ignored, but a repeated one makes the marker Unverifiable instead of one of
    // its two values being chosen.
    const Case cases[] = {
        {"no file", std::nullopt, State::Missing, "missing"},
        {"this process", marker_json(self, exe, born), State::Live, "live(pid=" + std::to_string(self) + ")"},
        {"upper case", marker_json(self, loud, born), State::Live, "live(pid=" + std::to_string(self) + ")"},
        {"verbatim prefix and slashes", marker_json(self, slashed, born), State::Live, "live(pid=" + std::to_string(self) + ")"},
        {"an extra key", marker_json(self, exe, born, 1, "--runtime-host", ", \"note\": [1, {}]"), State::Live,
         "live(pid=" + std::to_string(self) + ")"},
        {"another installation", marker_json(self, "C:\\Other\\pyrrox.exe", born), State::DeadOrMismatched,
         "dead-or-identity-mismatch(marker executable does not match the current executable)"},
        {"reused pid", marker_json(self, exe, born + 1), State::DeadOrMismatched,
         "dead-or-identity-mismatch(process executable or creation time mismatch)"},
        {"exited process", marker_json(gone, exe, born), State::DeadOrMismatched,
         "dead-or-identity-mismatch(recorded process is not running)"},
        {"schema 2", marker_json(self, exe, born, 2), State::DeadOrMismatched,
         "dead-or-identity-mismatch(marker schema or mode mismatch)"},
        {"another mode", marker_json(self, exe, born, 1, "--network-recovery"), State::DeadOrMismatched,
         "dead-or-identity-mismatch(marker schema or mode mismatch)"},
        {"a key twice", marker_json(self, exe, born, 1, "--runtime-host", ", \"pid\": 1"), State::Unverifiable,
         "unverifiable(JSON parse failed: duplicate field `pid`"},
        {"a key missing", "{\"schemaVersion\": 1, \"pid\": 1}", State::Unverifiable, "unverifiable(JSON parse failed: missing field"},
        {"a negative pid", replaced(marker_json(self, exe, born), "\"pid\": " + std::to_string(self), "\"pid\": -1"),
         State::Unverifiable, "unverifiable(JSON parse failed: "},
        {"a fractional time", replaced(marker_json(self, exe, born), std::to_string(born), "1.5"), State::Unverifiable,
         "unverifiable(JSON parse failed: "},
        {"not JSON", "runtime host", State::Unverifiable, "unverifiable(JSON parse failed: "},
    };
    platform::Path path = machine.root() / "marker" / "runtime-host.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::remove_file(path);
        // Without content nothing is written, and the removal above makes sure the reader does not
        // find the marker of the row before.
        if (c.content) {
            ASSERT_TRUE(write_file_atomically(path, *c.content));
        }
        auto state = read_runtime_host_marker(path, exe);
        EXPECT_EQ(state.kind, c.state);
        // Cutting the message to the length of the expected text makes this a test of its start,
        // so parse failures may go on with details of their own.
        EXPECT_EQ(state.to_string().substr(0, c.text.size()), c.text);
        // The marker is looked into only for Live; the rows for a missing or unreadable file have
        // none to compare.
        if (c.state == State::Live) {
            EXPECT_EQ(state.marker->pid, self);
        }
    }
    // The reader's own path is compared in the same form.
    ASSERT_TRUE(write_file_atomically(path, marker_json(self, exe, born)));
    EXPECT_EQ(read_runtime_host_marker(path, loud).kind, State::Live);
    // A missing folder counts as a missing file, not as a failure to read.
    EXPECT_EQ(read_runtime_host_marker(machine.root() / "no-folder" / "runtime-host.json", exe).kind, State::Missing);

    // A host running from another copy of the program: not this copy's, yet a
    // live host of the user all the same for whoever waits for it to end.
    const std::string other_copy = "C:\\Other\\pyrrox.exe";
    // The file still holds exe and born from the write above. Only the path the caller passes
    // differs, so the mismatch comes from that comparison, which read_any_runtime_host_marker does
    // without.
    EXPECT_EQ(read_runtime_host_marker(path, other_copy).kind, State::DeadOrMismatched);
    const auto any = read_any_runtime_host_marker(path);
    EXPECT_EQ(any.kind, State::Live) << any.to_string();
    // It must still name the very process it records.
    ASSERT_TRUE(write_file_atomically(path, marker_json(self, other_copy, born)));
    EXPECT_EQ(read_any_runtime_host_marker(path).kind, State::DeadOrMismatched);
    // The smallest possible difference is enough: the creation time must match exactly, as it is
    // what tells the recorded process from a later one with the same pid.
    ASSERT_TRUE(write_file_atomically(path, marker_json(self, exe, born + 1)));
    EXPECT_EQ(read_any_runtime_host_marker(path).kind, State::DeadOrMismatched);
    ASSERT_TRUE(write_file_atomically(path, marker_json(gone, exe, born)));
    EXPECT_EQ(read_any_runtime_host_marker(path).kind, State::DeadOrMismatched);
}

TEST(RuntimeHostMarker, ProcessThatCannotBeExaminedIsUnverifiable) {
    testing::TempMachine machine;
    std::uint32_t self = platform::current_process_id();
    auto alive = check_runtime_host_marker_process(self);
    ASSERT_EQ(alive.kind, MarkerProcessCheck::Kind::Alive);
    platform::Path path = machine.root() / "runtime-host.json";
    // The marker is true in every field, so any state other than Live below is the work of the
    // fault.
    ASSERT_TRUE(write_file_atomically(path, marker_json(self, alive.image_path, alive.creation_time)));
    const std::string pid = std::to_string(self);
    struct Case {
        const char* call;
        std::uint64_t nth;
        std::string reason;
    };
    // GetExitCodeProcess stands here twice: its second call within one check is a confirmation
    // with a text of its own, and nth picks which of the two fails.
    const Case cases[] = {
        {"OpenProcess", 1, "OpenProcess failed for runtime host marker pid=" + pid + ": Access is denied. (os error 5)"},
        {"GetExitCodeProcess", 1, "GetExitCodeProcess failed for runtime host marker pid=" + pid + ": Access is denied. (os error 5)"},
        {"QueryFullProcessImageNameW", 1,
         "QueryFullProcessImageNameW failed for runtime host marker pid=" + pid + ": Access is denied. (os error 5)"},
        {"GetProcessTimes", 1, "GetProcessTimes failed for runtime host marker pid=" + pid + ": Access is denied. (os error 5)"},
        {"GetExitCodeProcess", 2,
         "GetExitCodeProcess confirmation failed for runtime host marker pid=" + pid + ": Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A fault left from the row before could fail an earlier step and hide the one under test.
        ASSERT_TRUE(sim::clear_faults());
        sim::FaultSpec spec;
        spec.call = c.call;
        spec.status = 5;
        spec.key = pid;
        ASSERT_TRUE(sim::add_fault(spec.nth(c.nth)));
        auto state = read_runtime_host_marker(path, alive.image_path);
        // Being unable to look at a process is no proof that it has ended, so the answer must not
        // be DeadOrMismatched.
        EXPECT_EQ(state.kind, State::Unverifiable);
        EXPECT_EQ(state.reason, "process identity unavailable: " + c.reason);
    }
    // A process id that names no process is simply not running.
    EXPECT_EQ(check_runtime_host_marker_process(ended_pid()).kind, MarkerProcessCheck::Kind::NotRunning);
}

// The probe reads the marker only while some process holds the owner mutex,
// and answers a pid only for a live host of the same executable.
TEST(RuntimeHostMarker, ProbeAnswersTheLiveHostOfTheSameExecutable) {
    testing::TempMachine machine;
    auto path = runtime_host_marker_path().value();
    std::uint32_t self = platform::current_process_id();
    auto alive = check_runtime_host_marker_process(self);
    // The marker names a live process truthfully, so the empty answer while the owner mutex is
    // free cannot be blamed on its content.
    ASSERT_TRUE(write_file_atomically(path, marker_json(self, alive.image_path, alive.creation_time)));
    // This fault serves as a counter: it would fail an open of the marker, and its seen value
    // tells whether one was tried.
    sim::FaultSpec untouched;
    untouched.call = "CreateFileW";
    untouched.status = 5;
    untouched.key = path.string();
    ASSERT_TRUE(sim::add_fault(untouched));
    // Owner free: none, and the marker is not even opened.
    EXPECT_EQ(probe_runtime_host_marker().value(), std::nullopt);
    // An empty answer alone would not show that the file was left alone; a count of 0 does.
    EXPECT_EQ(sim::list_faults().value()[0]["seen"], 0);
    // Must go before the probes below, which do have to open the marker and would be denied.
    ASSERT_TRUE(sim::clear_faults());

    const std::string probe = testing::helper_executable("host_presence_probe");
    {
        testing::PipedProcess owner(probe, {machine.root().string(), "hold", "0"});
        std::string held = owner.read_line();
        // rfind with position 0 matches only at the start, so this asks whether the line begins
        // with "held ".
        ASSERT_EQ(held.rfind("held ", 0), 0u) << held;
        // Another process of the owner's executable sees it live; this one, of
        // another executable, does not.
        auto seen = testing::run_process(probe, {machine.root().string(), "probe"}, machine.environment());
        // substr(5) drops the five characters of "held ", so the probe must name the same pid the
        // owner announced.
        EXPECT_EQ(seen.out, "live " + held.substr(5) + "\n") << seen.err;
        EXPECT_EQ(probe_runtime_host_marker().value(), std::nullopt);
        // The owner has to be gone before the next probe, which expects the mutex to be free.
        EXPECT_EQ(owner.finish(), 0);
    }
    // Released: none again, with the marker still on disk.
    auto after = testing::run_process(probe, {machine.root().string(), "probe"}, machine.environment());
    EXPECT_EQ(after.out, "none\n");
    // With the file still there, the "none" above can only come from the released mutex.
    EXPECT_TRUE(platform::file_metadata(path));
}

}  // namespace
}  // namespace pyrrox::runtime_host_presence
