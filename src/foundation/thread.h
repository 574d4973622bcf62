// Threads of the system: named, with an alternate signal stack, and a join that
// tells a normal end from a panic (an exception that escaped the body).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pyrrox {

class NamedThread {
public:
    enum class Outcome { Finished, Panicked };

    NamedThread() = default;
    NamedThread(std::string name, std::function<void()> body);
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) noexcept = default;
    ~NamedThread();  // joins a thread that was not joined

    bool joinable() const { return thread_.joinable(); }
    Outcome join();

private:
    std::thread thread_;
    std::shared_ptr<bool> panicked_;
};

}  // namespace pyrrox
