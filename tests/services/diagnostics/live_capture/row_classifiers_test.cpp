// The process path check, the inbound kinds and the outbound tags both
// sources of the live capture share.
#include "services/diagnostics/live_capture/row_classifiers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/kernel/live_capture/capture_digest.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

const std::string kKey(32, '\x07');

std::string digest(std::string_view label, std::string_view value) {
    return kernel_live_capture::keyed_capture_digest(kKey, label, value);
}

TEST(ProcessPath, AcceptedPathsFillTheRowAsDigests) {
    struct Case {
        std::string path, exe, full_lower, folder_lower;
    };
    const std::vector<Case> cases{
        {"C:\\Tools\\App.EXE", "App.EXE", "c:\\tools\\app.exe", "c:\\tools"},
        {"C:/Tools/app.exe", "app.exe", "c:\\tools\\app.exe", "c:\\tools"},
        {" C:\\Tools\\app.exe (1234)\u3000", "app.exe", "c:\\tools\\app.exe", "c:\\tools"},
        {"\\\\server\\share\\app.exe", "app.exe", "\\\\server\\share\\app.exe", "\\\\server\\share"},
        {"D:\\Ärger\\Über Tool (x64)_1.2-b.exe", "Über Tool (x64)_1.2-b.exe", "d:\\ärger\\über tool (x64)_1.2-b.exe",
         "d:\\ärger"},
        {"c:\\程序\\应用.exe", "应用.exe", "c:\\程序\\应用.exe", "c:\\程序"},
    };
    for (const auto& c : cases) {
        LiveRoutingObservation row;
        EXPECT_TRUE(record_observed_process_path(kKey, row, c.path)) << c.path;
        EXPECT_EQ(row.exe_name, c.exe) << c.path;
        EXPECT_EQ(row.process_path_hash, digest("process-path", c.full_lower)) << c.path;
        EXPECT_EQ(row.parent_directory_hash, digest("process-directory", c.folder_lower)) << c.path;
        EXPECT_TRUE(row.process_known) << c.path;
        EXPECT_FALSE(row.correlation_limited) << c.path;
    }
}

TEST(ProcessPath, RefusedPathsLeaveTheRowUntouched) {
    const std::vector<std::string> refused{
        "C:\\Tools\\app.exe ()",
        "C:\\Tools\\app.exe:stream",
        "C:\\Tools:x\\app.exe",
        "app.exe",
        "D:app.exe",
        "C:\\Tools#\\app.exe",
        "C:\\Tools\\app?.exe",
        "C:\\Tools\\a@b.exe",
        "C:\\Tools\\" + std::string(157, 'a') + ".exe",
        "C:\\Tools\\a+b.exe",
        "C:\\Tools\\a&b.exe",
        "C:\\Tools\\app.dll",
        "C:\\Tools\\app.exe\x01",
        "C:\\Tools\\app.exe\t",
        "C:\\Tools\\app\xc2\x85.exe",
        "C:\\Tools\\app\x7f.exe",
        "C:\\" + std::string(32'768, 'a') + ".exe",
        "",
    };
    for (const auto& path : refused) {
        LiveRoutingObservation row;
        row.exe_name = "before.exe";
        EXPECT_FALSE(record_observed_process_path(kKey, row, path)) << path.substr(0, 80);
        EXPECT_EQ(row.exe_name, "before.exe");
        EXPECT_FALSE(row.process_known);
        EXPECT_FALSE(row.process_path_hash);
    }
    LiveRoutingObservation row;
    EXPECT_TRUE(record_observed_process_path(kKey, row, "C:\\Tools\\" + std::string(156, 'a') + ".exe"))
        << "a 160-byte file name is still accepted";
}

TEST(ProcessPath, AnotherPathMarksTheRowForGood) {
    LiveRoutingObservation row;
    ASSERT_TRUE(record_observed_process_path(kKey, row, "C:\\Tools\\app.exe"));
    ASSERT_TRUE(record_observed_process_path(kKey, row, "c:/TOOLS/APP.exe"));
    EXPECT_EQ(row.exe_name, "APP.exe") << "the same path in another case keeps the fields";
    EXPECT_TRUE(row.process_known);

    EXPECT_TRUE(record_observed_process_path(kKey, row, "C:\\Tools\\other.exe"));
    EXPECT_EQ(row.exe_name, std::nullopt);
    EXPECT_EQ(row.process_path_hash, std::nullopt);
    EXPECT_EQ(row.parent_directory_hash, std::nullopt);
    EXPECT_FALSE(row.process_known);
    EXPECT_TRUE(row.correlation_limited);

    EXPECT_TRUE(record_observed_process_path(kKey, row, "C:\\Tools\\app.exe"));
    EXPECT_FALSE(row.process_known) << "no later path fills the fields again";
    EXPECT_EQ(row.exe_name, std::nullopt);
}

TEST(InboundKind, TheWordBeforeTheFirstSeparator) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tun/tun-in", "tun"},     {"mixed[mixed-in]", "mixed"}, {"socks:1080", "socks"}, {"http", "http"},
        {"direct/x", "direct"},    {"tproxy", "tproxy"},         {"redirect:1", "redirect"},
        {"TUN", "unknown"},        {"", "unknown"},              {"/tun", "unknown"},     {"tun-in", "unknown"},
        {" tun", "unknown"},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(classify_inbound_kind(text), kind) << text;
}

TEST(OutletTags, TheTwelveTagsExactlyAndTheirClasses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> classes{
        {"api", std::nullopt},          {"block", "blocked"},         {"direct", "direct"},
        {"blocked", "blocked"},         {"direct-out", "direct"},     {"direct-lan", "direct"},
        {"direct-dns", "direct"},       {"blocked-quic", "blocked"},  {"program-proxy", "vpn"},
        {"selected-proxy", "vpn"},      {"program-blocked", "blocked"}, {"blocked-lan-noise", "blocked"},
    };
    for (const auto& [tag, outlet] : classes) {
        EXPECT_EQ(recognize_outlet_tag(tag), tag);
        EXPECT_EQ(outlet_tag_class(tag), outlet) << tag;
    }
    for (const char* other : {"Direct", " direct", "direct ", "proxy", "direct-out-2", ""}) {
        EXPECT_EQ(recognize_outlet_tag(other), std::nullopt) << other;
        EXPECT_EQ(outlet_tag_class(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_live_capture
