// The observation exchange between processes: every process that observes
// program routing rewrites, about ten times a second while a manual report is
// bound, one producer file in that report's folder under the machine's common
// application data folder. The file carries who wrote it, the report, the
// allow-list projection of the process's observation report, the owner
// evidence it first saw for the report, and the acknowledgement of the close
// request the report's finaliser writes beside it (see
// exchange_collection.h). Files are never deleted.
//
// The folders are shared by every local user, so none of them may be a link:
// the exchange refuses a link or junction at every existing folder below the
// known folder it starts from, and writes only through the atomic writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "foundation/uuid_v4.h"
#include "platform/files.h"
#include "services/program_routing/observer/observation_scope.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

inline constexpr std::string_view kExchangeSchema = "program-routing-exchange-v1";
inline constexpr std::string_view kExchangeFolderName = "manual-routing-observers";
inline constexpr std::string_view kCloseRequestFileName = "close-request.json";
inline constexpr std::string_view kProducerFilePrefix = "producer-";
inline constexpr std::uint64_t kMaxProducerFileBytes = 262144;
inline constexpr std::uint64_t kMaxCloseRequestBytes = 4096;
inline constexpr std::chrono::milliseconds kExchangeCyclePause{100};
inline constexpr std::string_view kProducerAckMeaning = "snapshot-watermark-only";
inline constexpr std::string_view kExchangeThreadName = "routing-observation-exchange";

// The exchange root: "manual-routing-observers" in the common client folder
// (%ProgramData%\pyrrox-desktop, from the known folder), or beside the user's
// roaming marker when the common folder cannot be told. `base` is the known
// folder it hangs from; links are looked for below it.
struct ExchangeRoot {
    platform::Path base;
    platform::Path root;
};
Result<ExchangeRoot> resolve_exchange_root();

// The report folder of `scope` under the root, after refusing a link or
// junction (or anything but a folder) at each existing folder from the
// client folder down to it: "exchange folder is not a plain folder: <path>".
Result<platform::Path> exchange_report_directory(const ExchangeRoot& root, const ObservationScope& scope);

// Who wrote a producer file.
struct ProducerIdentity {
    std::string instance;             // 32 lowercase hex digits of a random UUID
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;  // file-time count; 0 when unreadable
    std::string image_hash;           // hash_image_path_lowercase; "" when unreadable

    bool operator==(const ProducerIdentity&) const = default;
    static const json::RecordSchema<ProducerIdentity>& schema();
    // An object by key (`instance`, `pid`, `creationTime`, `imageHash`) or an
    // array of exactly these four; failures name "struct ProducerIdentity".
    static Result<ProducerIdentity> deserialize(const json::Value& value);
    json::Value to_value() const;
};

// The lowercase hex SHA-256 of the image path as the system reports it,
// lower-cased (full Unicode), as UTF-8; nothing normalised.
std::string hash_image_path_lowercase(std::string_view image_path);

// This process's identity with `instance`: creation time and image hash from
// the running process, 0 and "" when it cannot be read.
ProducerIdentity current_producer_identity(std::string instance);

// The close request's id when `document` is a close request (an object with
// `scope` and `requestId`, or an array of exactly those two) for `bound`
// exactly and its id is 32 hex digits of either case; nothing otherwise.
std::optional<std::string> accepted_close_request_id(const json::Value& document, const ObservationScope& bound);

// Whether `text` is exactly `length` hex digits of either case.
bool is_hex_digits(std::string_view text, std::size_t length);

// "producer-<instance>.json".
std::string producer_file_name(std::string_view instance);

// One producer's exchange state and cycle. The thread runs one cycle, pauses
// 100 ms, and again, for the life of the process; tests run cycles directly.
class DiagnosticExchange {
public:
    explicit DiagnosticExchange(ProducerIdentity identity) : identity_(std::move(identity)) {}

    // One cycle: skipped without a bound scope (or while the scope lock is
    // held elsewhere or broken); otherwise the export revision grows and the
    // producer file is written, a failure to write it counted.
    void run_cycle();

    const ProducerIdentity& identity() const { return identity_; }
    std::uint64_t export_revision() const { return export_revision_; }
    std::uint64_t write_failures() const { return write_failures_; }

private:
    Result<void> write_export(const ObservationScope& scope, json::Value report);

    ProducerIdentity identity_;
    std::optional<ObservationScope> previous_scope_;
    std::optional<json::Value> cached_owner_;
    std::uint64_t export_revision_ = 0;
    std::uint64_t write_failures_ = 0;
};

// Runs the cycles until `stop` is asked for (the process's thread only on its
// way out).
void run_diagnostic_exchange(ProducerIdentity identity, Sleeper& sleeper = real_sleeper(), std::stop_token stop = {});

// What the exchange thread's start uses; the defaults are the real ones.
struct ExchangeThreadSeams {
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    uuid::RandomSource random;
    Sleeper* sleeper = nullptr;
    // Ends the cycles; none given: the process's own stop, asked only by
    // `stop_observation_exchange_before_exit`.
    std::stop_token stop;
};

// The thread's body: draws the instance, reads this process's identity and
// runs the cycles. When the random source fails it ends with "could not
// retrieve random bytes for uuid: <error>" (kept as the last start failure)
// and clears the started flag, so a later start tries again.
void start_diagnostic_exchange(const ExchangeThreadSeams& seams);

// Starts the exchange thread once per process; every later call returns at
// once. A thread that cannot start clears the flag again (nothing counted).
void spawn_observation_exchange_threads();
void spawn_observation_exchange_threads(ExchangeThreadSeams seams);

// On the way out of the process: asks the exchange thread to stop and waits
// at most `limit` for it to end; false when it is still running. The thread
// is not started again after this.
bool stop_observation_exchange_before_exit(std::chrono::milliseconds limit);

// Whether the exchange thread was started (and has not given up).
bool observation_exchange_started();
// Why the last exchange thread ended early, when one did.
std::optional<std::string> last_exchange_start_failure();

}  // namespace pyrrox::routing_observer
