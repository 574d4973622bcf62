// The built pyrrox in the diagnostic mode on damaged machines: each state file
// of the runtime cut short, a pipe, a link, far past its cap, a pair that does
// not hold together, or only the legacy file of earlier builds. Every command
// but "cleanup" reads: the state folder is the same afterwards, entry for
// entry and byte for byte, and the dumps say they could not load the state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/state/runtime_state_store/state_files.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_cli {
namespace {

namespace fs = std::filesystem;
using json::Value;
using pyrrox::testing::pyrrox_executable;
using pyrrox::testing::run_process;
using pyrrox::testing::TempMachine;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each entry below the folder as it is: its kind, its inode (a replacement
// gets another), its size and last change, and the bytes of a small file.
std::map<std::string, std::string> entries_of(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    if (!fs::exists(fs::symlink_status(folder))) return seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode)) what += "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISFIFO(st.st_mode)) what += "pipe";
        else if (S_ISDIR(st.st_mode)) what += "folder";
        else if (st.st_size <= (1 << 20)) what += read_text(entry.path());
        else what += "large";
        seen[entry.path().lexically_relative(folder).string()] = what;
    }
    return seen;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An intent at revision 77 and its applied snapshot, as the GUI and the host write them.
void write_good_pair(const fs::path& folder, std::uint64_t applied = 77) {
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = 77;
    intent.updated_at = "2026-01-02T03:04:05+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(folder / "runtime-intent.json", intent));
    auto snapshot = runtime_state::RuntimeSnapshotV2::make_default();
    snapshot.applied_intent_revision = applied;
    ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(folder / "runtime-snapshot.json", snapshot));
}

TEST(DiagnosticCliDamagedState, EveryCommandButCleanupLeavesTheStateFilesAsTheyWere) {
    struct Damage {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& outside)> make;
        bool loads;  // the state still reads without a change (the legacy file, read in memory)
    };
    const std::vector<Damage> damages = {
        {"an intent cut short", [](const fs::path& f, const fs::path&) {
             write_good_pair(f);
             const std::string whole = read_text(f / "runtime-intent.json");
             write_text(f / "runtime-intent.json", whole.substr(0, whole.size() / 2));
         }, false},
        {"an intent that is a pipe", [](const fs::path& f, const fs::path&) {
             write_good_pair(f);
             fs::remove(f / "runtime-intent.json");
             ASSERT_EQ(::mkfifo((f / "runtime-intent.json").c_str(), 0600), 0);
         }, false},
        {"an intent of 300 MB", [](const fs::path& f, const fs::path&) {
             write_good_pair(f);
             fs::resize_file(f / "runtime-intent.json", 300ull << 20);
         }, false},
        {"a snapshot of 600 MB", [](const fs::path& f, const fs::path&) {
             write_good_pair(f);
             fs::resize_file(f / "runtime-snapshot.json", 600ull << 20);
         }, false},
        {"an intent that is a link", [](const fs::path& f, const fs::path& outside) {
             write_good_pair(f);
             fs::rename(f / "runtime-intent.json", outside / "intent.json");
             fs::create_symlink(outside / "intent.json", f / "runtime-intent.json");
         }, false},
        {"a snapshot newer than its intent", [](const fs::path& f, const fs::path&) { write_good_pair(f, 78); }, false},
        {"only the legacy state", [](const fs::path& f, const fs::path&) {
             write_text(f / "runtime-state.json", R"({"desiredRunning": true, "activeNodeId": "node-7", "proxyType": "proxy",
                                                      "runtimeStatus": "connected", "sessionActive": true})");
         }, true},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"--diagnostic-cli", "runtime"}, {"--diagnostic-cli", "base-dns"},     {"--diagnostic-cli", "routes"},
        {"--diagnostic-cli", "google"},  {"--diagnostic-cli", "proxy-domains"}, {"--diagnostic-cli", "proxy-selftest"},
        {"--diagnostic-cli", "system-proxy-regression"}, {"--diagnostic-cli", "release-silence"},
        {"--diagnostic-cli", "nope"},    {"--diagnostic-cli"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempMachine machine;
        const fs::path folder = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        damage.make(folder, outside);
        const auto before = entries_of(folder);
        const auto outside_before = entries_of(outside);
        for (const auto& args : commands) {
            SCOPED_TRACE(args.back());
            auto result = run_process(pyrrox_executable(), args, machine.environment());
            ASSERT_TRUE(result.out.ends_with("}\n")) << result.out << result.err;
            EXPECT_EQ(entries_of(folder), before) << "the state folder changed";
            EXPECT_EQ(entries_of(outside), outside_before);
            const std::string& command = args.back();
            if (command != "runtime" && command != "base-dns" && command != "routes") continue;
            Value doc = Value::parse(result.out);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            if (damage.loads) {
                EXPECT_EQ(doc["status"], "ok") << result.out;
                EXPECT_FALSE(doc["data"].contains("runtimeStateLoadError")) << result.out;
            } else {
                EXPECT_EQ(doc["status"], "limited") << result.out;
                EXPECT_EQ(doc["message"], "runtime state could not be loaded; the default state is shown");
                EXPECT_TRUE(doc["data"]["runtimeStateLoadError"].is_string()) << result.out;
            }
        }
    }
}

// settings.json cut short, linked to a device that never ends or a pipe no
// one writes: "runtime" is limited and names why, and the settings folder
// stays as it was (nothing set aside, nothing written in its place).
TEST(DiagnosticCliDamagedState, RuntimeNamesSettingsThatCannotBeRead) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path& settings)>>> damages = {
        {"settings cut short", [](const fs::path& p) { write_text(p, R"({"proxyType": "tun", "proxyMo)"); }},
        {"settings linked to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"settings that are a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& [name, make] : damages) {
        SCOPED_TRACE(name);
        TempMachine machine;
        const fs::path folder = machine.roaming_app_data() / "pyrrox-desktop";
        fs::create_directories(folder);
        make(folder / "settings.json");
        // Every role's start makes the (empty) per-run log folder; the rest stays.
        const auto settings_entries = [&] {
            auto seen = entries_of(folder);
            std::erase_if(seen, [](const auto& entry) { return entry.first.starts_with("logs"); });
            return seen;
        };
        const auto before = settings_entries();
        auto result = run_process(pyrrox_executable(), {"--diagnostic-cli", "runtime"}, machine.environment());
        ASSERT_TRUE(result.out.ends_with("}\n")) << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(settings_entries(), before) << "the settings folder changed";
        Value doc = Value::parse(result.out);
        EXPECT_EQ(doc["status"], "limited") << result.out;
        EXPECT_EQ(doc["message"], "settings could not be loaded") << result.out;
        EXPECT_EQ(doc["data"]["settings"], nullptr);
        ASSERT_TRUE(doc["data"]["settingsLoadError"].is_string()) << result.out;
        EXPECT_FALSE(doc["data"]["settingsLoadError"].get<std::string>().empty());
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
