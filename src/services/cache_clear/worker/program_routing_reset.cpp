#include "services/cache_clear/worker/program_routing_reset.h"

#include <limits>
#include <vector>

#include "foundation/timestamp.h"
#include "platform/file_security.h"
#include "platform/files.h"
#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/program_routing/rules/policy_hash.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/utf16.h"
#include "vocabulary/uuid.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace code = program_rules_code;
namespace pr = program_routing;
using platform::Path;

constexpr std::string_view kPolicySuffix = ".json";

Result<void> in_scope(const Path& root, const Path& path) {
    return cache_clear::check_cache_clear_path_scope(platform::windows_path_text(root), platform::windows_path_text(path));
}

Result<void> deadline_check(const std::function<bool()>& stage_expired) {
    if (stage_expired()) return fail(std::string(cache_clear_progress::kStageDeadlineExceeded));
    return success();
}

bool is_reset_settings(const pr::ProgramRoutingSettings& settings) {
    return settings == pr::ProgramRoutingSettings{};
}

// The control files, then the frozen policies in listing order.
Result<std::vector<Path>> deletion_list(const Path& dir, const std::function<bool()>& stage_expired) {
    const auto control = pr::join_program_routing_control_paths(dir);
    std::vector<Path> paths(control.begin(), control.end());
    const Path policies = dir / "policies";
    if (auto scope = in_scope(dir, policies); !scope) return scope.failure();
    auto entries = platform::list_directory(policies);
    if (!entries) {
        if (platform::is_not_found(entries.failure())) return paths;
        return fail_code(code::read_failed);
    }
    for (const auto& entry : *entries) {
        if (auto checked = deadline_check(stage_expired); !checked) return checked.failure();
        if (is_policy_file_name(entry.path.filename().string())) paths.push_back(entry.path);
    }
    return paths;
}

Result<void> delete_files(const Path& dir, const std::vector<Path>& paths, const std::function<bool()>& stage_expired) {
    for (const auto& path : paths) {
        if (auto checked = deadline_check(stage_expired); !checked) return checked;
        if (auto scope = in_scope(dir, path); !scope) return scope;
        // A folder or a link at the name is refused here, never followed.
        auto removed = platform::remove_file(path);
        if (!removed && !platform::is_not_found(removed.failure())) return fail_code(code::reset_cleanup_failed);
    }
    return success();
}

}  // namespace

bool is_uuid_text(std::string_view text) { return uuid::parse_uuid(text).has_value(); }

bool is_policy_file_name(std::string_view name) {
    if (!utf16::is_valid_utf8(name) || !name.ends_with(kPolicySuffix)) return false;
    return is_uuid_text(name.substr(0, name.size() - kPolicySuffix.size()));
}

pr::StoreFile program_routing_reset_store(std::uint64_t current_revision, const std::string& operation_id,
                                          std::string saved_at) {
    pr::StoreFile reset;
    reset.snapshot.schema_version = 1;
    reset.snapshot.revision = current_revision + 1;
    reset.snapshot.settings = pr::ProgramRoutingSettings{};
    reset.snapshot.policy_hash = pr::compute_policy_hash(reset.snapshot.settings);
    reset.snapshot.saved_at = std::move(saved_at);
    reset.cache_clear_operation = pr::CacheReset{{}, operation_id, reset.snapshot.revision};
    return reset;
}

Result<void> reset_program_routing_store_for_cache_clear(const std::string& operation_id,
                                                         const std::function<bool()>& stage_expired, Clock& clock,
                                                         Sleeper& sleeper) {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    if (!is_uuid_text(operation_id)) return fail_code(code::invalid_operation);
    const Path parent = dir->parent_path();
    if (parent.empty() || parent == *dir) return fail_code(code::invalid_path);
    if (auto scope = in_scope(parent, *dir); !scope) return scope;
    if (auto scope = in_scope(*dir, *dir / ".saved.lock"); !scope) return scope;

    // Held to the end, released on every way out: the lock file, then the mutex.
    auto lock = pr::lock_program_routing_dir(*dir, clock, sleeper);
    if (!lock) return lock.failure();
    if (auto checked = deadline_check(stage_expired); !checked) return checked;

    const Path saved = *dir / "saved.json";
    if (auto scope = in_scope(*dir, saved); !scope) return scope;
    auto current = pr::read_program_routing_store(*dir);
    if (!current) return current.failure();

    pr::StoreFile expected;
    const auto& receipt = current->cache_clear_operation;
    if (!receipt || receipt->operation_id != operation_id) {
        if (current->snapshot.revision == std::numeric_limits<std::uint64_t>::max()) {
            return fail_code(code::revision_overflow);
        }
        expected = program_routing_reset_store(current->snapshot.revision, operation_id,
                                               timestamp::format_record_time(clock.wall_now()));
        if (auto checked = deadline_check(stage_expired); !checked) return checked;
        if (!pr::write_program_routing_store(saved, expected)) return fail_code(code::write_failed);
    } else {
        if (receipt->revision != current->snapshot.revision || !is_reset_settings(current->snapshot.settings)) {
            return fail_code(code::context_changed);
        }
        expected = *current;
    }

    auto back = pr::read_program_routing_store(*dir);
    if (!back) return back.failure();
    if (*back != expected) return fail_code(code::save_result_unknown);

    auto paths = deletion_list(*dir, stage_expired);
    if (!paths) return paths.failure();
    return delete_files(*dir, *paths, stage_expired);
}

}  // namespace pyrrox::cache_clear_worker
