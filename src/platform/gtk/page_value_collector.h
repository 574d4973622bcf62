// WebKit turns every message a page posts, and every answer or event this
// process hands a page, into values of one script engine of its own in this
// process, which nothing else uses. That engine collects when it has allocated
// enough, and small texts barely count there, so what an idle connected
// window's traffic left stayed for hours (about 15 KB a minute). This collects
// that engine in full after every few hundred such values.
#pragma once

#include <JavaScriptCore/JSBase.h>

#include <cstdint>

namespace pyrrox::platform::gtk {

class PageValueCollector {
public:
    // Values made since the last collection after which the next message collects.
    static constexpr std::uint32_t kValuesPerCollection = 256;

    // An answer or event was handed to a page (main thread).
    void note_delivery() { ++since_; }
    // A page's message arrived in `context`, WebKit's engine for it (main
    // thread, within the message's handler): collects that engine when due.
    void after_message(JSGlobalContextRef context);

private:
    std::uint32_t since_ = 0;
};

}  // namespace pyrrox::platform::gtk
