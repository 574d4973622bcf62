#include "services/account/session_store/cache_clear_seam.h"

#include <atomic>

#include "foundation/not_built.h"

namespace pyrrox::session_store {
namespace {

// No cache-clear store installed: the state holds no operation, so the
// other two are never asked; if they were, they would say so.
class NoCacheClearStore final : public CacheClearSeam {
public:
    Result<std::optional<RecordedCacheClearOperation>> read_operation() override {
        return std::optional<RecordedCacheClearOperation>{};
    }
    Result<ProcessPresence> check_process(const ProcessStamp&) override {
        return not_built("the cache-clear process identity check");
    }
    Result<void> supersede(const std::string&, std::uint64_t) override {
        return not_built("the cache-clear store transaction");
    }
};

std::atomic<CacheClearSeam*> g_installed{nullptr};

}  // namespace

CacheClearSeam& cache_clear_seam() {
    if (CacheClearSeam* installed = g_installed.load()) return *installed;
    static NoCacheClearStore seam;
    return seam;
}

void install_cache_clear_seam(CacheClearSeam& seam) { g_installed.store(&seam); }

}  // namespace pyrrox::session_store
