// A kernel's own account of a start it did not survive: its last fatal line
// in the forms the kernel writes (coloured on a console stream, timestamped
// in a log file), read from the end of its output file, and a bind failure on
// a fixed port told in the port-taken words.
#include "services/kernel/kernel_process/start_failure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "services/kernel/kernel_process/port_owners.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

// The function takes the written text and returns a single line, with colour codes and the line
// ending removed but the counter or timestamp kept. A fatal line wins even when an error line
// follows it; without one, the last error line is taken; with neither, the result is empty.
TEST(KernelStartFailure, TheLastFatalLineElseTheLastErrorLineAsTheKernelWroteIt) {
    const std::string bind = "start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: address already in use";
    // The rows also fix the edges: a last line without a line feed still counts, and a level word
    // counts only in the level's own place. FATAL inside a message, the longer word ERRORS and a
    // counter with a letter in it, as in 00a0, are all passed over.
    struct Case {
        const char* what;
        std::string written;
        std::optional<std::string> line;
    } cases[] = {
        {"coloured on standard error", "\x1b[31mFATAL\x1b[0m[0000] " + bind + "\n", "FATAL[0000] " + bind},
        {"plain, after info lines", "INFO[0000] router: loaded\nFATAL[0001] " + bind + "\r\n", "FATAL[0001] " + bind},
        {"a rule set it cannot load",
         "FATAL[0000] initial rule-set: program-proxy: unexpected status: 401 Unauthorized\n",
         "FATAL[0000] initial rule-set: program-proxy: unexpected status: 401 Unauthorized"},
        {"a TUN it cannot open", "FATAL[0000] start inbound/tun[tun-in]: configure tun interface: Access is denied.",
         "FATAL[0000] start inbound/tun[tun-in]: configure tun interface: Access is denied."},
        {"fatal outranks a later error",
         "FATAL[0000] start clash-server: listen tcp 127.0.0.1:22110: bind: address already in use\n"
         "+0800 2025-03-14 10:22:33 ERROR router: late\n",
         "FATAL[0000] start clash-server: listen tcp 127.0.0.1:22110: bind: address already in use"},
        {"the last error line of a timestamped log",
         "+0800 2025-03-14 10:22:33 ERROR dns: first\n+0800 2025-03-14 10:22:34 ERROR router: second\n",
         "+0800 2025-03-14 10:22:34 ERROR router: second"},
        {"no level word of a failure", "INFO[0000] sing-box started (0.01s)\nwarn: FATAL in a message\n", std::nullopt},
        {"a level word that is no line's level", "ERRORS[0000] x\nFATAL[00a0] y\n", std::nullopt},
        {"nothing written", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(last_kernel_failure_line(c.written), c.line) << c.what;
}

TEST(KernelStartFailure, ABindFailureOnAFixedPortIsThePortTakenSentence) {
    testing::TempMachine machine;
    EXPECT_EQ(fixed_port_bind_failure("FATAL[0000] start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: "
                                      "address already in use"),
              22109);
    EXPECT_EQ(fixed_port_bind_failure("FATAL[0000] start inbound/socks[socks-in]: listen tcp 0.0.0.0:22108: bind: x"),
              22108);
    // 8080 is not one of the fixed ports, so the same wording gives nothing.
    EXPECT_EQ(fixed_port_bind_failure("FATAL[0000] listen tcp 127.0.0.1:8080: bind: address already in use"),
              std::nullopt);
    // The port is a fixed one here, but the failing step is "listen:" and not "bind:".
    EXPECT_EQ(fixed_port_bind_failure("FATAL[0000] listen tcp 127.0.0.1:22109: listen: address already in use"),
              std::nullopt);

    const std::string exited = "sing-box exited before becoming ready: exit code: 1";
    const std::string line = "FATAL[0000] start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: address "
                             "already in use";
    // Nobody in the tables (a socket bound, not listening): the owner is unknown.
    const Error taken = describe_kernel_start_failure(exited, line, platform::Path("C:\\nowhere\\sing-box.exe"));
    EXPECT_EQ(taken.code, kKernelPortTaken);
    // The message has three parts: the port-taken sentence, the exit text, and the kernel's line
    // after "; the kernel wrote: ". With no owner found, the program is named unknown with process
    // 0.
    EXPECT_EQ(taken.message, "127.0.0.1:22109 is used by another program: unknown (process 0). Close it, or quit the "
                             "other proxy client, and connect again. " + exited + "; the kernel wrote: " + line);
    // Both parts must be found again in the plain message text, so a change to the wording has to
    // be made in the writer and in these readers together.
    ASSERT_TRUE(find_foreign_port_owner_message(taken.message));
    EXPECT_EQ(find_kernel_start_failure(taken.message), exited + "; the kernel wrote: " + line);

    const std::string tun = "FATAL[0000] start inbound/tun[tun-in]: configure tun interface: Access is denied.";
    // A failure that names no port keeps its own code and gets no port sentence, just the exit
    // text and the kernel's line.
    const Error told = describe_kernel_start_failure(exited, tun, platform::Path("C:\\nowhere\\sing-box.exe"));
    EXPECT_NE(told.code, kKernelPortTaken);
    EXPECT_EQ(told.message, exited + "; the kernel wrote: " + tun);
    // Without a kernel line the exit text stands alone, and searching it for the kernel's account
    // finds nothing.
    EXPECT_EQ(describe_kernel_start_failure(exited, std::nullopt, platform::Path("x")).message, exited);
    EXPECT_EQ(find_kernel_start_failure(exited), std::nullopt);
}

TEST(KernelStartFailure, TheOutputIsReadFromItsEndAndALinkIsRefused) {
    testing::TempMachine machine;
    testing::TempDir dir;
    const auto path = dir.path() / "output.log";
    {
        std::ofstream out(path, std::ios::binary);
        // The filler is kKernelOutputTail bytes long, so a read of that many bytes from the end
        // starts in the middle of a line and must still find the last one.
        out << "FATAL[0000] an early line beyond the tail\n" << std::string(kKernelOutputTail, 'x') << "\n";
        out << "\x1b[31mFATAL\x1b[0m[0002] start inbound/tun[tun-in]: configure tun interface: Access is denied.\n";
    }
    EXPECT_EQ(read_kernel_failure_line(platform::Path(path.string())),
              "FATAL[0002] start inbound/tun[tun-in]: configure tun interface: Access is denied.");
    const auto link = dir.path() / "link.log";
    // The link points at the file that has just given a line, so the empty result comes from the
    // link and not from the contents. A missing file gives the same empty result.
    std::filesystem::create_symlink(path, link);
    EXPECT_EQ(read_kernel_failure_line(platform::Path(link.string())), std::nullopt);
    EXPECT_EQ(read_kernel_failure_line(platform::Path((dir.path() / "missing.log").string())), std::nullopt);
}

}  // namespace
}  // namespace pyrrox::kernel_process
