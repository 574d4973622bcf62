#include "foundation/panic.h"

#include <cstdio>
#include <mutex>

#include "platform/threads.h"

namespace pyrrox::panic {
namespace {

std::mutex g_hook_mutex;
Hook g_hook;

std::string location_text(const SourceLocation& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

}  // namespace

void default_hook(const PanicInfo& info) {
    std::string text = "thread '" + info.thread + "' panicked at " + info.location + ":\n" +
                       info.message.value_or("Box<dyn Any>") + "\n";
    std::fputs(text.c_str(), stderr);
}

Hook take_hook() {
    std::lock_guard lock(g_hook_mutex);
    Hook hook = g_hook ? g_hook : Hook(default_hook);
    g_hook = nullptr;
    return hook;
}

void set_hook(Hook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void run_hook(const PanicInfo& info) {
    Hook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) hook(info);
    else default_hook(info);
}

void raise(const std::string& message, SourceLocation where) { throw PanicError(message, where); }

std::string current_thread_label() {
    if (const char* name = platform::current_thread_name()) return name;
    return platform::is_main_thread() ? "main" : "unnamed";
}

PanicInfo describe(const std::exception_ptr& error) {
    PanicInfo info{std::nullopt, "<unknown>", current_thread_label()};
    if (!error) return info;
    try {
        std::rethrow_exception(error);
    } catch (const PanicError& e) {
        info.message = e.what();
        info.location = location_text(e.where());
    } catch (const std::exception& e) {
        info.message = e.what();
    } catch (const std::string& s) {
        info.message = s;
    } catch (const char* s) {
        if (s != nullptr) info.message = s;
    } catch (...) {
    }
    return info;
}

}  // namespace pyrrox::panic
