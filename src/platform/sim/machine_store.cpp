#include "platform/sim/machine_store.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/sim/default_file_security.h"
#include "platform/sim/wininet_store.h"

namespace pyrrox::platform::sim {
namespace {

std::mutex g_root_mutex;
Path g_root_override;

Path lock_path(const Path& root, std::string_view store) { return root / "locks" / (std::string(store) + ".lock"); }
Path store_path(const Path& root, std::string_view store) { return root / (std::string(store) + ".json"); }


Result<nlohmann::json> default_machine() {
    auto secret = random_hex(16);
    if (!secret) return secret.failure();
    auto sid_bytes = random_bytes(12);
    if (!sid_bytes) return sid_bytes.failure();
    std::string sid = "S-1-5-21";
    for (int i = 0; i < 3; ++i) {
        std::uint32_t part = 0;
        for (int b = 0; b < 4; ++b) part = (part << 8) | static_cast<unsigned char>((*sid_bytes)[static_cast<std::size_t>(i * 4 + b)]);
        sid += "-" + std::to_string(part);
    }
    sid += "-1001";
    return nlohmann::json{
        {"schemaVersion", 1},
        {"userName", "pyrrox"},
        {"userSid", sid},
        {"administratorsMember", true},
        {"elevationPrompt", "accept"},
        {"elevationSecret", *secret},
        {"preferredUiLanguages", nlohmann::json::array({"en-US"})},
    };
}

// A random (version 4) GUID in the registry's lower-case text form.
Result<std::string> new_guid() {
    auto bytes = random_bytes(16);
    if (!bytes) return bytes.failure();
    std::string b = *bytes;
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        auto c = static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// The registry a fresh machine starts with: its MachineGuid, set once here, and
// the user's Internet Settings with Windows' defaults (real Windows always has
// them; a test that needs them absent deletes the key).
Result<nlohmann::json> default_registry() {
    auto guid = new_guid();
    if (!guid) return guid.failure();
    return nlohmann::json{
        {"HKEY_LOCAL_MACHINE",
         {{"SOFTWARE", nlohmann::json::object()},
          {"SOFTWARE\\Microsoft", nlohmann::json::object()},
          {"SOFTWARE\\Microsoft\\Cryptography", {{"MachineGuid", {{"type", "REG_SZ"}, {"data", *guid}}}}}}},
        {"HKEY_CURRENT_USER", default_internet_settings_keys()},
    };
}

nlohmann::json default_store(std::string_view store) {
    if (store == "services") return nlohmann::json{{"services", nlohmann::json::object()}};
    if (store == "shell") return nlohmann::json{{"launches", nlohmann::json::array()}};
    if (store == "faults") return nlohmann::json{{"faults", nlohmann::json::array()}, {"nextId", 1}};
    return nlohmann::json::object();
}

Result<void> create_user_folders(const Path& root, const nlohmann::json& machine) {
    Path profile = root / "Users" / machine.at("userName").get<std::string>();
    for (const Path& folder : {profile / "AppData" / "Roaming", profile / "AppData" / "Local", profile / "Downloads",
                               profile / "Documents", root / "ProgramData", root / "drive_c"}) {
        if (auto r = platform::create_directories(folder); !r) return r;
    }
    return success();
}

// The last parse of each store file, kept with the bytes it was parsed from: a
// runtime host reads the network store several times a second, and parsing it
// is most of what an idle pass costs. Only the very same bytes reuse a parse,
// so another process's change is always seen.
class StoreParses {
public:
    std::optional<nlohmann::json> find(const Path& path, const std::string& content) {
        std::lock_guard lock(mutex_);
        auto kept = parses_.find(path);
        if (kept == parses_.end() || kept->second.first != content) return std::nullopt;
        return kept->second.second;
    }

    void keep(const Path& path, const std::string& content, const nlohmann::json& parsed) {
        std::lock_guard lock(mutex_);
        // Tests make many machines in one process: only the latest few are kept.
        if (parses_.size() >= kKept && !parses_.contains(path)) parses_.clear();
        parses_[path] = {content, parsed};
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::map<Path, std::pair<std::string, nlohmann::json>> parses_;
};

StoreParses& store_parses() {
    static auto* parses = new StoreParses();  // used by threads that outlive static destruction
    return *parses;
}

Result<nlohmann::json> parse_store(const Path& path, std::string_view store) {
    auto content = platform::read_file(path);
    if (!content) {
        if (is_not_found(content.failure())) return default_store(store);
        return fail("simulated machine store " + path.string() + " unreadable: " + content.error());
    }
    if (auto kept = store_parses().find(path, *content)) return std::move(*kept);
    auto parsed = nlohmann::json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("simulated machine store " + path.string() + " is not a JSON object");
    store_parses().keep(path, *content, parsed);
    return parsed;
}

}  // namespace

Result<void> write_store_file(const Path& target, const std::string& content) {
    static std::atomic<std::uint64_t> counter{0};
    Path temp = target.parent_path() /
                ("." + target.filename().string() + ".sim." + std::to_string(current_process_id()) + "." +
                 std::to_string(counter.fetch_add(1)));
    auto file = create_new_file(temp);
    if (!file) return file.failure();
    Result<void> written = write_all(*file, content);
    if (written) written = flush_to_disk(*file);
    if (written) written = file->close();
    if (written) written = move_file_write_through(temp, target);
    if (!written) (void)platform::remove_file(temp);
    return written;
}

Path machine_root() {
    {
        std::lock_guard lock(g_root_mutex);
        if (!g_root_override.empty()) return g_root_override;
    }
    if (auto root = environment_variable(kRootVariable); root && !root->empty()) return Path(*root);
    return default_machine_root();
}

Path default_machine_root() {
    if (auto state = environment_variable("XDG_STATE_HOME"); state && !state->empty()) return Path(*state) / "pyrrox" / "sim-machine";
    auto home = environment_variable("HOME");
    return Path(home ? *home : "/tmp") / ".local" / "state" / "pyrrox" / "sim-machine";
}

void set_machine_root(Path root) {
    std::lock_guard lock(g_root_mutex);
    g_root_override = std::move(root);
}

bool machine_exists() { return platform::file_metadata(store_path(machine_root(), "machine")).ok(); }

Result<void> ensure_machine() {
    Path root = machine_root();
    if (platform::file_metadata(store_path(root, "machine"))) return success();
    if (auto r = platform::create_directories(root / "locks"); !r) return fail("cannot create simulated machine at " + root.string() + ": " + r.error());
    auto lock = lock_file_blocking(lock_path(root, "machine"));
    if (!lock) return lock.failure();
    if (platform::file_metadata(store_path(root, "machine"))) return success();  // another process made it meanwhile
    auto machine = default_machine();
    if (!machine) return machine.failure();
    if (auto r = create_user_folders(root, *machine); !r) return r;
    auto secured = make_default_secured_folders(root, machine->at("userSid").get<std::string>());
    if (!secured) return secured.failure();
    if (auto r = write_store_file(store_path(root, "file-security"), secured->dump(2) + "\n"); !r) return r;
    auto registry = default_registry();
    if (!registry) return registry.failure();
    if (auto r = write_store_file(store_path(root, "registry"), registry->dump(2) + "\n"); !r) return r;
    return write_store_file(store_path(root, "machine"), machine->dump(2) + "\n");
}

Result<nlohmann::json> read_store(std::string_view store) {
    if (auto r = ensure_machine(); !r) return r.failure();
    Path root = machine_root();
    auto lock = lock_file_blocking(lock_path(root, store));
    if (!lock) return lock.failure();
    return parse_store(store_path(root, store), store);
}

Result<nlohmann::json> peek_store(std::string_view store) {
    return parse_store(store_path(machine_root(), store), store);
}

Result<nlohmann::json> update_store(std::string_view store, const std::function<void(nlohmann::json&)>& change) {
    return update_store_if(store, [&](nlohmann::json& content) {
        change(content);
        return true;
    });
}

Result<nlohmann::json> update_store_if(std::string_view store, const std::function<bool(nlohmann::json&)>& change) {
    if (auto r = ensure_machine(); !r) return r.failure();
    Path root = machine_root();
    auto lock = lock_file_blocking(lock_path(root, store));
    if (!lock) return lock.failure();
    auto content = parse_store(store_path(root, store), store);
    if (!content) return content;
    if (!change(*content)) return content;
    if (auto r = write_store_file(store_path(root, store), content->dump(2) + "\n"); !r) return r.failure();
    return content;
}

Path store_file(std::string_view store) { return store_path(machine_root(), store); }

Result<Path> user_profile_folder() {
    auto machine = read_store("machine");
    if (!machine) return machine.failure();
    return machine_root() / "Users" / machine->value("userName", "pyrrox");
}

}  // namespace pyrrox::platform::sim
