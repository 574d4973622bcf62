#include "platform/gtk/page_value_collector.h"

#include <dlfcn.h>

namespace pyrrox::platform::gtk {
namespace {

using Collect = void (*)(JSContextRef);

// The engine's synchronous full collection (sweep included) is exported by
// JavaScriptCore but kept out of its public headers; it has had this name and
// form for a decade. Without it the public call is taken, which only asks the
// engine to collect soon.
Collect synchronous_collection() {
    static const Collect collect = [] {
        void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return found ? reinterpret_cast<Collect>(found) : &JSGarbageCollect;
    }();
    return collect;
}

}  // namespace

void PageValueCollector::after_message(JSGlobalContextRef context) {
    if (++since_ < kValuesPerCollection || !context) return;
    since_ = 0;
    synchronous_collection()(context);
}

}  // namespace pyrrox::platform::gtk
