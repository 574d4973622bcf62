#include "services/kernel/security_posture/security_posture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/json/writer.h"
#include "foundation/one_answer.h"
#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "platform/clock.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/kernel/security_posture/kernel_validation.h"

namespace pyrrox::security_posture {
namespace {

using SteadyClock = std::chrono::steady_clock;
using PostureAnswer = Result<SecurityPosture>;

// The running posture workers, process-wide. Never destroyed: a worker nobody
// waits for gives its place back while the process may be ending.
struct PostureWorkers {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t running = 0;
};

PostureWorkers& posture_workers() {
    static PostureWorkers* workers = new PostureWorkers();
    return *workers;
}

void give_back_worker_place() {
    PostureWorkers& workers = posture_workers();
    {
        std::lock_guard lock(workers.mutex);
        if (workers.running > 0) --workers.running;
    }
    workers.freed.notify_one();
}

Error deadline_exceeded(std::chrono::nanoseconds deadline) {
    return fail("security posture validation deadline exceeded after " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()) + "ms");
}

bool posture_regular_file(const platform::Path& path) {
    auto metadata = platform::file_metadata(path);
    return metadata && metadata->is_regular;
}

void add_finding(std::vector<SecurityPostureFinding>& findings, std::string_view code, std::string detail) {
    findings.push_back({std::string(code), FindingSeverity::high, std::move(detail)});
}

// A rule-set folder that can be listed and holds at least one entry, whatever
// the entry is (one whose details cannot be read counts too).
bool rule_set_folder_usable(const platform::Path& folder) {
    auto metadata = platform::file_metadata(folder);
    if (!metadata || !metadata->is_directory) return false;
    auto entries = platform::list_directory(folder);
    return entries && !entries->empty();
}

Result<std::optional<kernel_process::KernelVersionManifest>> load_version_manifest(const platform::Path& path) {
    if (!posture_regular_file(path)) return std::optional<kernel_process::KernelVersionManifest>{};
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    // The installer writes a few hundred bytes; the launch refuses more than the cap too.
    auto text = platform::read_up_to(*file, kernel_process::kKernelVersionManifestLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kernel_process::kKernelVersionManifestLimit) {
        return fail(path.string() + " is larger than " + std::to_string(kernel_process::kKernelVersionManifestLimit) +
                    " bytes");
    }
    auto manifest = kernel_process::KernelVersionManifest::parse(*text);
    if (!manifest) return manifest.failure();
    return std::optional<kernel_process::KernelVersionManifest>(std::move(manifest).value());
}

// The collection, on the worker thread: the findings in this order.
PostureAnswer collect_security_posture(const std::optional<platform::Path>& base, std::chrono::nanoseconds remaining) {
    std::vector<SecurityPostureFinding> findings;
    const platform::Path kernel = kernel_process::resolve_kernel_binary(base);
    const bool kernel_present = !kernel.empty() && posture_regular_file(kernel);
    if (!kernel_present) add_finding(findings, finding_code::kMissingKernelBinary, kernel.string());

    auto folder = resource_folder::resolve_resource_binaries_dir(base);
    if (!folder) return folder.failure();

    const platform::Path license = *folder / "sing-box-LICENSE";
    if (!posture_regular_file(license)) add_finding(findings, finding_code::kMissingLicense, license.string());
    const platform::Path rule_set_manifest = *folder / "sing-box-rule-set-version.json";
    if (!posture_regular_file(rule_set_manifest)) {
        add_finding(findings, finding_code::kMissingRuleSetManifest, rule_set_manifest.string());
    }
    const platform::Path rule_sets = *folder / "sing-box-rule-set";
    if (!rule_set_folder_usable(rule_sets)) add_finding(findings, finding_code::kMissingRuleSet, rule_sets.string());
    const platform::Path routing_rules = *folder / "routing-rules.json";
    if (!posture_regular_file(routing_rules)) add_finding(findings, finding_code::kMissingRoutingRules, routing_rules.string());

    const platform::Path version_manifest = *folder / kernel_process::kKernelVersionManifestName;
    auto manifest = load_version_manifest(version_manifest);
    if (!manifest) return manifest.failure();
    if (!*manifest) add_finding(findings, finding_code::kMissingVersionManifest, version_manifest.string());

    if (*manifest && kernel_present) {
        if (auto checked = validate_kernel_binary(kernel, **manifest, findings, remaining); !checked) {
            return checked.failure();
        }
    }

    SecurityPosture posture;
    posture.checked = true;
    posture.blocked = std::any_of(findings.begin(), findings.end(),
                                  [](const SecurityPostureFinding& f) { return f.severity == FindingSeverity::high; });
    posture.findings = std::move(findings);
    posture.checked_at = timestamp::format_rfc3339_utc(platform::now());
    return posture;
}

}  // namespace

std::string_view severity_name(FindingSeverity severity) {
    switch (severity) {
        case FindingSeverity::info: return "info";
        case FindingSeverity::warn: return "warn";
        case FindingSeverity::high: return "high";
    }
    return "high";
}

std::string SecurityPosture::serialize() const {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("checked");
    writer.boolean(checked);
    writer.key("blocked");
    writer.boolean(blocked);
    writer.key("findings");
    writer.begin_array();
    for (const auto& finding : findings) {
        writer.begin_object();
        writer.key("code");
        writer.string(finding.code);
        writer.key("severity");
        writer.string(severity_name(finding.severity));
        writer.key("detail");
        writer.string(finding.detail);
        writer.end_object();
    }
    writer.end_array();
    writer.key("checkedAt");
    writer.string(checked_at);
    writer.end_object();
    return writer.take();
}

json::Value SecurityPosture::to_value() const {
    json::Value list = json::Value::array();
    for (const auto& finding : findings) {
        list.push_back(json::Value{{"code", finding.code},
                                   {"severity", std::string(severity_name(finding.severity))},
                                   {"detail", finding.detail}});
    }
    return json::Value{{"checked", checked}, {"blocked", blocked}, {"findings", std::move(list)},
                       {"checkedAt", checked_at}};
}

Result<SecurityPosture> validate_security_posture_with_deadline(const std::optional<platform::Path>& base,
                                                                std::chrono::nanoseconds deadline) {
    const auto started = SteadyClock::now();
    if (deadline <= std::chrono::nanoseconds::zero()) return deadline_exceeded(std::chrono::nanoseconds::zero());
    const auto until = started + deadline;

    PostureWorkers& workers = posture_workers();
    {
        std::unique_lock lock(workers.mutex);
        if (!workers.freed.wait_until(lock, until, [&] { return workers.running < kPostureWorkerLimit; })) {
            return deadline_exceeded(deadline);
        }
        ++workers.running;
    }
    const auto remaining = deadline - (SteadyClock::now() - started);
    if (remaining <= std::chrono::nanoseconds::zero()) {
        give_back_worker_place();
        return deadline_exceeded(deadline);
    }

    auto [sender, receiver] = one_answer_channel<PostureAnswer>();
    auto shared_sender = std::make_shared<AnswerSender<PostureAnswer>>(std::move(sender));
    auto started_worker = start_detached_thread("pyrrox-security-posture", [shared_sender, base, remaining] {
        // The place travels with the thread: it is given back when the thread
        // ends, also after its caller gave up or when the collection panics.
        struct PlaceReturn {
            ~PlaceReturn() { give_back_worker_place(); }
        } place_return;
        shared_sender->send(collect_security_posture(base, remaining));
    });
    if (!started_worker) {
        give_back_worker_place();
        return fail("failed to start security posture worker: " + started_worker.error());
    }
    shared_sender.reset();

    if (auto answer = receiver.receive_until(until)) return std::move(*answer);
    if (SteadyClock::now() >= until) return deadline_exceeded(deadline);
    return fail("security posture validation worker terminated unexpectedly");
}

Result<void> require_security_posture(const std::optional<platform::Path>& base, std::chrono::nanoseconds deadline) {
    auto posture = validate_security_posture_with_deadline(base, deadline);
    if (!posture) return posture.failure();
    if (posture->blocked) return fail(std::string(kPostureBlocked));
    return success();
}

std::size_t running_posture_workers() {
    PostureWorkers& workers = posture_workers();
    std::lock_guard lock(workers.mutex);
    return workers.running;
}

std::optional<platform::Path> posture_base() {
    auto installation = kernel_process::current_installation_dir();
    if (!installation) return std::nullopt;
    return std::move(installation).value();
}

}  // namespace pyrrox::security_posture
