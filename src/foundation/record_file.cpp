#include "foundation/record_file.h"

#include "foundation/uuid_v4.h"

namespace pyrrox::record_file {

Result<std::string> read_capped(platform::File& file, const Path& path, std::optional<std::uint64_t> max_bytes) {
    if (!max_bytes) return platform::read_all(file);
    auto identity = platform::handle_identity(file);
    if (!identity) return identity.failure();
    if (identity->size > *max_bytes) {
        return fail(Errc::too_large, path.string() + " is " + std::to_string(identity->size) + " bytes, more than the limit of " +
                    std::to_string(*max_bytes) + " bytes");
    }
    auto bytes = platform::read_up_to(file, *max_bytes + 1);
    if (!bytes) return bytes;
    if (bytes->size() > *max_bytes) {
        return fail(Errc::too_large, path.string() + " grew past the limit of " + std::to_string(*max_bytes) +
                    " bytes while it was read");
    }
    return bytes;
}

Result<std::optional<std::string>> read_file_capped(const Path& path, std::optional<std::uint64_t> max_bytes) {
    auto file = platform::open_for_reading(path);
    if (!file) {
        if (platform::is_not_found(file.failure())) return std::optional<std::string>{};
        return file.failure();
    }
    auto bytes = read_capped(*file, path, max_bytes);
    if (!bytes) return bytes.failure();
    return std::optional<std::string>{std::move(bytes).value()};
}

Result<Path> set_file_aside(const Path& path, std::string_view suffix, std::string_view what) {
    const std::string failed = "set aside " + std::string(what) + " failed (" + path.string();
    // The numbered names first, so that the first few read in order; past
    // them (another program may have taken every one) a random name, which
    // no planted file can foresee.
    const int tries = kAsideNames + kRandomAsideTries;
    for (int n = 1; n <= tries; ++n) {
        Path aside = path;
        if (n <= kAsideNames) {
            aside += std::string(suffix) + (n == 1 ? "" : "-" + std::to_string(n));
        } else {
            auto random = uuid::random_v4();
            if (!random) return fail(failed + "): " + random.error());
            aside += std::string(suffix) + "-" + uuid::to_canonical_text(*random);
        }
        if (auto moved = platform::move_file_no_replace_write_through(path, aside); !moved) {
            if (platform::is_already_exists(moved.failure())) continue;
            return fail(failed + " -> " + aside.string() + "): " + moved.error(), moved.failure().os_code);
        }
        return aside;
    }
    return fail(failed + "): every name tried is taken");
}

namespace {

// Why the entry at `path` cannot serve as `kind`, or nothing.
std::optional<std::string> refusal_of(const Path& path, EntryKind kind) {
    auto entry = platform::link_metadata(path);
    if (!entry) return std::nullopt;  // absent, or a folder on the way refused: not this name's fault
    if (entry->is_symlink) return std::string("a link");
    if (kind == EntryKind::Folder) return std::nullopt;
    auto file = platform::open_regular_file_for_reading(path);
    if (file || !platform::is_refused_file(file.failure())) return std::nullopt;
    // The entry is no link: a link refused is a folder on the way.
    if (file.failure().code == platform::kLinkRefused) return std::nullopt;
    return file.error();
}

}  // namespace

Result<std::optional<std::string>> set_unusable_entry_aside(const Path& path, EntryKind kind, std::string_view suffix,
                                                            std::string_view what) {
    const auto why = refusal_of(path, kind);
    if (!why) return std::optional<std::string>{};
    auto aside = set_file_aside(path, suffix, what);
    if (!aside) return aside.failure();
    // A writer that does not hold the file's lock may have put a usable file
    // in its place between the look and the move: that one goes back.
    if (!refusal_of(*aside, kind)) {
        if (auto back = platform::move_file_no_replace_write_through(*aside, path); !back) {
            return fail("set aside " + std::string(what) + " failed (" + path.string() + "): a usable entry took its place and was moved to " +
                        aside->string() + "; moving it back failed: " + back.error());
        }
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::string(what) + " " + path.string() + " set aside as " + aside->string() +
                                      " (" + *why + ")"};
}

Result<std::uint64_t> next_revision(std::uint64_t stored, std::uint64_t expected, std::string_view conflict,
                                    std::string_view overflow) {
    if (stored != expected) {
        return fail(std::string(conflict) + " expected=" + std::to_string(expected) + " actual=" +
                    std::to_string(stored));
    }
    if (stored == UINT64_MAX) return fail(std::string(overflow));
    return stored + 1;
}

}  // namespace pyrrox::record_file
