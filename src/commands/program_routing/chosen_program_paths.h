// The paths the user chose in the program dialog (`choose_program_path`) in
// this run of the client. `inspect_program_path` lists programs only there: a
// page could otherwise have the elevated client list the programs of any
// folder it can read, other users' profiles included.
//
// A chosen folder counts itself; a chosen file counts itself and the folder
// that holds it (the folder whose programs the page offers beside it). Paths
// compare by their normalised form, ignoring letter case; the latest 64
// choices are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kChosenProgramPathLimit = 64;

// Records the dialog's answer; a text the normaliser refuses is not recorded.
void remember_chosen_program_path(std::string_view path, bool directory);

// Whether `normalised` (a path as `normalize_program_path` gives it, without
// strictness) was chosen, itself or as a chosen file's folder.
bool is_chosen_program_path(std::string_view normalised);

// The refusal of any other path: "program path not chosen: path={normalised}".
std::string program_path_not_chosen(std::string_view normalised);

}  // namespace pyrrox::commands::program_routing
