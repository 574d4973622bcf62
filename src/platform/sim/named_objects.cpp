/*
 * Emulates named Windows mutexes with files in the machine's objects folder. A name maps to a JSON
 * record of owner and descriptor, a lock file whose first byte stands for ownership, and a holder
 * file that has content while the mutex is owned. create_mutex finds or writes the record under
 * the table lock and opens the lock file; wait then locks the byte through that handle, and
 * release unlocks it. The table lock covers the records and is not held during waits.
 */
#include "platform/sim/named_objects.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

constexpr int kAccessDenied = 5;
constexpr int kNotOwner = 288;

Path objects_folder() { return sim::machine_root() / "objects"; }

// Object names hold '\' and other characters that cannot stand in a file name.
std::string file_stem(const std::string& name) {
    // '%' is escaped as well, so two different names cannot give the same stem. "Global\Foo"
    // becomes "Global%5cFoo".
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would index kHex out of bounds for bytes above
    // 0x7F.
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

Path info_path(const std::string& name) { return objects_folder() / (file_stem(name) + ".json"); }
Path lock_path(const std::string& name) { return objects_folder() / (file_stem(name) + ".mutex"); }
Path holder_path(const std::string& name) { return objects_folder() / (file_stem(name) + ".holder"); }

Result<FileLock> lock_table() {
    if (auto r = sim::ensure_machine(); !r) return r.failure();
    if (auto r = platform::create_directories(objects_folder()); !r) return r.failure();
    return lock_file_blocking(sim::machine_root() / "locks" / "objects.lock");
}

// A missing record is an empty optional, not a failure. The function takes no lock itself, so
// callers hold lock_table around it.
Result<std::optional<NamedObjectInfo>> read_info(const std::string& name) {
    auto text = platform::read_file(info_path(name));
    if (!text) {
        if (is_not_found(text.failure())) return std::optional<NamedObjectInfo>{};
        return text.failure();
    }
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return fail("simulated object table entry unreadable: " + info_path(name).string());
    return std::optional<NamedObjectInfo>{
        NamedObjectInfo{json.value("name", ""), json.value("ownerSid", ""), json.value("securityDescriptor", "")}};
}

Result<void> write_info(const NamedObjectInfo& info) {
    nlohmann::json json{{"name", info.name}, {"type", "mutex"}, {"ownerSid", info.owner_sid},
                        {"securityDescriptor", info.security_descriptor}};
    return sim::write_store_file(info_path(info.name), json.dump(2) + "\n");
}

// Called once the byte lock is held. The file is opened for appending, so an id left by an earlier
// owner must be cut off first, or "12" and "34" would read as 1234.
Result<void> write_holder(const std::string& name) {
    auto file = open_for_append(holder_path(name));
    if (!file) return file.failure();
    if (::ftruncate(file->descriptor(), 0) != 0) return fail(os_error_text(errno), errno);
    return write_all(*file, std::to_string(current_process_id()));
}

std::mutex g_pacer_mutex;
std::function<void(std::chrono::milliseconds)> g_pacer;

// Returns a copy, so a wait calls its pacer without holding the mutex and keeps the same one to
// its end.
std::function<void(std::chrono::milliseconds)> wait_pacer() {
    std::lock_guard lock(g_pacer_mutex);
    return g_pacer;
}

}  // namespace

// An empty function brings back real sleeping, since wait tests the pacer before using it.
void set_mutex_wait_pacer(std::function<void(std::chrono::milliseconds)> pacer) {
    std::lock_guard lock(g_pacer_mutex);
    g_pacer = std::move(pacer);
}

// Looks for an allow entry whose trustee, the text after the last ';', is the account or everyone.
// In "D:(A;;GA;;;WD)" the entry is "A;;GA;;;WD" and the trustee "WD", so any account is admitted.
// The rights in the entry are not examined.
bool sim::descriptor_admits(const std::string& descriptor, const std::string& sid) {
    std::size_t dacl = descriptor.find("D:");
    if (dacl == std::string::npos) return true;  // no access list: everyone
    if (descriptor.compare(dacl, 19, "D:NO_ACCESS_CONTROL") == 0) return true;  // a null access list: everyone
    std::size_t at = dacl;
    while ((at = descriptor.find('(', at)) != std::string::npos) {
        std::size_t end = descriptor.find(')', at);
        if (end == std::string::npos) break;
        std::string ace = descriptor.substr(at + 1, end - at - 1);
        std::size_t trustee = ace.rfind(';');
        if (ace.rfind("A;", 0) == 0 && trustee != std::string::npos) {
            std::string who = ace.substr(trustee + 1);
            if (who == sid || who == "WD" || (who == "SY" && sid == "S-1-5-18")) return true;
        }
        // Moves on to the closing parenthesis; otherwise the next search would find the same entry
        // again.
        at = end;
    }
    // A list that is present but has no matching entry admits nobody, so a bare "D:" refuses
    // everyone, while a descriptor without "D:" admits everyone.
    return false;
}

// Replaces any record the name already has. A later create_mutex on it finds the record and goes
// through the descriptor check.
Result<void> sim::create_named_object_as(const std::string& name, const std::string& owner_sid,
                                         const std::string& security_descriptor) {
    auto table = lock_table();
    if (!table) return table.failure();
    return write_info(NamedObjectInfo{name, owner_sid, security_descriptor});
}

Result<std::string> sim::named_object_descriptor(const std::string& name) {
    auto table = lock_table();
    if (!table) return table.failure();
    auto info = read_info(name);
    if (!info) return info.failure();
    if (!*info) return win32_error(kErrorFileNotFound);
    return (*info)->security_descriptor;
}

// Reading and writing happen under one hold of the table lock, so no other locked change slips in
// between. Open NamedMutex handles keep the descriptor they copied at creation.
Result<void> sim::set_named_object_descriptor(const std::string& name, const std::string& security_descriptor) {
    auto table = lock_table();
    if (!table) return table.failure();
    auto info = read_info(name);
    if (!info) return info.failure();
    if (!*info) return win32_error(kErrorFileNotFound);
    (*info)->security_descriptor = security_descriptor;
    return write_info(**info);
}

// Ownership belongs to the handle, not the process: the byte lock is tied to this open file
// description. The count is above zero only while that lock is held.
struct NamedMutex::State {
    NamedObjectInfo info;
    bool already_existed = false;
    File handle;
    int owned = 0;  // recursion count of this handle's ownership
};

NamedMutex::NamedMutex(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

// Undoes each recursive wait. It stops at the first failed release, as a release refused by the
// fault check leaves the count unchanged and the loop would not end. A moved-from object has no
// state and is skipped.
NamedMutex::~NamedMutex() {
    while (state_ && state_->owned > 0) {
        if (!release()) break;
    }
}

bool NamedMutex::already_existed() const { return state_->already_existed; }
const NamedObjectInfo& NamedMutex::info() const { return state_->info; }

Result<WaitOutcome> NamedMutex::wait(std::uint32_t timeout_ms) {
    auto passage = sim::enter_plain_call("WaitForSingleObject", state_->info.name);
    if (!passage) return passage.failure();
    // The owner waits again without touching the lock; each such wait needs its own release.
    if (state_->owned > 0) {
        ++state_->owned;
        return WaitOutcome::Acquired;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto pacer = wait_pacer();
    std::chrono::milliseconds paced{0};
    // Zero-initialising sets l_start to the first byte and l_pid to 0, which the F_OFD_ commands
    // require.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(state_->handle.descriptor(), F_OFD_SETLK, &lock) == 0) break;
        if (errno != EAGAIN && errno != EACCES) return fail(os_error_text(errno), errno);
        if (pacer) {
            // The lock is tried before the time is checked, so a timeout of 0 still makes one
            // attempt. With a pacer, 12 ms runs as steps of 5, 5 and 2, four attempts in all.
            if (paced >= std::chrono::milliseconds(timeout_ms)) return WaitOutcome::TimedOut;
            auto step = std::min(std::chrono::milliseconds(5), std::chrono::milliseconds(timeout_ms) - paced);
            pacer(step);
            paced += step;
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitOutcome::TimedOut;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(5), deadline - now));
    }
    // A holder that ended without releasing left its mark behind: the mutex was abandoned.
    auto previous = platform::file_metadata(holder_path(state_->info.name));
    // Must be read before write_holder, which gives the file content in any case.
    bool abandoned = previous && previous->size > 0;
    // If the mark cannot be written the byte is unlocked again; otherwise the mutex would stay
    // taken while this handle counts as not owning it.
    if (auto r = write_holder(state_->info.name); !r) {
        lock.l_type = F_UNLCK;
        ::fcntl(state_->handle.descriptor(), F_OFD_SETLK, &lock);
        return r.failure();
    }
    state_->owned = 1;
    return abandoned ? WaitOutcome::Abandoned : WaitOutcome::Acquired;
}

Result<void> NamedMutex::release() {
    auto passage = sim::enter_plain_call("ReleaseMutex", state_->info.name);
    if (!passage) return passage.failure();
    if (state_->owned == 0) return fail("Attempt to release mutex not owned by caller. (os error 288)", kNotOwner);
    if (--state_->owned > 0) return success();
    (void)platform::remove_file(holder_path(state_->info.name));
    // Unlocking comes after the mark is removed. The other way round, a new owner could see the
    // old mark and report an abandoned mutex, or lose its own mark.
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (::fcntl(state_->handle.descriptor(), F_OFD_SETLK, &lock) != 0) return fail(os_error_text(errno), errno);
    return success();
}

// For an existing name the stored record wins and the given descriptor is ignored.
Result<NamedMutex> create_mutex(const std::string& given_name, const std::string& security_descriptor) {
    auto passage = sim::enter_plain_call("CreateMutexW", given_name);
    if (!passage) return passage.failure();
    std::string name = sim::resolve_namespace_alias(given_name);
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    // Held until the function returns, so of two simultaneous creators one writes the record and
    // the other finds it.
    auto table = lock_table();
    if (!table) return table.failure();
    auto existing = read_info(name);
    if (!existing) return existing.failure();
    auto state = std::make_unique<NamedMutex::State>();
    if (*existing) {
        if (!sim::descriptor_admits((*existing)->security_descriptor, *sid)) {
            return fail("Access is denied. (os error 5)", kAccessDenied);
        }
        state->info = **existing;
        state->already_existed = true;
    } else {
        state->info = NamedObjectInfo{name, *sid, security_descriptor};
        if (auto r = write_info(state->info); !r) return r.failure();
    }
    // Each call opens the file anew, so two handles in one process exclude each other. O_CLOEXEC
    // keeps the descriptor from programs started by exec, where it would keep the lock alive.
    int fd = ::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno), errno);
    state->handle = File(fd);
    return NamedMutex(std::move(state));
}

// Only builds the path. The extension brings its own dot, and ".json", ".mutex" and ".holder" are
// already taken by the object itself.
std::string sim::named_object_companion_path(const std::string& name, std::string_view extension) {
    return (objects_folder() / (file_stem(sim::resolve_namespace_alias(name)) + std::string(extension))).string();
}

Result<std::optional<NamedObjectInfo>> query_named_object(const std::string& name) {
    auto table = lock_table();
    if (!table) return table.failure();
    return read_info(name);
}

}  // namespace pyrrox::platform
