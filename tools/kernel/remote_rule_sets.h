// Remote rule sets: fetched once at start (a failure stops the start), then
// again every update_interval with If-None-Match, over a direct loopback
// connection that never goes through the router.
#pragma once

#include <map>
#include <string>

#include "kernel.h"

namespace pyrrox::kernel {

class RemoteRuleSets {
public:
    explicit RemoteRuleSets(Kernel& kernel) : kernel_(kernel) {}

    // Fetches every remote set once; the failure reads "initial rule-set: <tag>: <detail>".
    Task<Result<void>> fetch_all();
    // Starts the periodic updates.
    void start_updates();

private:
    struct Fetched {
        int status = 0;
        std::string reason;
        std::string etag;
        std::string body;
    };
    Task<Result<Fetched>> fetch(const RuleSetEntry& entry);
    Result<std::shared_ptr<const RuleSetContent>> load(const RuleSetEntry& entry, const std::string& body) const;
    Task<void> update_loop(const RuleSetEntry& entry);

    Kernel& kernel_;
    std::map<std::string, std::string> etags_;
};

}  // namespace pyrrox::kernel
