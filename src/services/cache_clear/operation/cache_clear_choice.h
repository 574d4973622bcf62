// The answer of the cache-clear question: keep the program-routing settings,
// clear them as well, or clear nothing.
#pragma once

namespace pyrrox::cache_clear_operation {

enum class CacheClearChoice { Keep, AlsoClear, Cancelled };

}  // namespace pyrrox::cache_clear_operation
