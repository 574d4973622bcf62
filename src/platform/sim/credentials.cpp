/*
 * Keeps each user's credentials in a JSON store and seals their secrets under that user's key.
 * Reads, writes and deletions first pass the simulation's call gate, then find the user's SID, and
 * then work on that user's list. An entry is identified by its target name and type together.
 * Failures of the store itself are reworded without a Win32 code, so callers can tell them from
 * answers such as "not found".
 */
#include "platform/credentials.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/security.h"
#include "platform/sim/credential_store.h"
#include "platform/sim/dpapi_keys.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

// credentials.json: {"users": {"<SID>": [<credential>, ...]}}, each credential
// with its members and its secret as "sealedBlob", the hex of the DPAPI blob
// sealed with that user's key.
constexpr const char* kCredentialStore = "credentials";
// Stored as readable text in the sealed blob's header; it is authenticated but not encrypted.
constexpr std::string_view kSealDescription = "credential";

// The store's own failures (its file, lock or key) are the simulation's, not
// an answer Windows would give: they carry no Win32 code.
Error sim_store_failure(const Error& error) { return fail("simulated credential store: " + error.message); }

// The text limits count UTF-16 units, not UTF-8 bytes: "é" is 1 unit but 2 bytes, and an emoji
// outside the basic plane is 2 units but 4 bytes.
std::size_t utf16_length(std::string_view text) { return utf16::from_utf8(text).size(); }

std::uint64_t credential_file_time_now() {
    auto since = platform::now().time_since_epoch();
    // FILETIME counts steps of 100 ns from 1601, and the constant is the distance from there to
    // 1970. Dividing nanoseconds by 100 gives the steps, so one second adds 10,000,000.
    return 116444736000000000ULL +
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// What CredWriteW refuses before it stores anything. The simulated manager
// keeps generic credentials only.
Result<void> check_writable(const Credential& c) {
    // The secret is measured in bytes, unlike the texts. An empty secret, comment, alias or user
    // name passes; an empty target name does not.
    bool valid = c.type == kCredTypeGeneric && !c.target_name.empty() &&
                 utf16_length(c.target_name) <= kCredMaxGenericTargetNameLength &&
                 c.persist >= kCredPersistSession && c.persist <= kCredPersistEnterprise &&
                 utf16_length(c.comment) <= kCredMaxStringLength &&
                 utf16_length(c.target_alias) <= kCredMaxStringLength &&
                 utf16_length(c.user_name) <= kCredMaxUserNameLength &&
                 c.credential_blob.size() <= kCredMaxCredentialBlobSize;
    if (!valid) return win32_error(kErrorInvalidParameter);
    return success();
}

// Gives a reference into store, valid only while that JSON value lives and is not restructured.
// Missing or wrongly typed levels are replaced with empty ones, so callers can search the result
// at once. On a store that was merely read, this changes the copy in memory alone.
nlohmann::json& user_credentials(nlohmann::json& store, const std::string& sid) {
    nlohmann::json& users = store["users"];
    if (!users.is_object()) users = nlohmann::json::object();
    nlohmann::json& list = users[sid];
    if (!list.is_array()) list = nlohmann::json::array();
    return list;
}

bool credential_matches(const nlohmann::json& entry, std::string_view target_name, std::uint32_t type) {
    // is_object has to come first, because value() throws on anything but an object.
    return entry.is_object() && entry.value("type", 0u) == type &&
           text::equals_ascii_ci(entry.value("targetName", ""), target_name);
}

// Gives the index of the first match, or -1, which callers must test before casting it to an
// unsigned index.
std::ptrdiff_t find_entry(const nlohmann::json& list, std::string_view target_name, std::uint32_t type) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (credential_matches(list[i], target_name, type)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

Result<std::string> user_sid() {
    auto sid = current_user_sid_string();
    if (!sid) return sim_store_failure(sid.failure());
    return sid;
}

}  // namespace

Result<Credential> cred_read(std::string_view target_name, std::uint32_t type) {
    auto passage = sim::enter_plain_call("CredReadW", target_name);
    if (!passage) return passage.failure();
    auto sid = user_sid();
    if (!sid) return sid.failure();
    auto store = sim::read_store(kCredentialStore);
    if (!store) return sim_store_failure(store.failure());
    const nlohmann::json& list = user_credentials(*store, *sid);
    std::ptrdiff_t at = find_entry(list, target_name, type);
    // An unknown name gets the Win32 code, while a secret that cannot be decoded or unsealed below
    // counts as a store failure.
    if (at < 0) return win32_error(kErrorNotFound);
    const nlohmann::json& entry = list[static_cast<std::size_t>(at)];
    auto sealed = text::parse_hex(entry.value("sealedBlob", ""));
    if (!sealed) return sim_store_failure(fail("a sealed secret is not hexadecimal"));
    auto blob = sim::unprotect_as_user(*sid, *sealed);
    if (!blob) return sim_store_failure(blob.failure());
    Credential c;
    c.type = entry.value("type", 0u);
    c.target_name = entry.value("targetName", "");
    c.comment = entry.value("comment", "");
    c.last_written = entry.value("lastWritten", std::uint64_t{0});
    c.credential_blob = std::move(blob).value();
    c.persist = entry.value("persist", 0u);
    c.target_alias = entry.value("targetAlias", "");
    c.user_name = entry.value("userName", "");
    return c;
}

Result<void> cred_write(const Credential& credential) {
    return sim::gated_change("CredWriteW", credential.target_name, [&]() -> Result<void> {
        if (auto r = check_writable(credential); !r) return r;
        auto sid = user_sid();
        if (!sid) return sid.failure();
        // Sealing comes before the store is opened for change, so a failure here leaves the stored
        // list as it was.
        auto sealed = sim::protect_as_user(*sid, credential.credential_blob, kSealDescription);
        if (!sealed) return sim_store_failure(sealed.failure());
        nlohmann::json entry{{"type", credential.type},
                             {"targetName", credential.target_name},
                             {"userName", credential.user_name},
                             {"comment", credential.comment},
                             {"persist", credential.persist},
                             {"targetAlias", credential.target_alias},
                             {"lastWritten", credential_file_time_now()},
                             {"sealedBlob", text::hex_lower(*sealed)}};
        auto written = sim::update_store(kCredentialStore, [&](nlohmann::json& store) {
            nlohmann::json& list = user_credentials(store, *sid);
            std::ptrdiff_t at = find_entry(list, credential.target_name, credential.type);
            // A match is replaced whole and in place, so nothing of the old entry survives and the
            // order stays. Writing "App", "Mail" and then "app" with one type leaves "app",
            // "Mail".
            if (at < 0) list.push_back(entry);
            else list[static_cast<std::size_t>(at)] = entry;
        });
        if (!written) return sim_store_failure(written.failure());
        return success();
    });
}

Result<void> cred_delete(std::string_view target_name, std::uint32_t type) {
    return sim::gated_change("CredDeleteW", target_name, [&]() -> Result<void> {
        auto sid = user_sid();
        if (!sid) return sid.failure();
        // Set inside the callback and read after it, because a successful update alone does not
        // tell whether an entry matched.
        bool found = false;
        auto written = sim::update_store_if(kCredentialStore, [&](nlohmann::json& store) {
            nlohmann::json& list = user_credentials(store, *sid);
            std::ptrdiff_t at = find_entry(list, target_name, type);
            found = at >= 0;
            if (found) list.erase(static_cast<std::size_t>(at));
            return found;
        });
        // Tested before found, since found can already be true when saving the shortened list
        // fails.
        if (!written) return sim_store_failure(written.failure());
        if (!found) return win32_error(kErrorNotFound);
        return success();
    });
}

// Lists the entries without passing the call gate that cred_read uses. Each secret is unsealed
// only to measure it.
Result<nlohmann::json> sim::credential_records() {
    auto sid = user_sid();
    if (!sid) return sid.failure();
    auto store = read_store(kCredentialStore);
    if (!store) return sim_store_failure(store.failure());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : user_credentials(*store, *sid)) {
        nlohmann::json shown = entry;
        auto sealed = text::parse_hex(entry.value("sealedBlob", ""));
        // Removed from the copy, so the sealed text never reaches the output.
        shown.erase("sealedBlob");
        auto blob = sealed ? unprotect_as_user(*sid, *sealed) : Result<std::string>(fail("not hexadecimal"));
        // A secret that cannot be unsealed shows a null size instead of failing the whole list; an
        // empty secret shows 0.
        shown["blobSize"] = blob ? nlohmann::json(blob->size()) : nlohmann::json();
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace pyrrox::platform
