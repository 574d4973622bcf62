// The identity of the kernel instance a live capture observes: its instance
// key against precomputed hashes, the image path form, the identity equality
// and the re-check, which holds only while nothing it names has changed,
// also between its two passes.
#include "services/diagnostics/kernel_capture/core_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/state/runtime_state_store/state_fixture.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace core_identity_test {

namespace fs = std::filesystem;
namespace ts = runtime_state_store::testing_support;
using kernel_live_capture::LiveRuntimeContext;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;

// The key joins pid, creation time and a 64-digit hex hash with colons. Both hashes are literals
// worked out beforehand, so a change in field order, escaping or number format of the hashed text
// fails here even if the code stays consistent with itself. The first context leaves the actual
// proxy type and the connection start unset, the second sets both.
TEST(CoreInstanceKey, PidCreationTimeAndTheDigestOfTheContextArray) {
    LiveRuntimeContext first;
    first.intent_revision = 7;
    // The quotes and the non-ASCII letter make the hash depend on how strings are escaped and
    // encoded.
    first.active_node_id = "n\u00f6de \"a\"";
    first.proxy_type = ProxyType::Tun;
    first.proxy_mode = ProxyMode::Rule;
    first.started_at = "2025-03-04T05:06:08+00:00";
    std::string ab, cd;
    // Thirty-two pairs give 64 characters, the length of a SHA-256 digest in hex.
    for (int i = 0; i < 32; ++i) {
        ab += "ab";
        cd += "cd";
    }
    EXPECT_EQ(core_instance_key(4242, 133000000000000000ULL, first, ab),
              "4242:133000000000000000:4a08e3c5da237fc1511061bb456b6a703e46cf86f54d782278c007906dd7e8b2");

    LiveRuntimeContext second;
    // This is the largest 64-bit unsigned value; passing it through a signed integer or a double
    // on the way to the hash would change the digits.
    second.intent_revision = 18446744073709551615ULL;
    second.active_node_id = "node-a";
    second.proxy_type = ProxyType::Proxy;
    second.proxy_mode = ProxyMode::Global;
    second.actual_proxy_type = ProxyType::Tun;
    second.started_at = "2025-03-04T05:06:08+00:00";
    second.connection_started_at = "2025-03-04T05:06:10+00:00";
    EXPECT_EQ(core_instance_key(1, 0, second, cd),
              "1:0:6d29192acc1cb1900bca3af86fa3cf6288ff2fda578efc00b040cdde83979073");
}

// Builds one identity from files really on disk, then lets each test alter a copy of it, the
// files, or the answers of the probe doubles. The members after the identity steer those doubles,
// which read them at call time, so a test can change them after the probes are made.
class CoreIdentity : public ts::StateMachine {
protected:
    void SetUp() override {
        // The kernel file must exist before its path is normalised, since a path to a missing file
        // fails. State and configuration must also be written before they are read into the
        // identity below.
        fs::create_directories(drive_c() / "Pyrrox" / "Bin");
        std::ofstream(drive_c() / "Pyrrox" / "Bin" / "Sing-Box.exe") << "kernel";
        lay_down_state();
        write_config("");
        auto image = normalize_kernel_image_path(kKernel);
        ASSERT_TRUE(image) << image.error();
        auto context = kernel_live_capture::read_runtime_context(dir());
        ASSERT_TRUE(context && *context);
        auto summary = kernel_live_capture::read_kernel_control_endpoint(dir());
        ASSERT_TRUE(summary) << summary.error();
        identity = make_core_identity(kPid, kCreated, *image, dir(), **context, *summary);
    }

    fs::path drive_c() const { return machine_.root() / "drive_c"; }
    void lay_down_state(std::uint64_t revision = 7) const {
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, ts::sample_intent(revision)));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, ts::sample_snapshot(revision)));
    }
    // The extra text goes after the closing brace. A single space therefore leaves the JSON
    // meaning the same and changes just the bytes of the file, which is enough to make the
    // identity stale.
    void write_config(const std::string& extra) const {
        ts::write_text(dir() / "sing-box-config.json",
                       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:22110"}},"outbounds":[)"
                       R"({"server":"node.example"}]})" + extra);
    }

    // The kernel runs with its identity and owns the port, unless a case says otherwise.
    CoreIdentityProbes probes() {
        return {
            .read_process =
                [this](std::uint32_t pid) -> Result<std::optional<kernel_process::ProcessIdentity>> {
                calls.push_back("process");
                // A missing process is a successful answer holding no value, not an error.
                if (pid != kPid || gone) return std::optional<kernel_process::ProcessIdentity>{};
                return std::optional<kernel_process::ProcessIdentity>{{running_image, kCreated}};
            },
            .confirm_api_owner =
                [this](std::uint32_t pid, std::uint16_t port) {
                    calls.push_back("owner");
                    // The hook runs inside the owner check, which falls between the two process
                    // reads. What it changes is thus unseen by the first pass and can be caught by
                    // the second alone.
                    if (between_passes) between_passes();
                    return owner && pid == kPid && port == 22110;
                },
        };
    }

    static constexpr std::uint32_t kPid = 4242;
    static constexpr std::uint64_t kCreated = 133500000000000000ULL;
    static constexpr const char* kKernel = "C:\\Pyrrox\\Bin\\Sing-Box.exe";
    CurrentCoreIdentity identity;
    // Differs from the kernel path in case, slashes and a doubled separator, so the first check of
    // a current identity also proves that the running image is compared in normalised form.
    std::string running_image = "c:/PYRROX//bin/sing-box.EXE";
    bool gone = false;
    bool owner = true;
    std::function<void()> between_passes;
    std::vector<std::string> calls;
};

// The normalised form, or the failure's text.
std::string image_form(std::string_view path) {
    auto form = normalize_kernel_image_path(path);
    return form ? *form : "failed: " + form.error();
}

TEST_F(CoreIdentity, TheImagePathHasOneFormWhateverWayItIsWritten) {
    EXPECT_EQ(identity.expected_image, "c:\\pyrrox\\bin\\sing-box.exe");
    for (const char* written : {"c:/PYRROX/bin/SING-BOX.EXE", "\\\\?\\C:\\Pyrrox\\Bin\\Sing-Box.exe"}) {
        EXPECT_EQ(image_form(written), identity.expected_image) << written;
    }
    // The file has to exist for its path to normalise. Its capital letter lies outside ASCII, so
    // lower-casing limited to A to Z would leave it unchanged and fail the next check.
    std::ofstream(drive_c() / "Pyrrox" / "Bin" / "\u00c4.exe") << "kernel";
    EXPECT_EQ(image_form("C:\\Pyrrox\\Bin\\\u00c4.exe"), "c:\\pyrrox\\bin\\\u00e4.exe")
        << "lower-cased fully";
    auto missing = normalize_kernel_image_path("C:\\Pyrrox\\Bin\\missing.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.code(), kImageLimited);

    const std::string expected = identity.expected_image;
    EXPECT_TRUE(process_matches_core_image(expected, kCreated, {"C:\\Pyrrox\\\\Bin\\Sing-Box.exe", kCreated}));
    EXPECT_TRUE(process_matches_core_image(expected + "\\", kCreated, {kKernel, kCreated})) << "a trailing separator";
    // The same image with a creation time one unit later is another process, as when the system
    // reuses a pid.
    EXPECT_FALSE(process_matches_core_image(expected, kCreated, {kKernel, kCreated + 1}));
    EXPECT_FALSE(process_matches_core_image(expected, kCreated, {"C:\\Pyrrox\\Bin\\\u00c4.exe", kCreated}));
    // An image path that cannot be normalised counts as no match rather than as an error.
    EXPECT_FALSE(process_matches_core_image(expected, kCreated, {"C:\\Pyrrox\\Bin\\missing.exe", kCreated}));
}

TEST_F(CoreIdentity, EqualOnlyWhenEveryComparedFieldIs) {
    CurrentCoreIdentity same = identity;
    same.expected_image = "c:\\\\pyrrox\\bin\\sing-box.exe\\";
    same.data_folder = dir().string() + "//";
    same.authorization = "Bearer " + std::string(64, 'f');
    EXPECT_TRUE(same_core_identity(identity, same)) << "paths by component; the credential is not compared";

    // Each entry alters one field of a fresh copy, so a field left out of the comparison shows up
    // under its own name. Appending or flipping a bit guarantees a difference whatever the value
    // was; for instance, XOR with 1 turns an even digest byte into the next odd one and an odd one
    // into the even one before it.
    const std::vector<std::pair<const char*, std::function<void(CurrentCoreIdentity&)>>> changes = {
        {"pid", [](auto& i) { ++i.process_id; }},
        {"creation time", [](auto& i) { ++i.creation_time; }},
        {"port", [](auto& i) { i.control_api_port = 9090; }},
        {"instance key", [](auto& i) { i.instance_key += "x"; }},
        {"image", [](auto& i) { i.expected_image += "x"; }},
        {"data folder", [](auto& i) { i.data_folder /= "x"; }},
        {"context", [](auto& i) { i.runtime_context.active_node_id = "node-b"; }},
        {"config digest", [](auto& i) { i.config_sha256[0] ^= 1; }},
        {"node endpoints", [](auto& i) { i.node_endpoints.push_back("other.example"); }},
    };
    for (const auto& [what, change] : changes) {
        CurrentCoreIdentity other = identity;
        change(other);
        EXPECT_FALSE(same_core_identity(identity, other)) << what;
    }
}

TEST_F(CoreIdentity, CurrentOnlyWhileEverythingItNamesHoldsInBothPasses) {
    EXPECT_TRUE(is_core_identity_current(identity, probes()));
    // Pins the order on which the cases between the passes rest: one owner check, with a process
    // read on either side.
    EXPECT_EQ(calls, (std::vector<std::string>{"process", "owner", "process"}));

    struct CurrentCase {
        const char* what;
        std::function<void()> change;
    };
    // The first six cases change something before the check starts. The last three merely install
    // the hook, so the change itself happens while the check is running.
    const std::vector<CurrentCase> cases = {
        {"the kernel is gone", [this] { gone = true; }},
        {"another image", [this] { running_image = "C:\\Pyrrox\\Bin\\missing.exe"; }},
        {"another owner of the port", [this] { owner = false; }},
        {"a new configuration", [this] { write_config(" "); }},
        {"a new revision", [this] { lay_down_state(8); }},
        {"the intent gone", [this] { fs::remove(paths().intent); }},
        {"the kernel replaced between the passes", [this] { between_passes = [this] { gone = true; }; }},
        {"the configuration replaced between the passes",
         [this] { between_passes = [this] { write_config(" "); }; }},
        {"the connection changed between the passes",
         [this] { between_passes = [this] { lay_down_state(8); }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything an earlier case may have touched is put back, and the identity must be
        // current again before the next change. Without this a leftover, such as revision 8 on
        // disk, would make later cases pass for the wrong reason. The hook has to be cleared
        // before that check, or it would fire there.
        gone = false;
        owner = true;
        running_image = kKernel;
        between_passes = nullptr;
        lay_down_state();
        write_config("");
        ASSERT_TRUE(is_core_identity_current(identity, probes()));
        c.change();
        EXPECT_FALSE(is_core_identity_current(identity, probes()));
    }
}

}  // namespace core_identity_test
}  // namespace pyrrox::diagnostic_kernel_capture
