// Only the client's own elevated processes change the connection. Any program
// of the user can write runtime-intent.json and runtime-snapshot.json, so an
// elevated process believes each only when it is, byte for byte, the copy the
// client's elevated writer left beside it in the private folder
// (%ProgramData%\pyrrox-desktop\kernel, which only SYSTEM and Administrators
// can change): every `write_runtime_intent` and `write_runtime_snapshot` of
// an elevated process writes the file, then that copy. The copy is the
// proof; the files' format is unchanged, and readers that only show them
// read them as before.
//
// An elevated process's repairing load (`load_runtime_state_files`) takes a
// file that is not its copy (another content, any other revision, a replay
// of an earlier one of the client's, a torn file, a link, or no file) for
// another program's work: it sets the file aside beside itself as
// "<name>.damaged" (then "-2" and on), puts the copy back in its place and
// goes on with the copy, so the running connection stays as the person left
// it. Each refusal is counted in the private folder (the window tells the
// person) and named in the runtime attempt trace once the state's locks are
// released. A process that is not elevated cannot prove anything and loads
// the files as they are; what it writes is not believed by the elevated side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/state/runtime_state_store/state_paths.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

// The two proven files, by the roaming file's name.
enum class ProvenFile { Intent, Snapshot };

inline constexpr std::string_view kStateRefusalsFileName = "runtime-state-refusals.txt";
inline constexpr std::string_view kStateAsideSuffix = ".damaged";
// The attempt trace's stages for a file set aside.
inline constexpr std::string_view kIntentSetAsideStage = "runtime-intent-set-aside";
inline constexpr std::string_view kSnapshotSetAsideStage = "runtime-snapshot-set-aside";

// Whether this process is elevated, so that what it writes carries the proof
// and what it loads is asked for it. A failed check counts as not elevated.
bool process_proves_runtime_state();

// Whether `bytes` are a file the loader would use (the intent: of this
// schema, with a revision).
bool proven_file_usable(ProvenFile file, std::string_view bytes);

// The copy in the private folder; nothing when there is none (or the folder
// is not private). Read with the file's own cap.
Result<std::optional<std::string>> read_proven_copy(ProvenFile file);

// Writes the copy, the private folder made ready first. Called by the
// writers in an elevated process once the file itself is written.
Result<void> write_proven_copy(ProvenFile file, std::string_view bytes);

// The acceptance step of an elevated process's repairing load, for both
// files, under the state's locks (see above). With no copy of either yet (a
// first start of a build that keeps them) a usable file is taken as its
// copy; once one has a copy, a file without one was never written by the
// elevated side and is set aside with nothing put back.
// Never fails the load: a copy that cannot be read counts as none, and a
// set-aside that fails leaves the copy written over the file all the same;
// a file another program holds open is left to the loader's read error.
void accept_runtime_state_files(const RuntimeStatePaths& paths);

// How many files the elevated side has set aside, ever (0 when none or
// unreadable): the window tells the person when it grows.
std::uint64_t runtime_state_refusal_count();

// Names in the attempt trace each refusal this thread made; called once the
// state's locks are released (the trace's writer is taken before them).
void tell_runtime_state_refusals();

}  // namespace pyrrox::runtime_state_store
