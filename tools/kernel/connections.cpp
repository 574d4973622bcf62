#include "connections.h"

#include <cstdio>
#include <random>

namespace pyrrox::kernel {
namespace {

std::mt19937_64& generator() {
    static std::mt19937_64 engine(std::random_device{}());
    return engine;
}

std::string random_uuid() {
    std::uint64_t high = generator()(), low = generator()();
    high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace

Connection::Connection(std::string id, Metadata metadata, TrafficTotals& totals)
    : id_(std::move(id)), metadata_(std::move(metadata)), totals_(totals) {
    scope_ = new_log_scope();
}

void Connection::set_route(std::string outbound, std::string rule) {
    std::lock_guard lock(mutex_);
    outbound_ = std::move(outbound);
    rule_ = std::move(rule);
}

std::string Connection::outbound() const {
    std::lock_guard lock(mutex_);
    return outbound_;
}

std::string Connection::rule() const {
    std::lock_guard lock(mutex_);
    return rule_;
}

void Connection::add_upload(std::uint64_t bytes) {
    upload_ += bytes;
    totals_.upload += bytes;
}

void Connection::add_download(std::uint64_t bytes) {
    download_ += bytes;
    totals_.download += bytes;
}

void Connection::set_closer(std::function<void()> closer) {
    std::lock_guard lock(mutex_);
    closer_ = std::move(closer);
}

void Connection::close() {
    std::function<void()> closer;
    {
        std::lock_guard lock(mutex_);
        closer = closer_;
    }
    if (closer) closer();
}

std::shared_ptr<Connection> ConnectionTable::open(Metadata metadata) {
    auto connection = std::make_shared<Connection>(random_uuid(), std::move(metadata), totals_);
    std::lock_guard lock(mutex_);
    open_[connection->id()] = connection;
    return connection;
}

void ConnectionTable::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::list() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection>> out;
    for (const auto& [id, connection] : open_) out.push_back(connection);
    return out;
}

bool ConnectionTable::close(const std::string& id) {
    std::shared_ptr<Connection> found;
    {
        std::lock_guard lock(mutex_);
        auto at = open_.find(id);
        if (at == open_.end()) return false;
        found = at->second;
    }
    found->close();
    return true;
}

void ConnectionTable::close_all() {
    for (const auto& connection : list()) connection->close();
}

}  // namespace pyrrox::kernel
