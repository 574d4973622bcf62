#include "support/allocated_display.h"

#include <cstdlib>
#include <string_view>

namespace pyrrox::test {

DisplayChoice display_of_allocation(const std::string& allocation) {
    // CTest writes "id:<id>,slots:<n>" for each resource a group was given;
    // one display per test, one slot each.
    constexpr std::string_view kId = "id:";
    if (allocation.rfind(kId, 0) != 0) return {std::nullopt, "no display id in \"" + allocation + "\""};
    const std::size_t end = allocation.find(',');
    const std::string id = allocation.substr(kId.size(), end == std::string::npos ? std::string::npos : end - kId.size());
    if (id == "env") return {};
    const bool number = !id.empty() && id.size() <= 4 && id.find_first_not_of("0123456789") == std::string::npos;
    if (!number) return {std::nullopt, "the display id \"" + id + "\" is neither a display number nor env"};
    return {":" + id, {}};
}

std::string take_allocated_display() {
    const char* allocation = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
    if (allocation == nullptr) return {};
    const DisplayChoice choice = display_of_allocation(allocation);
    if (!choice.error.empty()) return choice.error;
    if (choice.display) ::setenv("DISPLAY", choice.display->c_str(), 1);
    return {};
}

}  // namespace pyrrox::test
