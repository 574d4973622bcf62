#pragma once
// The X display a real-window test runs on. CTest hands each such test one of
// the run's displays (the resource "display" of the run's resource file:
// scripts/test starts several virtual displays and names each by its number;
// a build's own file names only "env", the DISPLAY the tests were started
// with), so that real windows run side by side, each alone on its display.
#include <optional>
#include <string>

namespace pyrrox::test {

// The DISPLAY value for CTest's allocation of the first resource group
// ("id:<id>,slots:<n>" in CTEST_RESOURCE_GROUP_0_DISPLAY): ":<id>" for a
// display number, nullopt for "env" (keep DISPLAY as it is); any other text is
// an error, so that a test never runs on a display it was not given.
struct DisplayChoice {
    std::optional<std::string> display;
    std::string error;
};
DisplayChoice display_of_allocation(const std::string& allocation);

// Sets DISPLAY from this process's allocation, if CTest made one. Returns an
// error text for an allocation that names no display; empty otherwise.
std::string take_allocated_display();

}  // namespace pyrrox::test
