// The kernel's private configuration folder and its per-launch copies on a
// simulated machine: the folder made or made private again (never through a
// link), each copy read back against the built bytes, the copies removed, and
// the configuration a running kernel was started with.
#include "services/kernel/kernel_process/private_config.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/app_paths.h"
#include "platform/file_security.h"
#include "platform/sim/faults.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;
using platform::sim::FaultKind;

// Checks how the kernel's configuration is kept in a private folder, on a temporary machine with
// simulated Windows security calls. Writing a configuration prepares the folder, clears out
// earlier copies and returns a handle to the new copy, and that handle can later verify the file
// against the bytes it was written from. Reading the running kernel's configuration relies on the
// folder holding exactly one copy, so the steps that remove copies matter to it as well. Helpers
// here write straight into the folder to play another program.
std::string read_private_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_private_bytes(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The folder's owner and DACL as SDDL, as the machine reads them back.
std::string folder_sddl(const fs::path& folder) {
    auto read = platform::get_named_security_info(
        folder, platform::kOwnerSecurityInformation | platform::kDaclSecurityInformation);
    // A failed read and a successful one without a descriptor both end the test with their own
    // message; the dereference below needs both to be there.
    if (!read || !*read) throw std::runtime_error(read ? "no descriptor" : read.error());
    return platform::security_descriptor_to_sddl(**read);
}

std::vector<std::string> private_folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The order in which a folder is iterated is not specified, so the names are sorted to compare
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The owner is the Administrators group. P blocks entries inherited from the parent folder, and
// the two allow entries, for SYSTEM and Administrators, carry OICI so that files and folders made
// inside inherit them.
const std::string kPrivateSddl = "O:S-1-5-32-544D:P(A;OICI;0x10000000;;;S-1-5-18)(A;OICI;0x10000000;;;S-1-5-32-544)";

TEST(PrivateKernelFolder, IsMadeOrMadePrivateAgainAndNeverThroughALink) {
    struct Case {
        const char* name;
        // Sets up what is already at the folder's path before the call under test.
        std::function<void(const fs::path& folder)> before;
        std::string outcome;  // empty: prepared, with the private descriptor
    };
    const Case cases[] = {
        {"made fresh", [](const fs::path&) {}, ""},
        {"made by another program first, as an ordinary folder", [](const fs::path& f) { fs::create_directories(f); },
         ""},
        {"a private folder of an earlier launch", [](const fs::path&) { ASSERT_TRUE(prepare_private_kernel_folder()); },
         ""},
        {"a link to a folder of the user's",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_directories(f.parent_path() / "elsewhere");
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         },
         "kernel configuration folder is not a plain folder: "},
        {"a file of that name",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             write_private_bytes(f, "x");
         },
         "kernel configuration folder is not a plain folder: "},
        {"a descriptor that will not change",
         [](const fs::path& f) {
             fs::create_directories(f);
             // The folder already exists with an ordinary descriptor and the simulated call leaves
             // it so. The expected error shows that the descriptor is checked after it was set.
             testing::inject_fault(testing::fault("SetNamedSecurityInfoW", FaultKind::NoEffect));
         },
         "kernel configuration folder is not private: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine, so a link or file left at the path by one case is not
        // there for the next.
        testing::TempMachine machine;
        const fs::path folder = machine.root() / "ProgramData" / "pyrrox-desktop" / "kernel";
        // Ties the path written out here to the one the code uses; otherwise a case could prepare
        // the wrong folder and prove nothing.
        ASSERT_EQ(app_paths::private_kernel_folder().value(), folder);
        c.before(folder);
        auto prepared = prepare_private_kernel_folder();
        if (c.outcome.empty()) {
            ASSERT_TRUE(prepared) << prepared.error();
            EXPECT_EQ(*prepared, folder);
            // symlink_status does not follow links, so a link to a folder would not pass as a
            // folder here.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
            EXPECT_EQ(folder_sddl(folder), kPrivateSddl);
        } else {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error(), c.outcome + folder.string());
        }
    }
}

TEST(PrivateKernelConfig, EachLaunchWritesOneCopyThatIsReadBackAgainstItsBytes) {
    testing::TempMachine machine;
    const std::string built = "{\n  \"inbounds\": []\n}\n";
    // No separate prepare call comes first: writing the copy makes the private folder itself.
    auto first = write_private_kernel_config(built);
    ASSERT_TRUE(first) << first.error();
    const fs::path folder = first->path.parent_path();
    EXPECT_EQ(folder, app_paths::private_kernel_folder().value());
    EXPECT_EQ(read_private_bytes(first->path), built);
    EXPECT_TRUE(verify_private_kernel_config(*first));

    // Another file in the folder is not a copy and stays; the earlier copy goes.
    write_private_bytes(folder / "notes.txt", "kept");
    // The bytes are the same as before, yet the new copy gets another name, and the copy of the
    // first launch is removed.
    auto second = write_private_kernel_config(built);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->path, first->path);
    EXPECT_EQ(private_folder_names(folder), (std::vector<std::string>{"notes.txt", second->path.filename().string()}));

    struct Change {
        const char* name;
        std::string bytes;  // written over the copy; empty: the copy removed
        std::string outcome;
    };
    std::string same_size = built;
    // Index 4 is the quote that opens "inbounds", after the brace, the line break and two spaces.
    // Swapping one character keeps the length, so a check of the size alone would miss it.
    same_size[4] = 'x';
    const Change changes[] = {
        {"unchanged", built, ""},
        {"rewritten at the same size", same_size, std::string(kKernelConfigChanged)},
        {"grown", built + " ", std::string(kKernelConfigChanged)},
        {"shortened", built.substr(1), std::string(kKernelConfigChanged)},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // Even the unchanged case rewrites the file, which shows that its content decides and not
        // the time it was written.
        write_private_bytes(second->path, c.bytes);
        auto verified = verify_private_kernel_config(*second);
        EXPECT_EQ(verified ? std::string() : verified.error(), c.outcome);
    }
}

TEST(PrivateKernelConfig, TheRunningKernelsConfigurationIsTheOneCopy) {
    testing::TempMachine machine;
    auto none = read_running_kernel_config();
    ASSERT_FALSE(none);
    // The constant is only the start of the message; a detail may follow it.
    EXPECT_TRUE(none.error().starts_with(kRunningKernelConfigUnknown)) << none.error();

    auto copy = write_private_kernel_config(R"({"inbounds":[{"tag":"tun-in","interface_name":"Pyrrox TUN-1"}]})");
    ASSERT_TRUE(copy) << copy.error();
    auto running = read_running_kernel_config();
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ((*running)["inbounds"][0]["interface_name"], "Pyrrox TUN-1");

    // A second copy no launch removed: which one runs is not known.
    write_private_bytes(copy->path.parent_path() / ("sing-box-config-" + std::string(32, 'a') + ".json"), "{}");
    // The added name follows the pattern of the copies, a fixed prefix, 32 characters and .json,
    // so it counts as one, unlike notes.txt in the test above. With two candidates the read fails
    // and does not pick one.
    auto two = read_running_kernel_config();
    ASSERT_FALSE(two);
    EXPECT_TRUE(two.error().starts_with(kRunningKernelConfigUnknown)) << two.error();

    ASSERT_TRUE(remove_private_kernel_configs());
    // Both copies are gone, the one added by hand too, but the folder itself stays: listing it
    // would throw otherwise.
    EXPECT_TRUE(private_folder_names(copy->path.parent_path()).empty());
    EXPECT_TRUE(remove_private_kernel_configs()) << "nothing left to remove";
}

}  // namespace
}  // namespace pyrrox::kernel_process
