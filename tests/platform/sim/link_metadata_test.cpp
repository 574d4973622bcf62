/*
 * Checks that link_metadata reports on the entry at a path itself, where file_metadata goes on to
 * a link's target. The kind_at helper reduces a result to one of four kinds, so that a table of
 * paths can be checked in one loop. A second test plants faults by path to tell a refused lookup
 * from a missing entry.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/sim/faults.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

enum class LinkKind { File, Folder, Link, NotFound };

LinkKind kind_at(const Result<FileMetadata>& m) {
    if (!m) {
        // Another error also comes back as NotFound, but this check has marked the test as failed
        // by then.
        EXPECT_EQ(m.failure().code.common(), Errc::not_found) << m.error();
        return LinkKind::NotFound;
    }
    // Asked before is_directory, so that a link to a folder comes out as Link whatever the
    // directory flag says.
    if (m->is_symlink) return LinkKind::Link;
    return m->is_directory ? LinkKind::Folder : LinkKind::File;
}

TEST(LinkMetadata, DescribesWhatIsAtThePathWithoutFollowingLinks) {
    testing::TempMachine machine;
    const Path base = machine.roaming_app_data();
    std::ofstream(base / "file") << "x";
    std::filesystem::create_directory(base / "folder");
    std::filesystem::create_symlink(base / "file", base / "link");
    std::filesystem::create_symlink(base / "missing", base / "dangling");
    std::filesystem::create_directory_symlink(base / "folder", base / "folder-link");

    struct Case {
        const char* name;
        LinkKind expected;
    };
    const Case cases[] = {
        {"file", LinkKind::File},       {"folder", LinkKind::Folder},         {"link", LinkKind::Link},
        {"dangling", LinkKind::Link},   {"folder-link", LinkKind::Link},       {"missing", LinkKind::NotFound},
        {"file/below", LinkKind::NotFound},  // a parent that is not a folder
    };
    for (const Case& c : cases) EXPECT_EQ(kind_at(link_metadata(base / c.name)), c.expected) << c.name;
    // The following call sees through the link; this one does not.
    EXPECT_FALSE(file_metadata(base / "dangling"));
}

TEST(LinkMetadata, FaultTableKeyedByPath) {
    testing::TempMachine machine;
    const Path base = machine.roaming_app_data();
    std::ofstream(base / "file") << "x";
    sim::FaultSpec spec;
    spec.call = "GetFileAttributesExW";
    spec.status = 5;
    spec.key = (base / "file").string();
    ASSERT_TRUE(sim::add_fault(spec));
    spec.status = 3;  // Windows' "path not found" is a missing path
    spec.key = (base / "other").string();
    ASSERT_TRUE(sim::add_fault(spec));

    auto denied = link_metadata(base / "file");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.failure().os_code, 5);
    // A refusal must stay apart from not_found, or an entry that exists but may not be read would
    // pass for an absent one.
    EXPECT_NE(denied.failure().code.common(), Errc::not_found);
    EXPECT_EQ(kind_at(link_metadata(base / "other")), LinkKind::NotFound);
    EXPECT_TRUE(file_metadata(base / "file"));  // only the named call is affected
}

}  // namespace
}  // namespace pyrrox::platform
