#include "services/recovery/startup_recovery_run/health_readback.h"

namespace pyrrox::startup_recovery_run {

namespace {

const json::Value* health_object(const json::Value& snapshot) {
    if (!snapshot.is_object()) return nullptr;
    auto health = snapshot.find("health");
    if (health == snapshot.end() || !health->is_object()) return nullptr;
    return &*health;
}

bool holds_boolean(const json::Value& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean();
}

}  // namespace

bool is_health_complete(const json::Value& snapshot) {
    const json::Value* health = health_object(snapshot);
    if (health == nullptr) return false;
    auto checked = health->find("checked");
    return checked != health->end() && checked->is_boolean() && checked->get<bool>() &&
           holds_boolean(*health, "processRunning") && holds_boolean(*health, "portsReady");
}

std::optional<std::string> health_incompleteness(const json::Value& snapshot) {
    if (is_health_complete(snapshot)) return std::nullopt;
    if (const json::Value* health = health_object(snapshot)) {
        for (const char* key : {"error", "tunConfigurationError", "tunAliasObservationError", "coreInventoryError"}) {
            auto found = health->find(key);
            if (found != health->end() && found->is_string()) return found->get<std::string>();
        }
    }
    return std::string(kHealthMissing);
}

}  // namespace pyrrox::startup_recovery_run
