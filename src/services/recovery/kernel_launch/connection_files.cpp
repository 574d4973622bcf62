/*
 * Clears the way for a recovery in two separate jobs: moving entries that the readers refuse out
 * of their places, and deleting the connection files a kernel launch left. For the first, lists of
 * ClientEntry are built and set_aside tries them in order, turning each result worth telling into
 * a note. The notes go back to the caller and also into a process-wide list behind a mutex, which
 * take_set_aside_notes empties. The second job gathers error texts and carries on, and asks about
 * the kernel's adapter before it gives up the private copy.
 */
#include "services/recovery/kernel_launch/connection_files.h"

#include <mutex>
#include <utility>

#include "foundation/app_paths.h"
#include "foundation/record_file.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/network/kill_switch_cleanup/legacy_firewall.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::kernel_launch {
namespace {

// Takes the lookup's Result as it is, so that a failed lookup becomes one text in `failures` and
// the caller goes on to its next file.
void remove_if_present(const Result<platform::Path>& path, std::vector<std::string>& failures) {
    if (!path) {
        failures.push_back(path.error());
        return;
    }
    if (!platform::file_metadata(*path)) return;
    if (auto removed = platform::remove_file(*path); !removed) {
        failures.push_back(path->string() + ": " + removed.error());
    }
}

Result<platform::Path> in_data_dir(std::string_view name) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    return *folder / std::string(name);
}

// The former line's folder is a sibling of the client's: for a client folder <roaming>/<client>
// this gives <roaming>/<kLegacyClientFolder>.
platform::Path legacy_client_folder(const platform::Path& client) {
    return client.parent_path() / std::string(app_paths::kLegacyClientFolder);
}

Result<platform::Path> legacy_config() {
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    return legacy_client_folder(*client) / std::string(kernel_process::kLegacyKernelConfigFolder) /
           std::string(kernel_process::kLegacyKernelConfigFileName);
}

// The copy names an adapter of the kernel's that is still on the machine (or
// the machine cannot tell).
bool launch_copy_still_needed() {
    auto alias = launched_kernel_adapter();
    if (!alias) return false;
    auto present = kernel_adapter_present(*alias);
    // Only a definite "not there" gives false. A failed query counts as present, because the name
    // in the copy could not be had back once the copy is deleted.
    return !present || *present;
}

constexpr std::string_view kDamagedSuffix = ".damaged";

// Guards g_notes; keep and take_set_aside_notes both lock it, and no other code here touches the
// list.
std::mutex g_notes_mutex;
std::vector<SetAsideNote> g_notes;

// One path to look at. `kind` is what is expected there, `step` is handed on to the note, and
// `what` goes into the call that moves the entry. `what` is only a view, so it must point at text
// that outlives the list, as the literals below do.
struct ClientEntry {
    platform::Path path;
    record_file::EntryKind kind;
    StartupCleanupStep step;
    std::string_view what;
};

// The client's own folders in the roaming folder, outermost first, named
// without creating anything: a link there would be followed by every folder
// creation below.
Result<std::vector<ClientEntry>> client_folders() {
    using record_file::EntryKind;
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    // The order matters: once a linked client folder has been moved, the path of the runtime data
    // folder no longer leads through the link.
    return std::vector<ClientEntry>{
        {*client, EntryKind::Folder, StartupCleanupStep::RouteCleanup, "client folder"},
        {*client / std::string(app_paths::kRuntimeDataFolder), EntryKind::Folder, StartupCleanupStep::RouteCleanup,
         "runtime data folder"},
    };
}

// The names inside them in the order they are looked at: a folder before
// what it holds.
Result<std::vector<ClientEntry>> client_entries() {
    using record_file::EntryKind;
    using Step = StartupCleanupStep;
    // All five lookups have to succeed before anything is listed. One failure gives no entries at
    // all, and set_aside then reports it as a single note.
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    auto data = startup_recovery::sing_box_data_dir();
    if (!data) return data.failure();
    auto journals = system_route::route_state_path();
    if (!journals) return journals.failure();
    auto kill_switch = kill_switch_cleanup::kill_switch_journal_paths();
    if (!kill_switch) return kill_switch.failure();
    const platform::Path legacy = legacy_client_folder(*client);
    const platform::Path legacy_xray = legacy / std::string(kernel_process::kLegacyKernelConfigFolder);
    // Each entry's step decides where its note is counted: the route journals and the former
    // folders under RouteCleanup, the configurations, the selected-node file and the kill-switch
    // journals under OrphanProcessCleanup.
    return std::vector<ClientEntry>{
        {legacy, EntryKind::Folder, Step::RouteCleanup, "former client folder"},
        {legacy_xray, EntryKind::Folder, Step::RouteCleanup, "former kernel folder"},
        {*config, EntryKind::File, Step::OrphanProcessCleanup, "kernel configuration"},
        {*data / std::string(kernel_process::kSelectedNodeFileName), EntryKind::File, Step::OrphanProcessCleanup,
         "selected node file"},
        {legacy_xray / std::string(kernel_process::kLegacyKernelConfigFileName), EntryKind::File,
         Step::OrphanProcessCleanup, "former kernel configuration"},
        {journals->current, EntryKind::File, Step::RouteCleanup, "route journal"},
        {journals->legacy, EntryKind::File, Step::RouteCleanup, "route journal"},
        {(*kill_switch)[0], EntryKind::File, Step::OrphanProcessCleanup, "kill switch journal"},
        {(*kill_switch)[1], EntryKind::File, Step::OrphanProcessCleanup, "kill switch journal"},
    };
}

// Appends to `notes` and never stops early, so one entry that cannot be moved does not keep the
// later ones from being tried.
void set_aside(const Result<std::vector<ClientEntry>>& entries, std::vector<SetAsideNote>& notes) {
    if (!entries) {
        // With no list there is no entry to take a step from, so the note is put under
        // OrphanProcessCleanup whichever lookup failed.
        notes.push_back({StartupCleanupStep::OrphanProcessCleanup,
                         "unusable files not looked for: " + entries.error(), false});
        return;
    }
    for (const auto& entry : *entries) {
        // Three outcomes: a failure gives a note with `moved` false, a text gives a note that
        // keeps the default `moved` true, and an empty optional gives no note.
        auto aside = record_file::set_unusable_entry_aside(entry.path, entry.kind, kDamagedSuffix, entry.what);
        if (!aside) {
            notes.push_back({entry.step, aside.error(), false});
        } else if (*aside) {
            notes.push_back({entry.step, std::move(**aside)});
        }
    }
}

// Appends copies, since the caller still returns its own notes. Two calls that meet the same
// failure therefore leave two notes here until they are taken.
void keep(const std::vector<SetAsideNote>& notes) {
    std::lock_guard lock(g_notes_mutex);
    g_notes.insert(g_notes.end(), notes.begin(), notes.end());
}

}  // namespace

// Takes no coordinator lock, as it looks at folders only.
std::vector<SetAsideNote> set_aside_linked_client_folders() {
    std::vector<SetAsideNote> notes;
    set_aside(client_folders(), notes);
    keep(notes);
    return notes;
}

std::vector<SetAsideNote> set_aside_unusable_client_files() {
    std::vector<SetAsideNote> notes;
    // The folders first and unlocked: the coordinator's lock file lies in
    // them, and no writer replaces a folder, it only makes a missing one.
    set_aside(client_folders(), notes);
    // The files under the coordinator lock, which every writer of theirs
    // holds (a kernel start, the route clearing): between the look and the
    // move no fresh file of another process can take the damaged one's place.
    if (auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(); !coordinator) {
        // Without the lock the files are left alone, but the notes on the folders are still kept
        // and returned.
        notes.push_back({StartupCleanupStep::OrphanProcessCleanup,
                         "unusable files not looked for: " + coordinator.error(), false});
    } else {
        // `coordinator` was declared in the if condition, so it lives to the end of this branch
        // and the lock is held until the last entry has been handled.
        set_aside(client_entries(), notes);
    }
    keep(notes);
    return notes;
}

std::vector<SetAsideNote> take_set_aside_notes() {
    std::lock_guard lock(g_notes_mutex);
    // The swap happens under the lock, so a note that another thread adds meanwhile lands either
    // in this result or in the next one, never in both and never in neither.
    return std::exchange(g_notes, {});
}

std::vector<std::string> remove_kernel_connection_files() {
    std::vector<std::string> failures;
    remove_if_present(app_paths::kernel_config_file(), failures);
    remove_if_present(in_data_dir(kernel_process::kSelectedNodeFileName), failures);
    remove_if_present(legacy_config(), failures);
    // This has to be asked before the removal, because the answer is read from the copy itself. A
    // copy that stays for its adapter is no failure and adds no text.
    if (!launch_copy_still_needed()) {
        if (auto removed = kernel_process::remove_private_kernel_configs(); !removed) {
            failures.push_back(removed.error());
        }
    }
    return failures;
}

}  // namespace pyrrox::kernel_launch
