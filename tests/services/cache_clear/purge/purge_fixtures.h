// A simulated machine with the cache-clear store and retired folders for the
// purge's tests: folders planted under the local application data folder,
// retired with the identity they have now, and a foreign folder beside them
// whose bytes must survive every deletion.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"
#include "../store/store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_purge::testing {

namespace fs = std::filesystem;
using cache_clear::RetiredTarget;
using cache_clear::Target;
using cache_clear::TargetKind;

inline void put(const fs::path& path, const std::string& bytes) { cache_clear::testing::put_file(path, bytes); }

struct PurgeMachine {
    pyrrox::testing::TempMachine machine;
    cache_clear::CacheClearEnvironment environment = cache_clear::testing::test_environment();
    fs::path foreign = environment.local_app_data.parent_path() / "Documents" / "foreign";

    PurgeMachine() {
        put(foreign / "keep.txt", "foreign bytes");
        put(foreign / "inner" / "deep.txt", "deeper foreign bytes");
        // The state file exists before any generation folder does.
        store_with({});
    }

    fs::path folder_of(const Target& target) const {
        return *cache_clear::resolve_cache_clear_target_path(environment, target);
    }

    // The target retired with its folder's identity now (a missing folder
    // keeps an identity of its own).
    RetiredTarget retired(const Target& target) const {
        RetiredTarget r;
        r.target = target;
        r.operation_id = cache_clear::testing::kOperationId;
        if (auto identity = cache_clear::read_directory_identity(folder_of(target)); identity && *identity) {
            r.identity = **identity;
        } else {
            r.identity = cache_clear::DirectoryIdentity{{}, 7, 9};
        }
        return r;
    }

    // The store with these retired targets (and the active profile given).
    void store_with(const std::vector<RetiredTarget>& targets,
                    std::optional<std::string> active = std::string(cache_clear::testing::kActiveProfile)) const {
        cache_clear::CacheClearTransaction transaction;
        transaction.change = [&](cache_clear::Store& store) -> Result<void> {
            store.retired_targets = targets;
            store.active_profile = active;
            return success();
        };
        auto stored = cache_clear::run_cache_clear_transaction(environment, transaction);
        ASSERT_TRUE(stored) << stored.error();
    }

    cache_clear::Store store() const {
        auto read = cache_clear::read_cache_clear_state(environment);
        EXPECT_TRUE(read) << read.error();
        return read ? read->store : cache_clear::Store{};
    }

    void expect_foreign_intact() const {
        EXPECT_EQ(cache_clear::testing::file_bytes(foreign / "keep.txt"), "foreign bytes");
        EXPECT_EQ(cache_clear::testing::file_bytes(foreign / "inner" / "deep.txt"), "deeper foreign bytes");
    }
};

// The entries below `folder` (a link counted, not followed).
inline std::size_t count_entries(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace pyrrox::cache_clear_purge::testing
