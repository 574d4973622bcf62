// What a one-click run needs of the desktop shell. The command binds it to the
// shell; tests pass doubles.
#pragma once

#include <string_view>

#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

class OneClickHost {
public:
    virtual ~OneClickHost() = default;
    // One event to every web view and in-process listener; the payload is JSON text.
    virtual Result<void> emit(std::string_view event, std::string_view payload) = 0;
    virtual const Clock& clock() = 0;
    virtual Sleeper& sleeper() = 0;
};

}  // namespace pyrrox::one_click
