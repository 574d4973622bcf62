// The kernel log scan of a capture over real files: the window, the tail, the
// six sets and their caps on generated files; the Missing and Failed shapes
// through the simulated machine's faults and through what a hostile program
// can put at the path; a file that grows while it is read.
#include "services/diagnostics/log_evidence/log_file_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using platform::Path;
using pyrrox::testing::TempMachine;

// Writes log files with known contents, scans them and compares the JSON the scan returns. The
// line builders give lines that fall into known sets, numbered so that a result shows which ones
// were kept and which were dropped. The first test runs a table of file contents through one scan,
// with a check for each and the key count shared by them. The later tests cover the shapes without
// scan results, first for absent paths, then for things that are no regular file and for calls
// made to fail. The last one replaces single steps of the scan through KernelLogFileCalls to
// append to the file at an exact moment.
const std::string kPrefix = "+0000 2026-12-28 10:22:33 ";

// The number goes into the connection id, so no two lines are equal and the dropped one can be
// told from the rest.
std::string media_line(int n) {
    return kPrefix + "INFO [" + std::to_string(3183291000 + n) +
           " 12ms] outbound/vless[proxy]: outbound connection to rr3---sn-abc.googlevideo.com:443";
}
std::string pressure_line(int n) {
    return kPrefix + "ERROR [" + std::to_string(1000 + n) +
           " 5ms] connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp "
           "203.0.113.7:443: connectex: An operation on a socket could not be performed because the system lacked "
           "sufficient buffer space or because a queue was full.";
}
// Despite the plain TCP wording, the scan files this line under "websocket-reset". It is a socket
// error but is not used as a pressure line.
std::string reset_line(int n) {
    return kPrefix + "ERROR [" + std::to_string(2000 + n) +
           " 2.30s] connection: connection download closed: read tcp 10.0.0.2:50123->203.0.113.7:443: read: "
           "connection reset by peer";
}
// A line without a media host or an error, used as filler, so that size tests add nothing to the
// sets they check.
const std::string kPlainLine = kPrefix + "INFO [77 1ms] inbound/http[http-in]: inbound connection to example.com:80";

std::string joined(const std::vector<std::string>& lines) {
    // The last line gets a line end too, so joined lines can be appended to or followed by more
    // without running together.
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::vector<std::string> strings(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& item : array) out.push_back(item.get<std::string>());
    return out;
}

// Lines of one form repeated to `count`.
std::vector<std::string> many(int count, const std::function<std::string(int)>& line) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(line(i));
    return out;
}

// Exactly 1000 bytes: 99 of the plain line, the slash and 900 letters. With its line end it takes
// 1001 bytes in a file.
const std::string kLongLine = kPlainLine + "/" + std::string(900, 'p');

// Filler of one line repeated up to exactly `size` bytes.
std::string filler(std::size_t size, const std::string& line = kPlainLine) {
    std::string out;
    while (out.size() + line.size() + 1 <= size) out += line + "\n";
    // The rest that is too short for another whole line is filled with x and has no line end. With
    // 300000 bytes of the long line, 299 lines take 299299 bytes and 701 are filled.
    out.append(size - out.size(), 'x');
    return out;
}

class LogFileScan : public ::testing::Test {
protected:
    // With the default name, a later call in the same test replaces the file's contents, so one
    // case of the table leaves nothing behind for the next.
    Path write(const std::string& bytes, const std::string& name = "access.log") {
        Path path = machine_.roaming_app_data() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::size_t open_descriptors() {
        std::size_t n = 0;
        // Walking the folder opens a descriptor of its own and counts it. That adds the same to
        // each result, so results may be compared with one another but not read as exact numbers.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }
    TempMachine machine_;
};

TEST_F(LogFileScan, WindowTailAndSetsOfGeneratedFiles) {
    // The UTF-8 bytes of U+FFFD, the character that replaces bytes which are not valid UTF-8.
    const std::string kFffd = "\xEF\xBF\xBD";
    const struct Case {
        const char* name;
        std::string bytes;
        std::function<void(const json::Value&)> check;
    } cases[] = {
        {"empty file", "",
         [](const json::Value& s) {
             // An empty file is still a scanned one: its numbers are there as zeros instead of
             // being left out.
             for (const char* key : {"fileSizeBefore", "fileSizeAfter", "scannedBytes", "scanStartByte",
                                     "scanEndByte", "truncatedBytes", "lineCount", "mediaLineTotalCount"})
                 EXPECT_EQ(s[key], 0u) << key;
             EXPECT_EQ(s["scanTruncated"], false);
             EXPECT_EQ(s["fileChangedDuringScan"], false);
             // No bytes means no lines. Splitting the empty text must not leave a single empty
             // line in the tail.
             EXPECT_EQ(s["tail"], json::Value::array());
             EXPECT_EQ(s["socketErrorLines"], json::Value::array());
             EXPECT_EQ(s["socketPressureClassCounts"], json::Value::object());
             EXPECT_EQ(s["socketErrorClassSamples"], json::Value::object());
         }},
        {"300000 bytes", filler(300000, kLongLine),
         [](const json::Value& s) {
             EXPECT_EQ(s["scannedBytes"], 300000u);
             // This counts what the tail leaves out, 300000 - 262144 = 37856. The scan window is
             // far larger and took in the whole file, which is why scanTruncated stays false.
             EXPECT_EQ(s["truncatedBytes"], 37856u);
             EXPECT_EQ(s["scanTruncated"], false);
             EXPECT_EQ(s["fileChangedDuringScan"], false);
             EXPECT_EQ(s["totalBytes"], 300000u);
             // The tail starts inside a line: its cut first line is kept.
             const std::string first = s["tail"][0];
             // The tail starts at byte 37856. 37 lines of 1001 bytes end at 37037, so it begins
             // 819 bytes into the next line and keeps its last 181 characters.
             EXPECT_NE(first, kLongLine);
             EXPECT_TRUE(kLongLine.ends_with(first)) << first;
             EXPECT_EQ(s["tail"][1], kLongLine);
         }},
        {"exactly 8 MiB", filler(8388608),
         [](const json::Value& s) {
             EXPECT_EQ(s["scanStartByte"], 0u);
             EXPECT_EQ(s["scannedBytes"], 8388608u);
             // A file just as long as the window fits into it, so the limit itself is not yet a
             // cut.
             EXPECT_EQ(s["scanTruncated"], false);
         }},
        {"8 MiB and one byte, the window inside a two-byte character",
         "\xC3\xA9 " + media_line(0) + "\n" + filler(8388609 - media_line(0).size() - 4),
         [&](const json::Value& s) {
             EXPECT_EQ(s["fileSizeBefore"], 8388609u);
             // The window is the last 8388608 bytes, so it starts at 8388609 - 8388608 = 1,
             // between the two bytes of the first character.
             EXPECT_EQ(s["scanStartByte"], 1u);
             EXPECT_EQ(s["scanEndByte"], 8388609u);
             EXPECT_EQ(s["scanTruncated"], true);
             // The second byte of the split character is left alone at the start and becomes one
             // replacement character. The cut line is kept, and its media host is still found.
             EXPECT_EQ(s["mediaLines"], json::Value::array({kFffd + " " + media_line(0)}));
         }},
        {"line ends", "a\r\nb\rc\n\nd",
         [](const json::Value& s) {
             // A carriage return is removed only before a line feed; a lone one stays within its
             // line. The empty line is kept, and so is the last line although it has no line end.
             EXPECT_EQ(strings(s["tail"]), (std::vector<std::string>{"a", "b\rc", "", "d"}));
         }},
        {"241 media lines", joined(many(241, media_line)),
         [](const json::Value& s) {
             auto kept = many(241, media_line);
             kept.erase(kept.begin());
             EXPECT_EQ(strings(s["mediaLines"]), kept);
             EXPECT_EQ(s["mediaLineCount"], 240u);
             // The total goes on counting past the cap. Without it a reader could not tell that
             // 241 lines were found and 240 kept.
             EXPECT_EQ(s["mediaLineTotalCount"], 241u);
             EXPECT_EQ(s["mediaLinesTruncated"], true);
             EXPECT_EQ(s["unsniffedTcp443LineTotalCount"], 0u);
         }},
        {"240 media lines", joined(many(240, media_line)),
         [](const json::Value& s) {
             EXPECT_EQ(s["mediaLineTotalCount"], 240u);
             // The flag says that a line was dropped, not that the cap was reached, so exactly 240
             // lines leave it false.
             EXPECT_EQ(s["mediaLinesTruncated"], false);
         }},
        {"121 pressure lines", joined(many(121, pressure_line)),
         [](const json::Value& s) {
             auto kept = many(121, pressure_line);
             kept.erase(kept.begin());
             EXPECT_EQ(strings(s["socketPressureLines"]), kept);
             EXPECT_EQ(s["socketPressureLineCount"], 120u);
             // The classes are counted over the kept lines, so 121 lines in the file give 120
             // here.
             EXPECT_EQ(s["socketPressureClassCounts"], (json::Value{{"tcp", 120}}));
         }},
        {"five error lines of one class", joined(many(5, reset_line)),
         [](const json::Value& s) {
             EXPECT_EQ(s["socketErrorClassCounts"], (json::Value{{"websocket-reset", 5}}));
             // Samples go the other way from the line sets: the first three of a class are kept,
             // not the newest, while the class count still covers the five lines.
             EXPECT_EQ(strings(s["socketErrorClassSamples"]["websocket-reset"]),
                       (std::vector<std::string>{reset_line(1), reset_line(2), reset_line(3)}));
             EXPECT_EQ(s["socketErrorLineCount"], 5u);
         }},
        {"share link and bare uuid",
         kPrefix + "INFO outbound/vless[proxy]: node vless://0b3e4a1c-1111-4222-8333-123456789abc@198.51.100.4:443?type=ws "
                   "id 123e4567-e89b-12d3-a456-426614174000\n",
         [](const json::Value& s) {
             // The link is replaced as a whole, with its id, address and query, so no second
             // marker appears within it. An id standing by itself is replaced separately, and the
             // text around both stays.
             EXPECT_EQ(strings(s["tail"]),
                       (std::vector<std::string>{kPrefix +
                                                 "INFO outbound/vless[proxy]: node [REDACTED-PROXY-URL] id [REDACTED-UUID]"}));
         }},
        {"independent sets",
         joined({kPrefix + "ERROR [9 1.5s] connection: open connection to rr3---sn-abc.googlevideo.com:443 using "
                           "outbound/vless[proxy]: websocket: bad handshake",
                 pressure_line(1)}),
         [](const json::Value& s) {
             EXPECT_EQ(s["mediaLineTotalCount"], 1u);
             EXPECT_EQ(s["mediaCarrierLineTotalCount"], 1u);
             // One line may belong to several sets: the failed handshake names a media host and is
             // a carrier line too, and neither set takes it from the other.
             EXPECT_EQ(s["mediaCarrierLines"], s["mediaLines"]);
             EXPECT_EQ(s["socketPressureLines"], json::Value::array({pressure_line(1)}));
             // The pressure line is also a socket error and has its own class name there,
             // different from the "tcp" it gets in the pressure counts.
             EXPECT_EQ(s["socketErrorClassCounts"]["tcp-resource-pressure"], 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value scan = scan_kernel_log_file(write(c.bytes));
        EXPECT_EQ(scan["exists"], true);
        // The empty file has to give the same number of keys as a full one, so a reader need not
        // ask whether a key is present.
        EXPECT_EQ(scan.size(), 45u);  // every key of the Scanned shape
        // The limits are part of the result: a window of 8 MiB and a tail of 256 KiB.
        EXPECT_EQ(scan["scanBytesMax"], 8388608u);
        EXPECT_EQ(scan["tailBytesMax"], 262144u);
        c.check(scan);
    }
}

TEST_F(LogFileScan, MissingForEmptyOrAbsentPath) {
    // An empty path is answered as a missing file, with the path kept as empty text, and not as an
    // error.
    EXPECT_EQ(scan_kernel_log_file(Path()), (json::Value{{"path", ""}, {"exists", false}}));
    const Path absent = machine_.roaming_app_data() / "absent.log";
    EXPECT_EQ(scan_kernel_log_file(absent), (json::Value{{"path", absent.string()}, {"exists", false}}));
}

// A link, a folder or a named pipe at the path is refused at once: a pipe
// would block the read while the capture holds its lock.
// Outside the user's folders too, where the platform's other reads follow
// links: the scan's own open refuses them.
TEST_F(LogFileScan, FailedAtOnceForLinkFolderOrPipe) {
    const pyrrox::testing::TempDir elsewhere;
    // The target is a readable log with a media line, so the link would give a full scan if it
    // were followed.
    const Path target = write(media_line(1) + "\n", "real.log");
    const Path link = elsewhere.path() / "link.log";
    std::filesystem::create_symlink(target, link);
    const Path folder = elsewhere.path() / "folder.log";
    std::filesystem::create_directory(folder);
    const Path pipe = elsewhere.path() / "pipe.log";
    // The pipe has no writer, so a scan that opened it in the usual way would hang here instead of
    // failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // What is no regular file says so; a link outside the user's folders is
    // refused by the system's own no-follow open, with its text alone.
    const struct {
        Path path;
        // No kind means that the result must not contain pathKind at all.
        std::optional<std::string> kind;
    } cases[] = {{link, std::nullopt}, {folder, "notRegularFile"}, {pipe, "notRegularFile"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const json::Value scan = scan_kernel_log_file(c.path);
        // A failed scan has three keys: path, exists and error. A known kind adds pathKind as the
        // fourth.
        EXPECT_EQ(scan.size(), c.kind ? 4u : 3u) << scan.dump();
        EXPECT_EQ(scan["exists"], true);
        EXPECT_FALSE(scan.value("error", std::string()).empty());
        if (c.kind) {
            EXPECT_EQ(scan["pathKind"], *c.kind);
        }
    }
    // Below the user's folders a link is the platform's refusal, and says so.
    const Path user_link = write("", "placeholder.log").parent_path() / "user-link.log";
    std::filesystem::create_symlink(target, user_link);
    EXPECT_EQ(scan_kernel_log_file(user_link)["pathKind"], "link");
}

TEST_F(LogFileScan, FailedShapeThroughFaultsWithTheFileClosed) {
    const Path path = write(joined(many(3, media_line)));
    // The two calls fail at different points. When the open fails there is nothing to close, but
    // when the read fails the file is already open, and the scan has to close it on its way out.
    for (const char* call : {"CreateFileW", "ReadFile"}) {
        SCOPED_TRACE(call);
        platform::sim::FaultSpec spec;
        spec.call = call;
        spec.status = 5;
        auto id = platform::sim::add_fault(spec.nth(1));
        ASSERT_TRUE(id) << id.error();
        // Counted right before the scan and again right after it, so a difference can come only
        // from a descriptor the scan left open.
        const std::size_t before = open_descriptors();
        const json::Value scan = scan_kernel_log_file(path);
        EXPECT_EQ(open_descriptors(), before);
        // The fault has to be gone before the next round, or the failing open would hide the
        // failing read.
        ASSERT_TRUE(platform::sim::clear_faults());
        // A failed read gives the short error shape and not a scan with part of its results.
        EXPECT_EQ(scan.size(), 3u) << scan.dump();
        EXPECT_EQ(scan["path"], path.string());
        EXPECT_EQ(scan["exists"], true);
        EXPECT_TRUE(scan["error"].is_string());
    }
}

TEST_F(LogFileScan, GrowthBeforeAndAfterTheReadIsReportedBySizes) {
    const std::string first = joined(many(2, media_line));
    const std::string more = reset_line(1) + "\n";
    const auto append = [&](const Path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << more; };

    {
        SCOPED_TRACE("appended before the read");
        const Path path = write(first, "before.log");
        KernelLogFileCalls calls;
        calls.read = [&](platform::File& file, std::uint64_t limit) {
            // By now the scan has noted the size, so fileSizeBefore is the old one, while the read
            // that follows already sees the longer file.
            append(path);
            return platform::read_up_to(file, limit);
        };
        const json::Value scan = scan_kernel_log_file(path, calls);
        EXPECT_EQ(scan["fileSizeBefore"], first.size());
        EXPECT_EQ(scan["scannedBytes"], first.size() + more.size());
        EXPECT_EQ(scan["fileSizeAfter"], first.size() + more.size());
        EXPECT_EQ(scan["fileChangedDuringScan"], true);
        // The file changed, yet the bytes read reach to its final end, so nothing is missing.
        // Change and truncation are separate facts.
        EXPECT_EQ(scan["scanTruncated"], false);
        EXPECT_EQ(scan["socketErrorLines"], json::Value::array({reset_line(1)}));
    }
    {
        SCOPED_TRACE("appended after the read");
        const Path path = write(first, "after.log");
        KernelLogFileCalls calls;
        calls.identity = [&](const platform::File& file) {
            // The read is over at this point and the size after it is still to be taken, so the
            // new line shows in the size but not in the lines. The expected size allows for one
            // append, so the scan may call this step just once.
            append(path);
            return platform::handle_identity(file);
        };
        const json::Value scan = scan_kernel_log_file(path, calls);
        EXPECT_EQ(scan["scannedBytes"], first.size());
        EXPECT_EQ(scan["fileSizeAfter"], first.size() + more.size());
        EXPECT_EQ(scan["fileChangedDuringScan"], true);
        // The flag is set although the window cut nothing off: the file now ends after the last
        // byte read, so the result does not cover all of it.
        EXPECT_EQ(scan["scanTruncated"], true);
        EXPECT_EQ(scan["socketErrorLines"], json::Value::array());
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
