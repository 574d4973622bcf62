// The journal load recovery trusts: both locations, every problem a message,
// the first valid journal kept, nothing changed on disk.
#include "services/network/system_route/recovery_journal.h"

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "services/network/system_route/route_journal_rules.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

namespace fs = std::filesystem;

// Two calls with the same arguments compare equal and a different time or phase makes them
// unequal, which is how the cases below get identical and differing pairs.
RouteState journal(const std::string& applied_at, RouteJournalPhase phase = RouteJournalPhase::Applied) {
    RouteState j;
    j.targets = {RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")};
    j.phase = phase;
    j.applied_at = applied_at;
    return j;
}

class RecoveryJournal : public ::testing::Test {
protected:
    // The machine member is built before SetUp runs, so the two locations are asked for once the
    // temporary machine is in place.
    void SetUp() override { paths = *route_state_path(); }
    // An ASSERT inside a void helper ends the helper alone, not the test that called it; a failed
    // write still marks the test as failed.
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_file_atomically(path, text).ok());
    }
    void put(const fs::path& path, const RouteState& j) { put(path, route_state_text(j)); }

    testing::TempMachine machine;
    RouteStatePaths paths;
};

// Valid means that nothing was found wrong, not that a journal exists: with no file the load
// succeeds with valid true and present false.
TEST_F(RecoveryJournal, NoFileIsAValidEmptyLoad) {
    auto load = load_route_journal_for_recovery();
    ASSERT_TRUE(load.ok()) << load.error();
    EXPECT_TRUE(load->messages.empty());
    EXPECT_FALSE(load->journal.has_value());
    EXPECT_FALSE(load->phase.has_value());
    EXPECT_FALSE(load->present);
    EXPECT_TRUE(load->valid);
}

TEST_F(RecoveryJournal, TheFirstValidJournalIsKept) {
    const auto older = journal("2026-12-01T10:00:00+00:00", RouteJournalPhase::Pending);
    const auto newer = journal("2026-12-02T10:00:00+00:00");
    struct Case {
        std::string name;
        std::optional<std::string> current, legacy;  // file texts; nothing: no file
        std::optional<RouteState> kept;
        // Prefixes are enough here, since the tail of a parse error is the parser's own wording
        // and position.
        std::vector<std::string> messages;  // prefixes
    };
    const std::string cur = "parse route journal " + paths.current.string() + ": ";
    const std::string leg = "parse route journal " + paths.legacy.string() + ": ";
    // A problem does not cost the journal: in the differing pair and the broken current case a
    // journal is kept and a message is given as well. The differing pair keeps the current file's
    // journal although the legacy one also parses.
    std::vector<Case> cases{
        {"legacy only", std::nullopt, route_state_text(older), older, {}},
        {"identical pair", route_state_text(newer), route_state_text(newer), newer, {}},
        {"differing pair", route_state_text(newer), route_state_text(older), newer,
         {"multiple different route journals; all configuration preserved"}},
        {"broken current, legacy still read", "{", route_state_text(older), older, {cur + "EOF while parsing"}},
        {"valid JSON that fails validation", std::nullopt, R"({"schema_version": 7})", std::nullopt, {leg}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before each case, or a case with nullopt would find the file of the case
        // before it. Removing a path that does not exist is no error, so the first round passes
        // too.
        fs::remove(paths.current);
        fs::remove(paths.legacy);
        if (c.current) put(paths.current, *c.current);
        if (c.legacy) put(paths.legacy, *c.legacy);
        auto load = load_route_journal_for_recovery();
        ASSERT_TRUE(load.ok()) << load.error();
        EXPECT_EQ(load->journal, c.kept);
        EXPECT_TRUE(load->present);
        // The flag and the messages must agree: valid is true exactly when the message list is
        // empty, whether or not a journal was kept.
        EXPECT_EQ(load->valid, c.messages.empty());
        // The sizes are asserted before the loop, because the loop indexes the loaded messages by
        // the expected count.
        ASSERT_EQ(load->messages.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_TRUE(load->messages[i].starts_with(c.messages[i])) << load->messages[i];
        }
        if (c.kept) {
            // The load gives the phase as a word, not as the enum. Where no journal is kept, this
            // case table leaves the phase unchecked.
            EXPECT_EQ(load->phase, c.kept->phase == RouteJournalPhase::Applied ? "applied" : "pending");
        }
        // Nothing on disk changes.
        EXPECT_EQ(fs::exists(paths.current), c.current.has_value());
        EXPECT_EQ(fs::exists(paths.legacy), c.legacy.has_value());
    }
}

TEST_F(RecoveryJournal, AFileThatDoesNotReadIsPresentButNeverUsed) {
    // The byte 0xFF can occur nowhere in UTF-8, so this file fails while it is read, before its
    // JSON is looked at.
    put(paths.current, std::string("{\"schema_version\": 0, \"applied_at\": \"\xff\"}"));
    // One byte over the limit. Blanks alone would not parse either, so the "read" prefix expected
    // below shows that the size is refused before parsing.
    put(paths.legacy, std::string(kRouteJournalMaxBytes + 1, ' '));
    auto load = load_route_journal_for_recovery();
    ASSERT_TRUE(load.ok()) << load.error();
    EXPECT_TRUE(load->present);
    EXPECT_FALSE(load->valid);
    EXPECT_FALSE(load->journal.has_value());
    // One message for each file, the current location first: a failure there does not stop the
    // look at the legacy one.
    ASSERT_EQ(load->messages.size(), 2u);
    EXPECT_EQ(load->messages[0], "read route journal " + paths.current.string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(load->messages[1].starts_with("read route journal " + paths.legacy.string() + ": ")) << load->messages[1];
    EXPECT_EQ(joined_messages(load->messages), load->messages[0] + "; " + load->messages[1]);
}

}  // namespace
}  // namespace pyrrox::system_route
