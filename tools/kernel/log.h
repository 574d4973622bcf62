// The kernel's log: lines in sing-box's forms to standard error or an
// appended file, and a fan-out of every written entry to listeners (the
// control API's /logs streams).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "config.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel {

// What ties lines to one connection: "[<id> <age>]".
struct LogScope {
    std::uint32_t id = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A scope with a fresh random id, starting now.
LogScope new_log_scope();

// "<n>ms" under a second, "<s>.<hundredths>s" under a minute (hundredths not
// padded), else "<m>m<s>s".
std::string format_age(std::chrono::steady_clock::duration age);

// "FATAL[0000] <message>", the digits being whole seconds since `start`;
// the level word red unless colour is off.
std::string fatal_line(const std::string& message, std::chrono::steady_clock::duration since_start, bool color);

class Log {
public:
    using Listener = std::function<void(Level level, const std::string& payload)>;

    Log(const LogOptions& options, bool color);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Opens `output` for appending; fails with the system's reason.
    Result<void> open();
    bool enabled(Level level) const { return !options_.disabled && level >= options_.level; }
    const LogOptions& options() const { return options_; }

    void write(Level level, std::string_view tag, std::string_view message, const LogScope* scope = nullptr);

    // Listeners see every entry the log writes (so nothing below the configured level).
    int subscribe(Listener listener);
    void unsubscribe(int token);

private:
    LogOptions options_;
    bool color_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    std::map<int, Listener> listeners_;
    int next_token_ = 1;
};

}  // namespace pyrrox::kernel
