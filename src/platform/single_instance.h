// One running instance of the application per identifier and machine. The
// first start holds a named object of the machine (a mutex "Local\<id>.single-
// instance"); a second start finds it held and hands its working folder and
// its arguments to the holder, then ends. On the simulated machine the object
// is one of its named objects, so two machines never meet, and the hand-over
// goes over a Unix socket beside the object (only the same user's processes
// are heard; a message is at most 1 MiB of JSON, read strictly).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

struct SecondStart {
    std::string working_directory;
    std::vector<std::string> arguments;  // the program path first
    bool operator==(const SecondStart&) const = default;
};

// Runs on the instance's own listener thread "pyrrox-single-instance".
using SecondStartHandler = std::function<void(SecondStart start)>;

inline constexpr std::size_t kSecondStartMessageLimit = 1024 * 1024;

class SingleInstance {
public:
    struct State;
    ~SingleInstance();  // gives the key up
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Gives the key up and hears no more starts, so that a process started
    // now becomes the first instance. Nothing when not held.
    void release();
    // Takes the key again after `release` (a relaunch that did not start):
    // true when held now, false when another process took it meanwhile.
    Result<bool> reclaim();
    bool held() const;

    explicit SingleInstance(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

// What a start is: the first instance (holding the key), or a second start
// whose arguments the first has taken.
struct InstanceClaim {
    std::unique_ptr<SingleInstance> first;  // null: handed over
};

// Claims the key for `identifier`. Held by another: hands `own_start` over and
// gives an empty claim once the holder confirmed it. A holder that never
// listens (for 5 s) or never confirms fails the call.
Result<InstanceClaim> claim_single_instance(std::string_view identifier, const SecondStart& own_start,
                                            SecondStartHandler on_second_start);

// The process's own instance, for the relaunch paths: a restart, a relaunch
// and an elevated relaunch give the key up before they start the new process
// (else it would hand itself to this ending one and end) and take it back when
// that start failed.
void set_process_single_instance(SingleInstance* instance);
void release_process_single_instance();
void reclaim_process_single_instance();

}  // namespace pyrrox::platform
