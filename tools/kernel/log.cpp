/*
 * Formats log entries, writes each as one line to a single stream and hands its payload to the
 * subscribers. open must run before the first write when a file is configured, because write falls
 * back to standard error while file_ is null. The mutex covers the stream, the subscriber map and
 * the token counter, so lines from several threads do not mix.
 */
#include "log.h"

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

namespace pyrrox::kernel {

// All callers share one engine, which is not thread-safe by itself, hence the lock. Ids are random
// rather than counted, so two scopes can in principle get the same one.
LogScope new_log_scope() {
    static std::mt19937 engine(std::random_device{}());
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return LogScope{static_cast<std::uint32_t>(engine()), std::chrono::steady_clock::now()};
}

std::string format_age(std::chrono::steady_clock::duration age) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(age).count();
    if (ms < 1000) return std::to_string(ms) + "ms";
    // Integer division truncates: 12345 ms gives "12.34s". Without padding, 5070 ms gives "5.7s"
    // while 5700 ms gives "5.70s".
    if (ms < 60'000) return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 10) + "s";
    // Minutes are the largest unit, so 125000 ms gives "2m5s" and an hour gives "60m0s".
    return std::to_string(ms / 60'000) + "m" + std::to_string(ms % 60'000 / 1000) + "s";
}

std::string fatal_line(const std::string& message, std::chrono::steady_clock::duration since_start, bool color) {
    char seconds[16];
    // Four is a minimum width: 12 seconds print as "0012", and longer counts simply use more
    // digits.
    std::snprintf(seconds, sizeof seconds, "%04lld",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(since_start).count()));
    std::string word = color ? "\x1b[31mFATAL\x1b[0m" : "FATAL";
    return word + "[" + seconds + "] " + message + "\n";
}

Log::Log(const LogOptions& options, bool color) : options_(options), color_(color) {}

Log::~Log() {
    if (file_ != nullptr) std::fclose(file_);
}

Result<void> Log::open() {
    if (options_.disabled || options_.output.empty() || options_.output == "stderr") return success();
    if (options_.output == "stdout") {
        // A null file_ stands for both standard streams; write picks between them by the output
        // name, and the destructor closes neither.
        file_ = nullptr;
        return success();
    }
    file_ = std::fopen(options_.output.c_str(), "a");
    if (file_ == nullptr) return fail("open log output " + options_.output + ": " + std::strerror(errno));
    return success();
}

namespace {

const char* level_color(Level level) {
    switch (level) {
        case Level::trace:
        case Level::debug: return "\x1b[37m";
        case Level::info: return "\x1b[36m";
        case Level::warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

// The second a line is written in, from the precise wall clock as the real
// kernel reads it: time() reads the coarse clock, which may still show the
// previous second a few milliseconds into the next.
std::string time_prefix() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%z %Y-%m-%d %H:%M:%S ", &local);
    return text;
}

}  // namespace

void Log::write(Level level, std::string_view tag, std::string_view message, const LogScope* scope) {
    // Leaves before any formatting, and before the subscribers, so a disabled log feeds them
    // nothing either.
    if (!enabled(level)) return;
    std::string payload;
    if (scope != nullptr) {
        payload = "[" + std::to_string(scope->id) + " " + format_age(std::chrono::steady_clock::now() - scope->start) +
                  "] ";
    }
    if (!tag.empty()) payload.append(tag).append(": ");
    payload.append(message);
    std::string word = level_word(level);
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    std::lock_guard lock(mutex_);
    bool to_file = file_ != nullptr;
    std::FILE* stream = to_file ? file_ : options_.output == "stdout" ? stdout : stderr;
    std::string line = options_.timestamp ? time_prefix() : std::string();
    // Colour codes go to the standard streams only; a log file stays plain text even with colour
    // on.
    if (color_ && !to_file) {
        line += level_color(level) + word + "\x1b[0m";
    } else {
        line += word;
    }
    line += " " + payload + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    // Runs with mutex_ held, so a listener must not call write, subscribe or unsubscribe on this
    // log. In return, once unsubscribe has returned, that listener is not called again.
    for (const auto& [token, listener] : listeners_) listener(level, payload);
}

int Log::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    // The token is used before it is advanced, so the first is 1, and erased tokens are not handed
    // out again.
    listeners_.emplace(next_token_, std::move(listener));
    return next_token_++;
}

void Log::unsubscribe(int token) {
    std::lock_guard lock(mutex_);
    listeners_.erase(token);
}

}  // namespace pyrrox::kernel
