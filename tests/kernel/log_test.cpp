// Log lines: their forms with and without time, the level filter, disabled.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/build_paths.h"
#include "log.h"

namespace pyrrox::testing {
namespace {

// Runs a kernel with `log`, sends one SOCKS connection that the block rule
// takes, and gives the log file's lines (normalised).
std::string one_blocked_connection(const TempDir& dir, const Document& log, const Environment& env = {}) {
    std::uint16_t socks = free_port(), http = free_port();
    // The rule takes blocked.test alone; any other host falls through to the final outbound
    // "direct".
    Document document = listener_document(
        dir, socks, http, Document::array({{{"tag", "blocked"}, {"type", "block"}}, {{"tag", "direct"}, {"type", "direct"}}}),
        Document::array({{{"domain", "blocked.test"}, {"outbound", "blocked"}}}), "direct");
    // This replaces the whole log object of the listener document, level and output included. A
    // caller must therefore name log.txt of the same folder as output, or the read at the end
    // finds none of its lines.
    document["log"] = log;
    RunningKernel kernel(dir, document, socks, env);
    // The fetch results are dropped, because what counts here is the trace each connection leaves
    // in the log.
    fetch_via_socks(socks, "blocked.test", 80, "/");
    fetch_via_socks(socks, "elsewhere.test", 80, "/");
    EXPECT_EQ(kernel.stop(), 0);
    // The text is returned as written, so a caller can compare it exactly or pass it to
    // normalized_lines.
    return read_file((dir.path() / "log.txt").string());
}

std::vector<std::string> connection_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::string line : normalized_lines(text)) {
        line = std::regex_replace(line, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:PORT");
        // The readiness probe of the harness leaves its own line; it is not the connection under test.
        if (line.find("[ID AGE]") != std::string::npos && line.find("process connection from") == std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(KernelLog, LinesHaveTheirFormsAtEachLevel) {
    TempDir dir;
    std::string path = (dir.path() / "log.txt").string();
    std::vector<std::string> debug =
        connection_lines(one_blocked_connection(dir, {{"level", "debug"}, {"output", path}, {"timestamp", false}}));
    // Order matters: the vector is compared whole. The first five lines belong to blocked.test,
    // where match[0] is the index of the one rule. The last four belong to elsewhere.test, which
    // matches no rule and so has no router line.
    std::vector<std::string> expected = {
        "INFO [ID AGE] inbound/socks[socks-in]: inbound connection from 127.0.0.1:PORT",
        "INFO [ID AGE] inbound/socks[socks-in]: inbound connection to blocked.test:80",
        "DEBUG [ID AGE] router: match[0] domain=blocked.test => route(blocked)",
        "INFO [ID AGE] outbound/block[blocked]: blocked connection to blocked.test:80",
        "ERROR [ID AGE] connection: open connection to blocked.test:80 using outbound/block[blocked]: operation not permitted",
        "INFO [ID AGE] inbound/socks[socks-in]: inbound connection from 127.0.0.1:PORT",
        "INFO [ID AGE] inbound/socks[socks-in]: inbound connection to elsewhere.test:80",
        "INFO [ID AGE] outbound/direct[direct]: outbound connection to elsewhere.test:80",
        "ERROR [ID AGE] outbound/direct[direct]: stand-in kernel: non-loopback destination refused: elsewhere.test:80",
    };
    EXPECT_EQ(debug, expected);

    TempDir warn_dir;
    std::string warn_path = (warn_dir.path() / "log.txt").string();
    std::vector<std::string> warn =
        connection_lines(one_blocked_connection(warn_dir, {{"level", "warn"}, {"output", warn_path}}));
    // Of the nine lines, the ERROR ones at index 4 and 8 pass the warn filter. This document also
    // leaves out "timestamp", and the lines keep the form without time.
    EXPECT_EQ(warn, (std::vector<std::string>{expected[4], expected.back()}));
}

TEST(KernelLog, TimestampedLinesLeadWithTheLocalOffsetDateAndTime) {
    for (const auto& [zone, offset] : std::vector<std::pair<std::string, std::string>>{{"Asia/Shanghai", "+0800"},
                                                                                       {"UTC", "+0000"}}) {
        SCOPED_TRACE(zone);
        TempDir dir;
        std::string path = (dir.path() / "log.txt").string();
        // The zone reaches the kernel through TZ in its environment, so the test process keeps its
        // own.
        std::string text = one_blocked_connection(dir, {{"level", "info"}, {"output", path}, {"timestamp", true}},
                                                  {{"TZ", zone}});
        std::vector<std::string> lines = normalized_lines(text);
        ASSERT_GT(lines.size(), 1u);
        // The backslash escapes the plus sign of the offset, which would otherwise be a regex
        // operator: "+0800" becomes "\+0800". At level info no DEBUG line may appear, so the
        // pattern admits INFO and ERROR.
        std::regex form("\\" + offset + R"( \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (INFO|ERROR) .+)");
        for (const std::string& line : lines) {
            // Blank entries are passed over, since the pattern demands a full line.
            if (!line.empty()) {
                EXPECT_TRUE(std::regex_match(line, form)) << line;
            }
        }
        std::string joined;
        for (const std::string& line : lines) joined += line + "\n";
        // Joining the lines with newlines lets one search check both the space before INFO and the
        // end of the line.
        EXPECT_NE(joined.find(" INFO [ID AGE] outbound/block[blocked]: blocked connection to blocked.test:80\n"),
                  std::string::npos)
            << joined;
    }
}

// Texts only another platform's kernel or another kernel writes: tests that
// need them use fixtures, so none may creep into the double.
TEST(KernelLog, TheDoubleHoldsNoTextOfAnotherKernelOrPlatform) {
    const std::vector<std::string> foreign = {"wsarecv", "forcibly", "transport/internet/", "googlevideo", "lookup succeed"};
    // The double resolves nothing, so it writes nothing under the tag dns.
    const std::regex dns_tag(R"(write\([^;]*"dns")");
    std::size_t sources = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_dir() / "tools" / "kernel")) {
        if (!entry.is_regular_file()) continue;
        ++sources;
        std::string text = read_file(entry.path().string());
        for (const std::string& word : foreign) {
            EXPECT_EQ(text.find(word), std::string::npos) << entry.path() << " holds \"" << word << "\"";
        }
        EXPECT_FALSE(std::regex_search(text, dns_tag)) << entry.path() << " writes under the tag dns";
    }
    // The checks above would pass if the walk met no files, so a minimum count shows that it
    // looked at real sources.
    EXPECT_GT(sources, 10u) << "the double's sources were not found";
}

TEST(KernelLog, DisabledWritesNothingAndOutputIsAppended) {
    TempDir dir;
    std::string path = (dir.path() / "log.txt").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // kernel opens the file.
    std::ofstream(path) << "earlier\n";
    // "disabled" wins over the level and output given beside it: the file keeps its bytes
    // unchanged.
    EXPECT_EQ(one_blocked_connection(dir, {{"disabled", true}, {"level", "debug"}, {"output", path}}), "earlier\n");
    std::string appended = one_blocked_connection(dir, {{"level", "info"}, {"output", path}});
    // rfind with position 0 tests for a prefix. "earlier\n" is 8 characters long, so a size above
    // 8 means that the kernel added something after it.
    EXPECT_EQ(appended.rfind("earlier\n", 0), 0u);
    EXPECT_GT(appended.size(), 8u);
}

TEST(KernelLog, AgesFollowTheirThreeForms) {
    using namespace std::chrono;
    struct Case {
        milliseconds age;
        std::string text;
    };
    // The cases sit on the edges at 1 s and 60 s. In the middle form the digits after the point
    // count hundredths without a leading zero: 1050 ms is 1 s and 5 hundredths, so "1.5s". From a
    // minute on, milliseconds are dropped: 123456 ms gives 123 s, so "2m3s".
    for (const Case& c : std::vector<Case>{{milliseconds(0), "0ms"},
                                           {milliseconds(999), "999ms"},
                                           {milliseconds(1000), "1.0s"},
                                           {milliseconds(1050), "1.5s"},
                                           {milliseconds(59990), "59.99s"},
                                           {milliseconds(60000), "1m0s"},
                                           {milliseconds(123456), "2m3s"}}) {
        EXPECT_EQ(kernel::format_age(c.age), c.text);
    }
}

}  // namespace
}  // namespace pyrrox::testing
