#include "services/account/account_session/device_signing.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/md5.h"
#include "foundation/timestamp.h"
#include "platform/test_switches.h"
#include "vocabulary/text.h"
#include "pyrrox_generated/device_signing_build.h"

namespace pyrrox::account_session {
namespace {

constexpr std::size_t kConstantLength = 32;

bool well_formed(std::string_view constant) {
    return constant.size() == kConstantLength && std::all_of(constant.begin(), constant.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

struct ConstantSlot {
    std::mutex mutex;
    std::atomic<bool> fixed{false};
    std::string value{kBuildDeviceSigningConstant};
};

ConstantSlot& slot() {
    static ConstantSlot s;
    return s;
}

}  // namespace

std::optional<std::string> device_signing_constant() {
    ConstantSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.fixed.store(true, std::memory_order_release);
    if (s.value.empty()) return std::nullopt;
    return s.value;
}

Result<void> set_device_signing_constant_for_tests(std::string_view constant) {
    if (!well_formed(constant)) return fail("the device signing constant must be 32 ASCII letters");
    ConstantSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.fixed.load(std::memory_order_acquire)) return fail("the device signing constant is already in use");
    s.value = std::string(constant);
    return {};
}

void register_device_signing_test_settings() {
    platform::register_test_setting(std::string(kDeviceSigningTestSetting), set_device_signing_constant_for_tests);
}

std::string device_random_text(std::chrono::system_clock::time_point now) {
    const std::int64_t ms = timestamp::milliseconds_between(timestamp::Instant{}, timestamp::Instant::from(now));
    // The magnitude as unsigned, so the smallest count has one too.
    const std::uint64_t magnitude =
        ms < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    return "ae" + std::to_string(magnitude);
}

std::string device_signature(std::string_view device_key, std::string_view random_text, std::string_view constant) {
    std::string input;
    input.reserve(device_key.size() + random_text.size() + constant.size());
    input.append(device_key).append(random_text).append(constant);
    const auto digest = md5_digest(input);
    return text::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace pyrrox::account_session
