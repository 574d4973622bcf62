// The live connections of a running kernel: what each came in on, where it
// goes, which rule chose that, and its byte counts, until it closes. The
// control API lists and closes them; totals include closed connections.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "router.h"

namespace pyrrox::kernel {

struct TrafficTotals {
    std::atomic<std::uint64_t> upload{0};
    std::atomic<std::uint64_t> download{0};
};

class Connection {
public:
    Connection(std::string id, Metadata metadata, TrafficTotals& totals);

    const std::string& id() const { return id_; }  // lower-case hyphenated UUID
    const LogScope& scope() const { return scope_; }
    const Metadata& metadata() const { return metadata_; }
    std::chrono::system_clock::time_point start() const { return start_; }

    void set_route(std::string outbound, std::string rule);
    std::string outbound() const;
    std::string rule() const;

    void add_upload(std::uint64_t bytes);
    void add_download(std::uint64_t bytes);
    std::uint64_t upload() const { return upload_.load(); }
    std::uint64_t download() const { return download_.load(); }

    // How to end this connection from outside (runs on the kernel's executor).
    void set_closer(std::function<void()> closer);
    void close();

private:
    std::string id_;
    LogScope scope_;
    std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    Metadata metadata_;
    TrafficTotals& totals_;
    mutable std::mutex mutex_;
    std::string outbound_;
    std::string rule_;
    std::function<void()> closer_;
    std::atomic<std::uint64_t> upload_{0};
    std::atomic<std::uint64_t> download_{0};
};

class ConnectionTable {
public:
    std::shared_ptr<Connection> open(Metadata metadata);
    void remove(const std::string& id);
    std::vector<std::shared_ptr<Connection>> list() const;
    // False when no such connection is open.
    bool close(const std::string& id);
    void close_all();
    const TrafficTotals& totals() const { return totals_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Connection>> open_;
    TrafficTotals totals_;
};

}  // namespace pyrrox::kernel
