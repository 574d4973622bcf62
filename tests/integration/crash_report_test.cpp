// Crash reports written by a child process that faults in each of the ways the
// hook covers: a fatal signal, an exception escaping a thread, std::terminate.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

struct Report {
    std::string file_name;
    std::vector<std::string> lines;
};

std::vector<Report> reports(const TempMachine& machine) {
    std::vector<Report> out;
    auto folder = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        Report report{entry.path().filename().string(), {}};
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) report.lines.push_back(line);
        out.push_back(std::move(report));
    }
    return out;
}

// Checks the fixed head of a report and gives it back for the caller's own checks.
Report only_report(const TempMachine& machine, const std::string& role) {
    auto all = reports(machine);
    EXPECT_EQ(all.size(), 1u);
    if (all.size() != 1) return {};
    const Report& r = all[0];
    EXPECT_TRUE(std::regex_match(r.file_name, std::regex("desktop-crash-" + role + R"(-\d{8}-\d{6}\.\d{3}-\d+-\d+\.log)")))
        << r.file_name;
    EXPECT_GE(r.lines.size(), 12u);
    if (r.lines.size() < 12) return r;
    EXPECT_EQ(r.lines[0], "Pyrrox Crash Report");
    EXPECT_EQ(r.lines[1], "===================");
    EXPECT_EQ(r.lines[2], "role=" + role);
    EXPECT_TRUE(std::regex_match(r.lines[3], std::regex(R"(pid=\d+)")));
    EXPECT_TRUE(std::regex_match(r.lines[5], std::regex(R"(at=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << r.lines[5];
    EXPECT_EQ(r.lines[8], "");
    EXPECT_EQ(r.lines[9], "Backtrace");
    EXPECT_EQ(r.lines[10], "---------");
    EXPECT_FALSE(r.lines[11].empty());  // at least one frame
    return r;
}

ProcessResult probe(const TempMachine& machine, const std::vector<std::string>& args) {
    // In a sanitizer build the probe's deliberate faults must reach the crash
    // report: the null store goes on to the real signal instead of stopping
    // at the sanitizer's report, and the signal is left to the report's handler.
    auto environment = machine.environment();
    environment.emplace_back("UBSAN_OPTIONS", "halt_on_error=0");
    environment.emplace_back("ASAN_OPTIONS", "handle_segv=0:handle_abort=0");
    return run_process(helper_executable("crash_probe"), args, environment);
}

TEST(CrashReport, FatalSignalOnANamedThread) {
    TempMachine machine;
    auto result = probe(machine, {"segv-thread", "gui"});
    EXPECT_EQ(result.exit_code, 128 + 11);  // the fault went on as it would have
    auto r = only_report(machine, "gui");
    ASSERT_GE(r.lines.size(), 8u);
    EXPECT_EQ(r.lines[4], "thread=pyrrox-runtime-state-emitter");  // the full name, not the kernel's 15 bytes
    EXPECT_EQ(r.lines[7].rfind("panic=fatal signal SIGSEGV", 0), 0u) << r.lines[7];
}

TEST(CrashReport, ExceptionEscapingAThreadIsReportedAndTheProcessGoesOn) {
    TempMachine machine;
    auto result = probe(machine, {"panic-thread", "runtime-host"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "joined panicked\n");
    // The previous hook still runs: the default one speaks on standard error.
    EXPECT_NE(result.err.find("thread 'pyrrox-traffic-observer' panicked"), std::string::npos) << result.err;
    auto r = only_report(machine, "runtime-host");
    ASSERT_GE(r.lines.size(), 8u);
    EXPECT_EQ(r.lines[4], "thread=pyrrox-traffic-observer");
    EXPECT_TRUE(std::regex_match(r.lines[6], std::regex(R"(location=.*crash_probe\.cpp:\d+:\d+)"))) << r.lines[6];
    EXPECT_EQ(r.lines[7], "panic=observer failed: code=7");
}

TEST(CrashReport, NonTextPayload) {
    TempMachine machine;
    probe(machine, {"odd-payload-thread", "diagnostic-cli"});
    auto r = only_report(machine, "diagnostic-cli");
    ASSERT_GE(r.lines.size(), 8u);
    EXPECT_EQ(r.lines[7], "panic=non-string panic payload");
}

TEST(CrashReport, TerminateWritesOneReportAndAborts) {
    TempMachine machine;
    auto result = probe(machine, {"terminate", "network-recovery"});
    EXPECT_EQ(result.exit_code, 128 + 6);
    auto r = only_report(machine, "network-recovery");  // abort's own signal adds no second report
    ASSERT_GE(r.lines.size(), 8u);
    EXPECT_EQ(r.lines[4], "thread=main");
    EXPECT_EQ(r.lines[7], "panic=escaped from main");
}

TEST(CrashReport, FirstInstalledRoleStays) {
    TempMachine machine;
    probe(machine, {"odd-payload-thread", "runtime-service", "gui"});
    only_report(machine, "runtime-service");
}

}  // namespace
}  // namespace pyrrox::testing
