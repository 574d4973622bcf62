#include "services/cache_clear/maintenance_folder/maintenance_folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/security.h"
#include "platform/security_descriptor.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

using testing::TempMachine;
namespace sim = platform::sim;


std::string scope_outcome(std::string_view root, std::string_view path) {
    auto checked = check_cache_clear_path_scope(root, path);
    return checked ? "ok" : checked.error();
}

TEST(CacheClearPathScope, EveryRuleInItsOrder) {
    TempMachine machine;
    const platform::Path base = machine.roaming_app_data() / "pyrrox-desktop";
    std::filesystem::create_directories(base / "real" / "inner");
    std::filesystem::create_directory_symlink(base / "real", base / "linked");
    const std::string root = platform::windows_path_text(base);
    ASSERT_EQ(root.substr(1, 2), ":\\") << root;
    const std::string verbatim_root = "\\\\?\\" + root;

    struct ScopeCase {
        std::string root;
        std::string path;
        std::string outcome;
    };
    const ScopeCase cases[] = {
        // Inside, also where the last folders are still to be made.
        {root, root + "\\maintenance", "ok"},
        {root, root + "\\absent\\deeper", "ok"},
        {root, root + "\\real\\inner", "ok"},
        {root, root + "/real/./inner", "ok"},
        {root + "\\", root + "\\real", "ok"},
        {verbatim_root, verbatim_root + "\\maintenance", "ok"},
        // The root itself, outside it, and ".." even when it leads back in.
        {root, root, "cache_clear_path_outside_scope"},
        {root, root + "\\.", "cache_clear_path_outside_scope"},
        {root, root + "\\real\\..\\maintenance", "cache_clear_path_outside_scope"},
        {root, root + "2\\maintenance", "cache_clear_path_outside_scope"},
        {root, platform::windows_path_text(machine.roaming_app_data()), "cache_clear_path_outside_scope"},
        {root, "C:\\Windows\\Temp", "cache_clear_path_outside_scope"},
        {root + "\\Real", root + "\\real\\inner", "cache_clear_path_outside_scope"},
        {root, verbatim_root + "\\maintenance", "cache_clear_path_outside_scope"},
        // Relative roots and paths.
        {"pyrrox-desktop", "pyrrox-desktop\\maintenance", "cache_clear_path_outside_scope"},
        {root, "C:maintenance", "cache_clear_path_outside_scope"},
        {"\\Users", "\\Users\\x", "cache_clear_path_outside_scope"},
        // Shares, devices and volume names, also inside a root of their own kind.
        {"\\\\server\\share\\data", "\\\\server\\share\\data\\maintenance", "cache_clear_network_or_device_path_rejected"},
        {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\x", "cache_clear_network_or_device_path_rejected"},
        {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0\\x", "cache_clear_network_or_device_path_rejected"},
        {"\\\\?\\Volume{0b6fa0a5-0000-0000-0000-100000000000}\\",
         "\\\\?\\Volume{0b6fa0a5-0000-0000-0000-100000000000}\\x", "cache_clear_network_or_device_path_rejected"},
        // A link on the way: below the root, at the path, and above the root.
        {root, root + "\\linked\\inner", "cache_clear_reparse_target_rejected"},
        {root, root + "\\linked", "cache_clear_reparse_target_rejected"},
        {root + "\\linked", root + "\\linked\\inner", "cache_clear_reparse_target_rejected"},
    };
    for (const ScopeCase& c : cases) {
        EXPECT_EQ(scope_outcome(c.root, c.path), c.outcome) << c.root << " | " << c.path;
    }

    // An entry on the way that exists but cannot be looked at.
    ASSERT_TRUE(sim::add_fault(testing::fault("GetFileAttributesW", sim::FaultKind::Fail, 5, root + "\\real")));
    EXPECT_EQ(scope_outcome(root, root + "\\real\\inner"), "cache_clear_path_unreadable");
    EXPECT_EQ(scope_outcome(root, root + "\\maintenance"), "ok");
}

std::string dacl_text_of(const platform::Path& folder) {
    auto read = platform::get_named_security_info(folder, platform::kDaclSecurityInformation);
    if (!read || !*read) return "unreadable";
    return platform::security_descriptor_to_sddl(**read);
}

std::string secure_outcome(const platform::Path& folder, std::string_view sid) {
    auto secured = secure_maintenance_directory(folder, sid);
    return secured ? "ok" : secured.error();
}

TEST(SecureMaintenanceDirectory, AppliesTheProtectedDaclAndProvesIt) {
    TempMachine machine;
    auto sid = platform::current_user_sid_string();
    ASSERT_TRUE(sid);
    const platform::Path folder = machine.roaming_app_data() / "pyrrox-desktop" / "maintenance";
    std::filesystem::create_directories(folder);
    const std::string expected = "D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;" + *sid + ")";

    auto secured = secure_maintenance_directory(folder, *sid);
    ASSERT_TRUE(secured) << secured.error();
    EXPECT_TRUE(secured->is_open());
    EXPECT_EQ(dacl_text_of(folder), expected);
    // A folder already protected is protected again and proved again.
    EXPECT_EQ(secure_outcome(folder, *sid), "ok");
    EXPECT_EQ(dacl_text_of(folder), expected);
}

TEST(SecureMaintenanceDirectory, RefusesWhatItCannotProve) {
    TempMachine machine;
    auto sid = platform::current_user_sid_string();
    ASSERT_TRUE(sid);
    const platform::Path base = machine.roaming_app_data() / "pyrrox-desktop";
    const platform::Path folder = base / "maintenance";
    const platform::Path elsewhere = base / "elsewhere";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, base / "linked");
    const std::string inherited = dacl_text_of(folder);
    ASSERT_EQ(inherited.rfind("D:(A;OICIID;", 0), 0u) << inherited;

    // A link in the folder's place is refused and nothing behind it changes.
    EXPECT_EQ(secure_outcome(base / "linked", *sid), "cache_clear_reparse_target_rejected");
    EXPECT_EQ(dacl_text_of(elsewhere), inherited);
    EXPECT_EQ(secure_outcome(base / "absent", *sid), "cache_clear_metadata_acl_open_failed");
    // An owner that is no plain SID never reaches the access list's text.
    EXPECT_EQ(secure_outcome(folder, *sid + ")(A;OICI;FA;;;WD"), "cache_clear_metadata_acl_invalid");
    EXPECT_EQ(secure_outcome(folder, ""), "cache_clear_metadata_acl_invalid");
    EXPECT_EQ(dacl_text_of(folder), inherited);

    const std::string key = folder.string();
    ASSERT_TRUE(sim::add_fault(testing::fault("SetSecurityInfo", sim::FaultKind::Fail, 5, key)));
    EXPECT_EQ(secure_outcome(folder, *sid), "cache_clear_metadata_acl_failed");
    ASSERT_TRUE(sim::clear_faults());

    // The change never made: the read-back still shows the inherited entries.
    ASSERT_TRUE(sim::add_fault(testing::fault("SetSecurityInfo", sim::FaultKind::NoEffect, 0, key)));
    EXPECT_EQ(secure_outcome(folder, *sid), "cache_clear_metadata_acl_readback_failed");
    ASSERT_TRUE(sim::clear_faults());
    ASSERT_TRUE(sim::add_fault(testing::fault("GetSecurityInfo", sim::FaultKind::NoTable, 0, key)));
    EXPECT_EQ(secure_outcome(folder, *sid), "cache_clear_metadata_acl_readback_failed");
    ASSERT_TRUE(sim::clear_faults());

    // Someone changes the folder's DACL right after it was set: two entries,
    // each differing in one member from what was applied.
    const std::string changed_dacls[] = {
        "D:P(A;OICI;FA;;;SY)(A;OICI;GA;;;" + *sid + ")",   // another mask
        "D:P(A;OICI;FA;;;SY)(A;CI;FA;;;" + *sid + ")",     // other flags
        "D:P(A;OICI;FA;;;SY)(D;OICI;FA;;;" + *sid + ")",   // another type
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)",             // another SID
        "D:P(A;OICI;FA;;;SY)",                             // one entry only
    };
    for (const std::string& changed : changed_dacls) {
        auto descriptor = platform::parse_security_descriptor(changed);
        ASSERT_TRUE(descriptor && descriptor->dacl) << changed;
        const platform::Acl replacement = *descriptor->dacl;
        ASSERT_TRUE(sim::add_change_hook(testing::fault("SetSecurityInfo", sim::FaultKind::ChangeAfter, 0, key),
                                         [&] {
                                             (void)platform::set_named_security_info(
                                                 folder, platform::kDaclSecurityInformation, nullptr, &replacement);
                                         }));
        EXPECT_EQ(secure_outcome(folder, *sid), "cache_clear_metadata_acl_readback_failed") << changed;
        ASSERT_TRUE(sim::clear_faults());
    }
    EXPECT_EQ(secure_outcome(folder, *sid), "ok");
}

TEST(CacheClearEnvironment, TheKnownFoldersAndTheUsersSid) {
    TempMachine machine;
    auto environment = resolve_cache_clear_environment();
    ASSERT_TRUE(environment) << environment.error();
    EXPECT_EQ(environment->roaming_app_data, *platform::known_folder_path(platform::KnownFolder::RoamingAppData));
    EXPECT_EQ(environment->local_app_data, *platform::known_folder_path(platform::KnownFolder::LocalAppData));
    EXPECT_EQ(environment->user_sid, *platform::current_user_sid_string());

    // A failing SID lookup answers with its own failure.
    machine.set("userSid", "");
    auto sid = platform::current_user_sid_string();
    ASSERT_FALSE(sid);
    auto failed = resolve_cache_clear_environment();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), sid.error());
}

}  // namespace
}  // namespace pyrrox::cache_clear
