// Another process's command line as hostile input: crafted buffers for each
// boundary and header fault, crafted splits for the argument limits, and
// real processes whose split must give back exactly the arguments they got.
#include "services/cache_clear/worker/process_command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace winproc = platform::winproc;

// Tests the reading of a command line piece by piece, then as a whole: the reported size, the
// string header in the returned buffer, the limits on the split arguments, and a read from a
// running process. The error codes keep two kinds of failure apart. A size or query that cannot be
// used ends in "unknown", while a malformed header or argument ends in "invalid". The first tests
// need no process, since their input is built in memory.
TEST(CommandLineBuffer, TheReportedSizeMustLieWithinItsBounds) {
    struct Case {
        std::uint32_t reported;
        std::optional<std::size_t> buffer;  // none: "..._unknown"
    };
    // Accepted sizes run from 16 to 131,072 and are rounded up to a multiple of 8: 17 gives 24 and
    // 131,071 gives 131,072, while 16 stays as it is.
    const Case cases[] = {{0, std::nullopt},  {15, std::nullopt},     {16, 16},
                          {17, 24},           {131'071, 131'072},     {131'072, 131'072},
                          {131'073, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        auto size = command_line_buffer_size(c.reported);
        if (c.buffer) {
            ASSERT_TRUE(size);
            EXPECT_EQ(*size, *c.buffer);
        } else {
            EXPECT_EQ(size.error(), "cache_clear_browser_scope_unknown");
        }
    }
}

// A 64-byte buffer whose header is written by the case; text "ab" at 16.
struct CraftedBuffer {
    // The alignment makes the base address even, so whether a character address is odd depends on
    // the case's offset alone: 17 is odd, 60 and 62 are even.
    alignas(8) std::byte bytes[64]{};
    std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(bytes); }
    // Lengths are in bytes and the address is absolute, as in the real structure. Nothing is
    // checked here, so a case can write a header that contradicts the buffer. The text goes to
    // offset 16 whatever the address says.
    void header(std::uint16_t length, std::uint16_t maximum, std::uint64_t address) {
        winproc::UnicodeString h;
        h.length = length;
        h.maximum_length = maximum;
        h.buffer = address;
        std::memcpy(bytes, &h, sizeof h);
        const char16_t text[] = u"ab";
        std::memcpy(bytes + 16, text, sizeof text);
    }
};

TEST(CommandLineBuffer, TheHeaderMustNameCharactersInsideTheBuffer) {
    struct Case {
        const char* name;
        std::uint16_t length;
        std::uint16_t maximum;
        // Signed, so that a case can point in front of the buffer.
        std::int64_t offset;  // of the characters from the buffer's start
        // The defaults describe a refused header in a full buffer, which lets most fault cases
        // give just the name, two lengths and an offset.
        std::size_t size = 64;
        bool refused = true;
    };
    // The end is exclusive: 4 bytes at offset 60 end at 64 and fit, 4 bytes at 62 end at 66 and do
    // not. A length of 3 would cut a two-byte unit in half.
    const Case cases[] = {
        {"the text after the header", 4, 6, 16, 64, false},
        {"empty text", 0, 0, 16, 64, false},
        {"ending at the buffer's end", 4, 4, 60, 64, false},
        {"an odd address", 4, 6, 17},
        {"an address below the buffer", 4, 6, -16},
        {"an odd length", 3, 6, 16},
        {"a length above the maximum", 6, 4, 16},
        {"ending past the buffer", 4, 4, 62},
        {"a buffer shorter than the header", 0, 0, 8, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedBuffer buffer;
        buffer.header(c.length, c.maximum, static_cast<std::uint64_t>(static_cast<std::int64_t>(buffer.base()) + c.offset));
        auto text = command_line_text(std::span<const std::byte>(buffer.bytes, c.size));
        if (c.refused) {
            // Reads the error only when there is one, so a wrongly accepted header fails the
            // comparison with a readable word.
            EXPECT_EQ(text ? std::string("accepted") : text.error(), "cache_clear_browser_scope_invalid");
        } else {
            ASSERT_TRUE(text) << text.error();
            // Two bytes make one UTF-16 unit, so a length of 4 gives the 2 units of "ab".
            EXPECT_EQ(text->size(), c.length / 2u);
        }
    }
    CraftedBuffer overflowing;
    // The address is 2 below the wrap, so adding the 4 bytes gives 2. A bounds check that only
    // compared that sum with the buffer's end would accept it.
    overflowing.header(4, 4, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(command_line_text(overflowing.bytes).error(), "cache_clear_browser_scope_invalid");
}

TEST(CommandLineArguments, TheCountTheLengthAndTheUtf16OfEachArgument) {
    // The limit counts the terminator: 65,535 characters and their zero fill 65,536 units exactly,
    // and one character more pushes the zero out of reach.
    const std::u16string longest(kArgumentMaxUnits - 1, u'x');
    const std::u16string too_long(kArgumentMaxUnits, u'x');
    // 0xD800 opens a surrogate pair, but u'b' cannot close it, so the argument is not valid
    // UTF-16.
    const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
    const char16_t* plain = u"--type=renderer";
    struct Case {
        const char* name;
        // Borrowed pointers: the strings above must outlive the cases.
        std::vector<const char16_t*> argv;
        bool refused;
    };
    const Case cases[] = {
        {"plain", {u"a.exe", plain, u""}, false},
        {"an argument of 65,535 units", {longest.c_str()}, false},
        {"an argument without its end within 65,536 units", {too_long.c_str()}, true},
        {"a lone surrogate", {lone_surrogate}, true},
        {"1,024 arguments", std::vector<const char16_t*>(1024, plain), false},
        {"1,025 arguments", std::vector<const char16_t*>(1025, plain), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = command_line_arguments(c.argv);
        if (c.refused) {
            EXPECT_EQ(arguments ? std::string("accepted") : arguments.error(), "cache_clear_browser_scope_invalid");
        } else {
            ASSERT_TRUE(arguments) << arguments.error();
            ASSERT_EQ(arguments->size(), c.argv.size());
            // Comparing the converted size with the UTF-16 size works because the last argument of
            // each accepted case is ASCII or empty.
            EXPECT_EQ(arguments->back().size(), std::u16string_view(c.argv.back()).size());
        }
    }
}

TEST(ReadProcessCommandLine, ARealProcessGetsItsArgumentsBack) {
    testing::TempMachine machine;
    testing::TempDir dir;
    // The "exit 0" after the sleep keeps the shell from replacing itself with sleep, which would
    // change the command line being read. The script ignores the arguments after it; they cover
    // the empty string, spaces, quotes and backslashes before a quote or at the end.
    const std::vector<std::string> arguments{"-c", "sleep 3600; exit 0", "", "two words", "say \"hi\"", "tail\\",
                                             "\\\"q\\"};
    const auto probe = dir.path() / "probe";
    testing::RunningCopy copy(probe, "/bin/sh", arguments);
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, copy.pid());
    ASSERT_TRUE(process) << process.error();

    auto split = read_process_command_line(*process);
    ASSERT_TRUE(split) << split.error();
    std::vector<std::string> expected{probe.string()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(*split, expected);

    // What the system reports is not trusted: a size out of bounds, a failed
    // second query.
    struct Fault {
        const char* name;
        std::uint64_t nth;
        std::optional<std::uint32_t> size;
    };
    // The first query asks for the size and the second fills the buffer, so nth picks the step
    // that goes wrong.
    const Fault faults[] = {
        {"a reported size of 15 bytes", 1, 15},
        {"a reported size of 131,073 bytes", 1, 131'073},
        {"a failed query into the buffer", 2, std::nullopt},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        platform::sim::FaultSpec fault;
        fault.call = "NtQueryInformationProcess";
        fault.key = std::to_string(copy.pid());
        // A length mismatch is the normal answer to a size query. In the first two cases it is
        // therefore the reported size that must be refused, and in the third the status itself.
        fault.status = winproc::kStatusInfoLengthMismatch;
        fault.size = f.size;
        fault.nth(f.nth);
        ASSERT_TRUE(platform::sim::add_fault(fault));
        EXPECT_EQ(read_process_command_line(*process).error(), "cache_clear_browser_scope_unknown");
        ASSERT_TRUE(platform::sim::clear_faults());
    }

    // The handle stays open after the process has ended, and the read must then fail and not give
    // an empty list.
    copy.stop();
    EXPECT_EQ(read_process_command_line(*process).error(), "cache_clear_browser_scope_unknown");
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
