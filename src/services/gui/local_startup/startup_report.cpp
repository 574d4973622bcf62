/*
 * A detached thread keeps the report file current, while exports and the wait window's text encode
 * snapshots of their own. Wakers set a flag under the channel's mutex; the writer takes it, lets
 * go of the mutex and only then snapshots, encodes and writes, so a waker never waits for file
 * work. The round counters let a caller tell when a write that began after its own wake-up is
 * over. Exports go through a separate queue with its own mutex.
 */
#include "services/gui/local_startup/startup_report.h"

#include <atomic>
#include <memory>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/thread.h"
#include "foundation/uuid_v4.h"

namespace pyrrox::local_startup {
namespace {

// The writer's wake-up channel: capacity one, never closed (the writer runs
// for the rest of the process).
struct ReportWriterChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable idle;
    bool pending = false;
    // True from taking up a wake-up until the writer is back under the lock; `pending` may be true
    // at the same time, for the round after.
    bool writing = false;
    // Rounds the writer took up and finished, in order.
    std::uint64_t rounds_begun = 0;
    // One behind `rounds_begun` while a round is under way, equal to it otherwise.
    std::uint64_t rounds_ended = 0;
};

std::atomic<std::uint64_t> report_writes{0};

void write_startup_report_once() {
    // Taken after the wake-up was cleared, so a change that misses this snapshot finds the flag
    // free to ask for another round.
    const auto snapshot = snapshot_local_startup_status();
    // Skipped rounds (no roaming folder, an encoding error, a failed write)
    // leave the previous file in place; the next wake-up tries again.
    auto path = app_paths::data_file(app_paths::Root::Roaming, {}, kStartupReportFileName);
    if (!path) return;
    auto encoded = encode_local_startup_status(snapshot);
    if (!encoded) return;
    // The encoder leaves out the final line feed; the file on disk gets one, an exported report
    // does not.
    encoded->push_back('\n');
    if (write_file_atomically(*path, *encoded)) report_writes.fetch_add(1, std::memory_order_relaxed);
}

[[noreturn]] void run_startup_report_writer(const std::shared_ptr<ReportWriterChannel>& channel) {
    for (;;) {
        {
            std::unique_lock lock(channel->mutex);
            // False on the first pass, when no round has run yet. Later a round counts as ended
            // even if it wrote nothing, so nobody waits on a skipped one.
            if (channel->writing) ++channel->rounds_ended;
            channel->writing = false;
            channel->idle.notify_all();
            channel->changed.wait(lock, [&] { return channel->pending; });
            // Cleared before the write and under the same lock hold: three wake-ups during round 4
            // set it again and lead to round 5 alone.
            channel->pending = false;
            channel->writing = true;
            ++channel->rounds_begun;
        }
        write_startup_report_once();
    }
}

// The set-once slot: the channel of a started writer, or nothing when its
// thread could not be started (then nothing is ever written).
// Never destroyed, like the status it writes.
std::shared_ptr<ReportWriterChannel> report_writer_channel() {
    // The first caller starts the thread while concurrent first callers wait for the static. A
    // failed start is remembered as null and not tried again.
    static const auto* channel = new std::shared_ptr<ReportWriterChannel>([] {
        auto made = std::make_shared<ReportWriterChannel>();
        auto started = start_detached_thread("startup-report-writer", [made] { run_startup_report_writer(made); });
        return started ? made : nullptr;
    }());
    return *channel;
}

}  // namespace

void wake_startup_report_writer() {
    auto channel = report_writer_channel();
    if (!channel) return;
    std::lock_guard lock(channel->mutex);
    channel->pending = true;
    channel->changed.notify_one();
}

bool wait_startup_report_writer_idle(std::chrono::milliseconds limit) {
    auto channel = report_writer_channel();
    if (!channel) return true;
    std::unique_lock lock(channel->mutex);
    // The answer holds only at that moment: the mutex is released on return, and a later wake-up
    // starts new work.
    return channel->idle.wait_for(lock, limit, [&] { return !channel->pending && !channel->writing; });
}

std::optional<std::uint64_t> wake_startup_report_round() {
    auto channel = report_writer_channel();
    if (!channel) return std::nullopt;
    std::lock_guard lock(channel->mutex);
    channel->pending = true;
    channel->changed.notify_one();
    // While round 4 writes, its snapshot may already be taken, so the answer is 5. With the writer
    // idle after round 4 it is 5 too, and a second wake-up before round 5 begins gets the same
    // number.
    return channel->rounds_begun + 1;
}

bool startup_report_round_ended(std::uint64_t round) {
    auto channel = report_writer_channel();
    if (!channel) return true;
    std::lock_guard lock(channel->mutex);
    return channel->rounds_ended >= round;
}

std::uint64_t startup_report_writes() { return report_writes.load(std::memory_order_relaxed); }

Result<std::string> export_startup_report(const KnownFolderResolver& folders) {
    auto folder = folders(platform::KnownFolder::Downloads);
    // Documents is asked for only when Downloads cannot be resolved.
    if (!folder) folder = folders(platform::KnownFolder::Documents);
    if (!folder) return fail(std::string(kReportDirectoryUnavailable));
    const auto snapshot = snapshot_local_startup_status();
    auto id = uuid::random_v4();
    if (!id) return fail(std::string(kReportExportFailed));
    const platform::Path path = *folder / ("pyrrox-startup-" + uuid::to_canonical_text(*id) + ".json");
    auto encoded = encode_local_startup_status(snapshot);
    if (!encoded) return fail(std::string(kReportEncodeFailed));
    // A new name every time, created only when free: an export never replaces
    // a file, whoever made it.
    auto file = platform::create_new_file(path);
    if (!file) return fail(std::string(kReportExportFailed));
    if (!platform::write_all(*file, *encoded)) return fail(std::string(kReportExportFailed));
    return path.string();
}

std::string startup_report_text(std::string_view header, const LocalStartupSnapshot& snapshot) {
    auto encoded = encode_local_startup_status(snapshot);
    std::string joined(header);
    joined += "\n\n";
    // A failed encoding still gives a text, with the failure code in place of the report.
    joined += encoded ? *encoded : std::string(kReportEncodeFailed);
    std::string text;
    text.reserve(joined.size() + joined.size() / 16);
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // Drops the CR of an existing CR LF, because the LF step puts one back: "a\r\nb\n" becomes
        // "a\r\nb\r\n", not "a\r\r\nb\r\n". A lone CR is kept.
        if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') continue;
        if (joined[i] == '\n') text += '\r';
        text += joined[i];
    }
    return text;
}

void StartupLocalActions::send(Request request) {
    std::lock_guard lock(mutex_);
    // A request sent after closing is dropped without notice; those queued earlier stay.
    if (closed_) return;
    queue_.push_back(request);
    changed_.notify_one();
}

void StartupLocalActions::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

std::optional<StartupLocalActions::Request> StartupLocalActions::receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // Tests the queue and not `closed_`, so requests queued before closing are still handed out.
    // Empty here can only mean closed.
    if (queue_.empty()) return std::nullopt;
    auto request = queue_.front();
    queue_.pop_front();
    return request;
}

void run_startup_local_actions(StartupLocalActions& actions, const std::function<void(std::string)>& set_text,
                               const KnownFolderResolver& folders) {
    while (auto request = actions.receive()) {
        if (*request != StartupLocalActions::Request::export_report) continue;
        // Runs outside the queue's mutex, so a sender does not wait for the export's file work.
        auto exported = export_startup_report(folders);
        set_text(exported ? std::string(kExportSavedText) + *exported : std::string(kExportUnavailableText));
    }
}

}  // namespace pyrrox::local_startup
