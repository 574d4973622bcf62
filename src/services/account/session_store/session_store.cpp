#include "services/account/session_store/session_store.h"

#include <array>
#include <utility>

#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/tombstone.h"
#include "vocabulary/text.h"

namespace pyrrox::session_store {
namespace {

using MaybeSession = std::optional<AuthSession>;

// The store's session, read once the state said it must be (steps 3 to 6 of a load).
Result<MaybeSession> read_stored_session(const SessionStoreDeps& deps) {
    auto operation = deps.cache_clear->read_operation();
    if (!operation) return operation.failure();
    if (*operation && (*operation)->auth_reset_pending) return MaybeSession{};

    auto tombstone = session_tombstone_path();
    if (!tombstone) return tombstone.failure();
    auto present = session_tombstone_present(*tombstone);
    if (!present) return present.failure();
    if (*present) return MaybeSession{};

    auto current = read_session_credential(kSessionEntry);
    if (!current) return current.failure();
    if (*current) {
        auto session = parse_stored_session(**current, *deps.clock);
        if (!session) return session.failure();
        return MaybeSession{std::move(session).value()};
    }

    auto legacy = read_session_credential(kLegacySessionEntry);
    if (!legacy) return legacy.failure();
    if (!*legacy) return MaybeSession{};
    auto session = parse_stored_session(**legacy, *deps.clock);
    if (!session) return session.failure();
    if (auto committed = commit_native_session(*session, deps); !committed) return committed.failure();
    return MaybeSession{std::move(session).value()};
}

// Step 7: the first load to finish fills the state; every later one returns that.
Result<LoadedSession> keep_loaded(SessionState& state, MaybeSession found) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    if (!(*fields)->loaded) {
        (*fields)->session = std::move(found);
        (*fields)->loaded = true;
    }
    return LoadedSession{(*fields)->session, (*fields)->epoch};
}

// A process of the cache-clear operation that still runs refuses the commit.
Result<void> refuse_while_running(CacheClearSeam& seam, const ProcessStamp& process) {
    auto presence = seam.check_process(process);
    if (!presence) return presence.failure();
    if (*presence == ProcessPresence::Alive) return fail_code(kCacheClearAuthBusy);
    return success();
}

struct Supersede {
    std::string id;
    std::uint64_t auth_revision = 0;
};

// Steps 1 and 2 of a commit: whether the cache-clear operation lets it go on,
// and which operation's sign-out it supersedes.
Result<std::optional<Supersede>> check_cache_clear(CacheClearSeam& seam) {
    auto operation = seam.read_operation();
    if (!operation) return operation.failure();
    if (!*operation) return std::optional<Supersede>{};
    const RecordedCacheClearOperation& op = **operation;
    if (op.worker_active) {
        if (auto r = refuse_while_running(seam, op.owner); !r) return r.failure();
    }
    if (op.child) {
        if (auto r = refuse_while_running(seam, *op.child); !r) return r.failure();
    }
    // A completed clear is final: a later sign-in has no sign-out of it to supersede.
    if (op.completed) return std::optional<Supersede>{};
    if (!op.auth_reset_pending && !op.auth_cleared && !op.auth_result_present) return std::optional<Supersede>{};
    return std::optional<Supersede>{Supersede{op.id, op.auth_revision}};
}

}  // namespace

Result<LoadedSession> load_native_session(SessionState& state, const SessionStoreDeps& deps) {
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        if ((*fields)->loaded) return LoadedSession{(*fields)->session, (*fields)->epoch};
    }
    auto io = begin_session_io(state);
    if (!io) return io.failure();
    auto found = read_stored_session(deps);
    if (!found) return found.failure();
    return keep_loaded(state, std::move(found).value());
}

Result<void> commit_native_session(const AuthSession& session, const SessionStoreDeps& deps) {
    auto supersede = check_cache_clear(*deps.cache_clear);
    if (!supersede) return supersede.failure();

    auto tombstone = session_tombstone_path();
    if (!tombstone) return tombstone.failure();
    if (auto r = write_session_tombstone(*tombstone, kTombstoneSessionCommit, *deps.clock); !r) return r;

    if (auto r = write_session_credential(session.serialize()); !r) return r;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kOtherCopies{{
        {kFormerServiceName, kSessionEntry},
        {kServiceName, kLegacySessionEntry},
        {kFormerServiceName, kLegacySessionEntry},
    }};
    for (const auto& [service, entry] : kOtherCopies) {
        if (auto r = delete_credential_entry(service, entry); !r) return r;
    }

    if (*supersede) {
        if (auto r = deps.cache_clear->supersede((*supersede)->id, (*supersede)->auth_revision); !r) return r;
    }
    return remove_session_tombstone(*tombstone);
}

void apply_session_headers(RequestHeaders& headers, const AuthSession& session) {
    headers.insert_or_assign("Authorization", session.auth_data);
    if (session.device_token && !text::trim(*session.device_token).empty()) {
        headers.insert_or_assign("devicetoken", *session.device_token);
    }
}

void apply_session_credentials(json::Value& params, RequestHeaders& headers, const std::optional<AuthSession>& session) {
    if (!session) return;
    apply_session_headers(headers, *session);
    params["token"] = session->auth_token;
}

}  // namespace pyrrox::session_store
