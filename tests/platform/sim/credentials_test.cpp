/*
 * Exercises the simulated credential store through cred_write, cred_read and cred_delete, and in
 * the last test through the pyrrox-sim command line as well. Each test creates a TempMachine
 * before its first call, and that machine holds the store the calls act on. Credentials are built
 * by generic_credential, results are often reduced to an OS code by credential_code_of, and the
 * store file's own bytes are examined where the form on disk matters.
 */
#include "platform/credentials.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using testing::TempMachine;

// Leaves type and persist at the struct's defaults, which the first test reads back as
// kCredTypeGeneric and kCredPersistEnterprise. Tests that need another value set it on the
// returned credential.
Credential generic_credential(std::string target, std::string user, std::string blob) {
    Credential c;
    c.target_name = std::move(target);
    c.user_name = std::move(user);
    c.credential_blob = std::move(blob);
    c.comment = "a comment";
    return c;
}

// Gives 0 for success, so a failure that carries code 0 looks the same here. The sealing test has
// such a failure and therefore checks the Result itself first.
template <class T>
int credential_code_of(const Result<T>& r) { return r ? 0 : r.failure().os_code; }

// Binary mode keeps the bytes as they are on disk, so a search for zero-laden UTF-16LE text is
// meaningful. A file that cannot be opened gives an empty string.
std::string credential_store_bytes(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SimCredentials, WriteReadReplaceAndDeleteByTargetName) {
    TempMachine machine;
    // The length must be given: the literal holds zero bytes, and a string built from the pointer
    // alone would end after the first character. Five UTF-16LE units make the 10 bytes.
    const std::string blob("{\0\"\0a\0\"\0}\0", 10);
    ASSERT_TRUE(cred_write(generic_credential("native-session-v1.pyrrox-desktop", "native-session-v1", blob)));

    auto read = cred_read("Native-Session-V1.PYRROX-desktop", kCredTypeGeneric);  // any ASCII letter case
    ASSERT_TRUE(read) << read.error();
    // The lookup ignored letter case, yet the name comes back spelled as it was written.
    EXPECT_EQ(read->target_name, "native-session-v1.pyrrox-desktop");
    EXPECT_EQ(read->user_name, "native-session-v1");
    EXPECT_EQ(read->credential_blob, blob);
    EXPECT_EQ(read->persist, kCredPersistEnterprise);
    EXPECT_EQ(read->comment, "a comment");
    EXPECT_EQ(read->type, kCredTypeGeneric);
    EXPECT_GT(read->last_written, 116444736000000000ULL);  // after 1970, as a file-time count

    // A write of the same target replaces every member; the store keeps one entry.
    Credential replacement = generic_credential("native-session-v1.pyrrox-desktop", "other", "new");
    replacement.persist = kCredPersistLocalMachine;
    ASSERT_TRUE(cred_write(replacement));
    read = cred_read("native-session-v1.pyrrox-desktop", kCredTypeGeneric);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->credential_blob, "new");
    EXPECT_EQ(read->user_name, "other");
    EXPECT_EQ(read->persist, kCredPersistLocalMachine);
    // "users" maps a user's SID to that user's list, so begin() yields the first user's list and
    // size() counts its credentials. An appended second write would give 2.
    EXPECT_EQ(machine.store("credentials")["users"].begin()->size(), 1u);

    ASSERT_TRUE(cred_delete("NATIVE-SESSION-V1.pyrrox-desktop", kCredTypeGeneric));
    auto gone = cred_read("native-session-v1.pyrrox-desktop", kCredTypeGeneric);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.failure().os_code, 1168);
    EXPECT_EQ(gone.error(), "Element not found. (os error 1168)");
    // Deleting an absent target is a failure with 1168, not a silent success, so callers that want
    // a repeatable delete must accept that code.
    EXPECT_EQ(credential_code_of(cred_delete("native-session-v1.pyrrox-desktop", kCredTypeGeneric)), 1168);
}

// The secret is stored once as plain bytes and once as UTF-16LE. The file is then searched for
// both forms and for the lower-case hex of both, since a text store could spell out bytes as hex
// and a search for the raw form would miss that.
TEST(SimCredentials, SecretsAreSealedWithTheUsersKey) {
    const std::string secret = "token-6f1d2c";
    std::string store;
    {
        // This machine lives for the inner block alone, so the file's bytes are copied into the
        // outer string before it ends.
        TempMachine machine;
        ASSERT_TRUE(cred_write(generic_credential("t.svc", "t", secret)));
        ASSERT_TRUE(cred_write(generic_credential("u.svc", "u", utf16::to_utf16le_bytes(secret, false))));
        store = credential_store_bytes(sim::store_file("credentials"));
        EXPECT_EQ(store.find(secret), std::string::npos);
        EXPECT_EQ(store.find(utf16::to_utf16le_bytes(secret, false)), std::string::npos);
        EXPECT_EQ(store.find(text::hex_lower(secret)), std::string::npos);
        EXPECT_EQ(store.find(text::hex_lower(utf16::to_utf16le_bytes(secret, false))), std::string::npos);
    }
    // The same credentials under the user of another machine: its key differs, nothing opens.
    TempMachine other;
    auto moved = nlohmann::json::parse(store);
    nlohmann::json list = moved["users"].begin().value();
    // The list itself stays unchanged and is filed under the new machine's SID, so the lookup
    // finds the entry. The failure then comes from opening the sealed blob rather than from a
    // missing target.
    moved["users"] = {{other.store("machine")["userSid"].get<std::string>(), list}};
    ASSERT_TRUE(sim::write_store_file(sim::store_file("credentials"), moved.dump()));
    auto read = cred_read("t.svc", kCredTypeGeneric);
    ASSERT_FALSE(read);
    // No Win32 code belongs to this failure. That keeps it apart from 1168, which would mean that
    // the entry was not found.
    EXPECT_EQ(read.failure().os_code, 0);
    EXPECT_NE(read.error().find("simulated credential store: "), std::string::npos) << read.error();
}

// Each case starts from a valid credential and alters one member, so the code can be laid to that
// member. The blob limit is inclusive: exactly kCredMaxCredentialBlobSize bytes pass and one more
// gives 87. Persistence 0 and 4 lie just outside the Windows values 1 to 3.
TEST(SimCredentials, RefusesWhatCredWriteRefuses) {
    TempMachine machine;
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas in the table captures
        // anything.
        void (*shape)(Credential&);
        int code;
    };
    const Case cases[] = {
        {"largest blob", [](Credential& c) { c.credential_blob.assign(kCredMaxCredentialBlobSize, 'x'); }, 0},
        {"blob one byte too large", [](Credential& c) { c.credential_blob.assign(kCredMaxCredentialBlobSize + 1, 'x'); }, 87},
        {"no target name", [](Credential& c) { c.target_name.clear(); }, 87},
        {"persistence 0", [](Credential& c) { c.persist = 0; }, 87},
        {"persistence 4", [](Credential& c) { c.persist = 4; }, 87},
        {"domain password type", [](Credential& c) { c.type = 2; }, 87},
        {"user name too long", [](Credential& c) { c.user_name.assign(kCredMaxUserNameLength + 1, 'u'); }, 87},
        {"comment too long", [](Credential& c) { c.comment.assign(kCredMaxStringLength + 1, 'c'); }, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Credential credential = generic_credential("limits.svc", "limits", "x");
        c.shape(credential);
        EXPECT_EQ(credential_code_of(cred_write(credential)), c.code);
        if (c.code != 0) {
            EXPECT_EQ(cred_write(credential).error(), "The parameter is incorrect. (os error 87)");
        }
        (void)cred_delete("limits.svc", kCredTypeGeneric);
        // The delete's result is dropped because a refused write leaves nothing to delete. This
        // read confirms that the next case starts without the target.
        EXPECT_EQ(credential_code_of(cred_read("limits.svc", kCredTypeGeneric)), 1168);
    }
}

TEST(SimCredentials, FaultTableEntriesAreKeyedByTargetName) {
    TempMachine machine;
    ASSERT_TRUE(cred_write(generic_credential("a.svc", "a", "1")));
    ASSERT_TRUE(cred_write(generic_credential("b.svc", "b", "2")));
    // The assertion returns from this lambda alone: a refused entry marks the test as failed, but
    // the test body goes on.
    auto add = [](const char* call, sim::FaultKind kind, std::uint32_t status, const char* key) {
        sim::FaultSpec spec;
        spec.call = call;
        spec.kind = kind;
        spec.status = status;
        spec.key = key;
        ASSERT_TRUE(sim::add_fault(spec));
    };
    // The key is upper case while the stored target is lower case, so matching must ignore case.
    // b.svc has no entry and serves as the control.
    add("CredReadW", sim::FaultKind::Fail, 1312, "A.SVC");
    add("CredWriteW", sim::FaultKind::Fail, 5, "a.svc");
    add("CredDeleteW", sim::FaultKind::NoEffect, 0, "a.svc");

    EXPECT_EQ(credential_code_of(cred_read("a.svc", kCredTypeGeneric)), 1312);
    EXPECT_EQ(credential_code_of(cred_read("b.svc", kCredTypeGeneric)), 0);
    EXPECT_EQ(credential_code_of(cred_write(generic_credential("a.svc", "a", "changed"))), 5);
    EXPECT_EQ(credential_code_of(cred_write(generic_credential("b.svc", "b", "changed"))), 0);
    EXPECT_TRUE(cred_delete("a.svc", kCredTypeGeneric));  // reported done, nothing deleted
    // The read fault has no limit, so it must go before a.svc can be inspected. The blob "1" then
    // proves two things: the refused write changed nothing, and the delete that reported success
    // removed nothing.
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_EQ(cred_read("a.svc", kCredTypeGeneric)->credential_blob, "1");
    EXPECT_EQ(cred_read("b.svc", kCredTypeGeneric)->credential_blob, "changed");
}

TEST(PyrroxSimCred, SetsGetsListsAndDeletesWithoutShowingSecrets) {
    TempMachine machine;
    // The child gets this machine's environment, so the tool and the direct calls in this process
    // work on the same store.
    auto sim_tool = [&](std::vector<std::string> args) {
        return testing::run_process(testing::pyrrox_sim_executable(), args, machine.environment());
    };
    // The text ends in a multi-byte UTF-8 character, so the round trip needs a real conversion and
    // not just a zero byte after each input byte.
    const std::string secret = "{\"authToken\":\"s3cr3t-\xe2\x82\xac\"}";
    ASSERT_EQ(sim_tool({"cred", "set", "native-session-v1.pyrrox-desktop", "native-session-v1", secret}).exit_code, 0);
    // The text is stored as UTF-16LE, as the client stores its records.
    auto read = cred_read("native-session-v1.pyrrox-desktop", kCredTypeGeneric);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->credential_blob, utf16::to_utf16le_bytes(secret, false));
    EXPECT_EQ(read->persist, kCredPersistEnterprise);
    EXPECT_EQ(read->user_name, "native-session-v1");

    auto got = sim_tool({"cred", "get", "native-session-v1.pyrrox-desktop"});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, secret + "\n");

    auto listed = sim_tool({"cred", "list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out.find("s3cr3t"), std::string::npos) << listed.out;
    auto list = nlohmann::json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["targetName"], "native-session-v1.pyrrox-desktop");
    // The size counts the stored UTF-16LE bytes, not the bytes of the UTF-8 argument.
    EXPECT_EQ(list[0]["blobSize"], utf16::to_utf16le_bytes(secret, false).size());
    EXPECT_EQ(list[0]["persist"], kCredPersistEnterprise);

    // Raw bytes: an odd count reads with a replacement character at the end.
    ASSERT_EQ(sim_tool({"cred", "set-raw", "raw.svc", "raw", "7b007d0000"}).exit_code, 0);
    // Five bytes are stored exactly as given: two whole UTF-16LE units and one byte left over.
    // "get" prints the units as {} and the lone byte as one replacement character.
    EXPECT_EQ(cred_read("raw.svc", kCredTypeGeneric)->credential_blob, std::string("{\0}\0\0", 5));
    EXPECT_EQ(sim_tool({"cred", "get", "raw.svc"}).out, "{}\xef\xbf\xbd\n");
    // Three hex digits cannot form whole bytes. Such bad arguments exit with 2, while a failure
    // reported by the store, as for the missing target below, exits with 1.
    EXPECT_EQ(sim_tool({"cred", "set-raw", "raw.svc", "raw", "7b0"}).exit_code, 2);  // not hex bytes

    ASSERT_EQ(sim_tool({"cred", "delete", "raw.svc"}).exit_code, 0);
    auto missing = sim_tool({"cred", "get", "raw.svc"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("Element not found. (os error 1168)"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace pyrrox::platform
