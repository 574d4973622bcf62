/*
 * Exercises reading and writing a security descriptor through an open handle, and checks that
 * lookups by path and the pyrrox_sim program report the same result. Tests set up a TempMachine,
 * make entries under its roaming app data folder, open them with open_entry_for_security and pass
 * that handle to the get and set calls. DACLs are compared as SDDL text, so the order of entries
 * and the protected flag count as much as the rights do. Planted faults then steer the same calls
 * into refusal, silent loss and an absent descriptor.
 */
#include "platform/file_security.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/security.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

using testing::TempMachine;


// A protected DACL of SYSTEM and the user, both inherited, full file access.
Acl protected_user_dacl(const std::string& user_sid) {
    auto parsed = parse_security_descriptor("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user_sid + ")");
    EXPECT_TRUE(parsed && parsed->dacl);
    // EXPECT does not stop the caller, so after a failed parse the test runs on with an empty Acl.
    // Set as a protected DACL, that would read back as a bare "D:P".
    return parsed && parsed->dacl ? *parsed->dacl : Acl{};
}

// Folds the outcomes of a read into one comparable string: "error 1307" for a failure with that
// code, "null" for a read that succeeds without a descriptor, otherwise the SDDL. The result and
// the value inside it can be empty separately, hence two checks.
std::string dacl_sddl_through_handle(const File& file) {
    auto read = get_file_security_info(file, kDaclSecurityInformation);
    if (!read) return "error " + std::to_string(read.failure().os_code);
    if (!*read) return "null";
    return security_descriptor_to_sddl(**read);
}

TEST(SimFileSecurityHandle, CreateDirectoryMakesOneFolderOnlyWhenTheNameIsFree) {
    TempMachine machine;
    const Path parent = machine.roaming_app_data() / "one";
    const Path folder = parent / "two";
    auto orphan = create_new_directory(folder);
    ASSERT_FALSE(orphan);
    // The parent "one" is not there yet, and the call does not create it on the way; the same path
    // succeeds once the parent is made.
    EXPECT_EQ(orphan.failure().os_code, 3);
    ASSERT_TRUE(create_new_directory(parent));
    ASSERT_TRUE(create_new_directory(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    auto again = create_new_directory(folder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.failure().os_code, 183);
    EXPECT_TRUE(is_already_exists(again.failure()));
}

// Follows one DACL from the handle that sets it to three readers: the same handle, a lookup by
// path, and another process. The last part replaces the folder at the same path, where the
// recorded DACL must no longer apply.
TEST(SimFileSecurityHandle, AFolderTakesADaclThroughItsHandleAndEveryReaderSeesIt) {
    TempMachine machine;
    auto sid = current_user_sid_string();
    ASSERT_TRUE(sid);
    Path folder = machine.roaming_app_data() / "pyrrox-desktop" / "maintenance";
    std::filesystem::create_directories(folder);

    auto file = open_entry_for_security(windows_path_text(folder));
    ASSERT_TRUE(file) << file.error();
    auto attributes = file_attributes_by_handle(*file);
    ASSERT_TRUE(attributes);
    // 0x10 is the directory attribute alone; a link to a folder carries 0x400 as well.
    EXPECT_EQ(*attributes, 0x10u);
    // Before: what an ordinary folder inherits.
    EXPECT_EQ(dacl_sddl_through_handle(*file).rfind("D:(A;OICIID;", 0), 0u) << dacl_sddl_through_handle(*file);

    Acl dacl = protected_user_dacl(*sid);
    ASSERT_TRUE(set_file_security_info(*file, kDaclSecurityInformation | kProtectedDaclSecurityInformation, nullptr, &dacl));
    // FA and SY come back spelled out as 0x1f01ff and S-1-5-18, so the expected text uses the long
    // forms of the same rights and account.
    const std::string expected = "D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;" + *sid + ")";
    EXPECT_EQ(dacl_sddl_through_handle(*file), expected);
    // Asking for the owner too puts "O:" and the user's SID in front of the DACL text.
    auto named = get_named_security_info(folder, kDaclSecurityInformation | kOwnerSecurityInformation);
    ASSERT_TRUE(named);
    EXPECT_EQ(security_descriptor_to_sddl(**named), "O:" + *sid + expected);

    // The child gets the machine's environment but no handle, so it sees the DACL only if that was
    // stored outside this process.
    auto shown = testing::run_process(testing::pyrrox_sim_executable(),
                                      {"file-security", "show", windows_path_text(folder)}, machine.environment());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    auto json = nlohmann::json::parse(shown.out);
    EXPECT_EQ(json["securityDescriptor"], "O:" + *sid + expected);
    EXPECT_EQ(json["path"], windows_path_text(folder));

    // Removed and made again outside these calls: Linux often hands the freed
    // inode number out again at once, which the record is made to show here
    // (on a busy disk the number may go elsewhere first). A new folder all the
    // same, with only what it inherits.
    ASSERT_TRUE(file->close());
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    struct stat made {};
    ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
    // The store's key is the absolute, normalized path in lower case. The test has to build the
    // same form, and the contains check below stops it if the two differ.
    std::string key = std::filesystem::absolute(folder).lexically_normal().string();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_TRUE(sim::update_store("file-security", [&](nlohmann::json& store) {
        ASSERT_TRUE(store.contains(key)) << store.dump();
        // With the new folder's number in the old record, the inode can no longer tell the two
        // folders apart, so the inherited DACL expected below has to rest on some other
        // difference.
        store[key]["inode"] = static_cast<std::uint64_t>(made.st_ino);
    }));
    auto again = get_named_security_info(folder, kDaclSecurityInformation);
    ASSERT_TRUE(again);
    EXPECT_EQ(security_descriptor_to_sddl(**again).rfind("D:(A;OICIID;", 0), 0u) << security_descriptor_to_sddl(**again);
}

TEST(SimFileSecurityHandle, ALinkIsOpenedAsItselfAndMissingNamesFail) {
    TempMachine machine;
    Path target = machine.roaming_app_data() / "target";
    Path link = machine.roaming_app_data() / "link";
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, link);

    auto file = open_entry_for_security(windows_path_text(link));
    ASSERT_TRUE(file) << file.error();
    auto attributes = file_attributes_by_handle(*file);
    ASSERT_TRUE(attributes);
    // 0x410 is the directory attribute 0x10 plus the reparse point attribute 0x400, so the handle
    // is on the link; the target alone would give 0x10.
    EXPECT_EQ(*attributes, 0x410u);
    // An empty DACL is present but has no entries, which is not the same as having none; it reads
    // back as "D:P" with nothing after it.
    Acl empty;
    ASSERT_TRUE(set_file_security_info(*file, kDaclSecurityInformation | kProtectedDaclSecurityInformation, nullptr, &empty));
    EXPECT_EQ(dacl_sddl_through_handle(*file), "D:P");
    // The folder behind the link keeps what it had.
    auto behind = get_named_security_info(target, kDaclSecurityInformation);
    ASSERT_TRUE(behind);
    EXPECT_EQ(security_descriptor_to_sddl(**behind).rfind("D:(A;OICIID;", 0), 0u);

    auto missing = open_entry_for_security(windows_path_text(machine.roaming_app_data() / "absent"));
    ASSERT_FALSE(missing);
    // The code tells how much of the path exists: a missing last name is file not found, a missing
    // parent folder is path not found.
    EXPECT_EQ(missing.failure().os_code, static_cast<int>(kErrorFileNotFound));
    auto no_parent = open_entry_for_security(windows_path_text(machine.roaming_app_data() / "absent" / "x"));
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.failure().os_code, static_cast<int>(kErrorPathNotFound));
}

TEST(SimFileSecurityHandle, FaultsByThePathsKey) {
    TempMachine machine;
    auto sid = current_user_sid_string();
    ASSERT_TRUE(sid);
    Path folder = machine.roaming_app_data() / "Guarded";
    std::filesystem::create_directories(folder);
    auto file = open_entry_for_security(windows_path_text(folder));
    ASSERT_TRUE(file);
    // Taken before a fault is planted, as the value the folder must keep through the refused write
    // and the ineffective one.
    const std::string before = dacl_sddl_through_handle(*file);
    Acl dacl = protected_user_dacl(*sid);
    const std::string key = folder.string();  // matched without regard to case

    ASSERT_TRUE(sim::add_fault(testing::fault("SetSecurityInfo", sim::FaultKind::Fail, 5, key)));
    auto refused = set_file_security_info(*file, kDaclSecurityInformation | kProtectedDaclSecurityInformation, nullptr, &dacl);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().os_code, 5);
    EXPECT_EQ(dacl_sddl_through_handle(*file), before);
    // Cleared between steps so that each check meets one fault at a time.
    ASSERT_TRUE(sim::clear_faults());

    ASSERT_TRUE(sim::add_fault(testing::fault("SetSecurityInfo", sim::FaultKind::NoEffect, 0, key)));
    // NoEffect reports success without storing the DACL, so only the read that follows shows that
    // nothing changed.
    EXPECT_TRUE(set_file_security_info(*file, kDaclSecurityInformation | kProtectedDaclSecurityInformation, nullptr, &dacl));
    EXPECT_EQ(dacl_sddl_through_handle(*file), before);
    ASSERT_TRUE(sim::clear_faults());

    ASSERT_TRUE(sim::add_fault(testing::fault("GetSecurityInfo", sim::FaultKind::Fail, 1307, key)));
    EXPECT_EQ(dacl_sddl_through_handle(*file), "error 1307");
    ASSERT_TRUE(sim::clear_faults());
    ASSERT_TRUE(sim::add_fault(testing::fault("GetSecurityInfo", sim::FaultKind::NoTable, 0, key)));
    // The read succeeds here but brings no descriptor, the case the helper turns into "null".
    EXPECT_EQ(dacl_sddl_through_handle(*file), "null");
    ASSERT_TRUE(sim::clear_faults());
    // A mutex's entry does not reach a folder.
    ASSERT_TRUE(sim::add_fault(testing::fault("GetSecurityInfo", sim::FaultKind::Fail, 5, "mutex")));
    EXPECT_EQ(dacl_sddl_through_handle(*file), before);
}

}  // namespace
}  // namespace pyrrox::platform
