// The runtime context as the live capture and program routing read it: the
// limitation codes of the state files (schema, revisions, node, size caps,
// links, folders and pipes in their place), and where the configuration of a
// settled "tun" connection lies.
#include "services/kernel/live_capture/live_context.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_fixture.h"

namespace pyrrox::kernel_live_capture {
namespace {

namespace fs = std::filesystem;
namespace ts = runtime_state_store::testing_support;
using runtime_state::ProxyType;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;

// Writes an intent and a snapshot to disk, then checks what the context reader and the tun path
// lookup make of the pair. Each case starts from the same settled records at revision 7 and
// changes only what it is about, first in the records and then, where needed, in the files
// themselves. Results come in three kinds: a context, success without one when no connection is
// meant to run, or an error with a limitation code. A failed assertion in the helper leaves only
// the helper, so the calling test goes on to its own checks.
class LiveContext : public ts::StateMachine {
protected:
    // A settled "tun" connection at revision 7, changed as the case says.
    void lay_down(const std::function<void(RuntimeIntentV2&, RuntimeSnapshotV2&)>& change = nullptr) {
        auto intent = ts::sample_intent(7);
        intent.proxy_type = ProxyType::Tun;
        auto snapshot = ts::sample_snapshot(7);
        if (change) change(intent, snapshot);
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }
};

TEST_F(LiveContext, ASettledConnectionReadsWhole) {
    lay_down([](RuntimeIntentV2& i, RuntimeSnapshotV2& s) {
        i.active_node_id = " node-a ";
        s.connection_started_at = "2025-03-04T05:06:10+00:00";
        s.actual_proxy_type = ProxyType::Tun;
    });
    auto context = read_runtime_context(dir());
    ASSERT_TRUE(context) << context.error();
    // The second check is for the context itself: a successful read may hold none, and the next
    // line dereferences it.
    ASSERT_TRUE(*context);
    const LiveRuntimeContext& c = **context;
    // Blanks round an id are kept, while an id made of blanks alone is refused in the cases below.
    EXPECT_EQ(c.active_node_id, " node-a ") << "kept as stored";
    EXPECT_EQ(c.intent_revision, 7u);
    EXPECT_EQ(c.proxy_type, ProxyType::Tun);
    EXPECT_EQ(c.proxy_mode, runtime_state::ProxyMode::Rule);
    EXPECT_EQ(c.actual_proxy_type, ProxyType::Tun);
    // This test does not set this time; it comes from the sample records. Being two seconds
    // earlier than the connection's start, it shows that the two are not mixed up.
    EXPECT_EQ(c.started_at, "2025-03-04T05:06:08+00:00");
    EXPECT_EQ(c.connection_started_at, "2025-03-04T05:06:10+00:00");
}

TEST_F(LiveContext, EachLimitationHasItsCode) {
    struct LimitCase {
        const char* what;
        std::function<void(RuntimeIntentV2&, RuntimeSnapshotV2&)> change;
        std::function<void(const runtime_state_store::RuntimeStatePaths&)> files;
        std::optional<ErrorCode> code;  // nothing: no connection meant to run
    };
    // The intent has to be removed first, since a link, folder or pipe cannot be made where a file
    // already stands. The maker is captured by value because the returned function outlives this
    // call.
    auto replace_intent_with = [](std::function<void(const fs::path&)> make) {
        return [make](const runtime_state_store::RuntimeStatePaths& p) {
            fs::remove(p.intent);
            make(p.intent);
        };
    };
    // A case without a code expects success with no context. The pipe has no writer, so an
    // ordinary blocking open would wait forever; the reader has to refuse it without waiting for
    // data.
    const std::vector<LimitCase> cases = {
        {"running not wanted", [](auto& i, auto&) { i.desired_running = false; }, nullptr, std::nullopt},
        {"no active session", [](auto&, auto& s) { s.session_active = false; }, nullptr, std::nullopt},
        {"schema 3 even when nothing runs",
         [](auto& i, auto& s) {
             // Both conditions are set on purpose: the schema code wins over "nothing meant to
             // run", so the schema is checked first. Records of another schema are not trusted
             // even to say that nothing runs.
             i.desired_running = false;
             s.schema_version = 3;
         },
         nullptr, kRuntimeSchemaLimited},
        {"intent of schema 3", [](auto& i, auto&) { i.schema_version = 3; }, nullptr, kRuntimeSchemaLimited},
        {"intent 8, applied 7", [](auto& i, auto&) { i.revision = 8; }, nullptr, kContextChanged},
        {"blank node", [](auto& i, auto&) { i.active_node_id = "   "; }, nullptr, kNodeContextLimited},
        {"no node", [](auto& i, auto&) { i.active_node_id.reset(); }, nullptr, kNodeContextLimited},
        {"no intent", nullptr, [](const auto& p) { fs::remove(p.intent); }, kContextReadLimited},
        {"not a record", nullptr, [](const auto& p) { ts::write_text(p.snapshot, "[1,2"); }, kContextReadLimited},
        {"a link in the intent's place", nullptr,
         replace_intent_with([](const fs::path& at) { fs::create_symlink(at.parent_path() / "elsewhere.json", at); }),
         kContextReadLimited},
        {"a folder in the intent's place", nullptr, replace_intent_with([](const fs::path& at) { fs::create_directory(at); }),
         kContextReadLimited},
        {"a pipe in the intent's place", nullptr,
         replace_intent_with([](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }), kContextReadLimited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The valid records are written first, because the file step then removes, replaces or
        // damages one of them.
        lay_down(c.change);
        if (c.files) {
            // The link's target is a valid intent: only the link is refused.
            ts::write_text(dir() / "elsewhere.json", ts::read_text(paths().intent));
            c.files(paths());
        }
        auto context = read_runtime_context(dir());
        if (!c.code) {
            ASSERT_TRUE(context) << context.error();
            EXPECT_FALSE(*context);
        } else {
            ASSERT_FALSE(context);
            EXPECT_EQ(context.code(), *c.code);
        }
        // Clearing the folder keeps a link, folder or pipe from one case out of the way of the
        // next, whose records are written anew.
        fs::remove_all(dir());
    }
}

TEST_F(LiveContext, StateFilesAreReadUpToOneMebibyte) {
    lay_down();
    std::string text = ts::read_text(paths().intent);
    // Padding brings the file to exactly the cap, which is still read.
    text.resize(kRuntimeStateFileCap, ' ');  // white space after the record is allowed
    ts::write_text(paths().intent, text);
    auto exact = read_runtime_context(dir());
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_TRUE(*exact);
    // The extra byte is only another space, so the record itself stays valid and the size alone
    // causes the refusal.
    ts::write_text(paths().intent, text + " ");
    auto over = read_runtime_context(dir());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.code(), kContextReadLimited);
}

TEST_F(LiveContext, TheTunConfigurationOnlyForASettledTunConnectionAtTheRevision) {
    // With no state files there is no path, and merely asking must leave the disk as it was.
    EXPECT_FALSE(tun_kernel_config_path(7));
    EXPECT_FALSE(fs::exists(dir())) << "the data folder is never created";
    struct PathCase {
        const char* what;
        std::function<void(RuntimeIntentV2&, RuntimeSnapshotV2&)> change;
        std::uint64_t asked;
        bool path;
    };
    // The snapshot's actual type decides when it is set; otherwise the intent's type does. The
    // revision asked for must match a settled pair: in "not settled" the caller asks for 8 and the
    // intent says 8, but the snapshot is still at 7, so there is no path.
    const std::vector<PathCase> cases = {
        {"tun at the revision", nullptr, 7, true},
        {"another revision", nullptr, 8, false},
        {"the snapshot's proxy over the intent's tun", [](auto&, auto& s) { s.actual_proxy_type = ProxyType::Proxy; }, 7,
         false},
        {"the snapshot's tun over the intent's proxy",
         [](auto& i, auto& s) {
             i.proxy_type = ProxyType::Proxy;
             s.actual_proxy_type = ProxyType::Tun;
         },
         7, true},
        {"the intent's proxy", [](auto& i, auto&) { i.proxy_type = ProxyType::Proxy; }, 7, false},
        {"not settled", [](auto& i, auto&) { i.revision = 8; }, 8, false},
        {"nothing meant to run", [](auto& i, auto&) { i.desired_running = false; }, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lay_down(c.change);
        auto path = tun_kernel_config_path(c.asked);
        // This stops the test on a mismatch, so the path is looked at only where one was expected.
        ASSERT_EQ(path.has_value(), c.path);
        if (path) {
            EXPECT_EQ(*path, dir() / "sing-box-config.json") << "whether it exists is not asked";
        }
    }
}

}  // namespace
}  // namespace pyrrox::kernel_live_capture
