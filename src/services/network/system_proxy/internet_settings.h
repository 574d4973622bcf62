// The current user's system proxy: the Internet Settings values in the
// registry, read raw and decoded, written back exactly, and the managed proxy
// put in place through WinINet with a registry fallback and a read-back.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/value.h"
#include "platform/wininet.h"
#include "services/network/system_proxy/lease_file.h"
#include "vocabulary/result.h"

namespace pyrrox::system_proxy {

inline constexpr std::uint16_t kManagedProxyPort = 22109;
inline constexpr const char* kManagedProxyServer = "127.0.0.1:22109";
inline constexpr const char* kManagedProxyBypass = "localhost;127.*;<local>";
using platform::kConnectionsKey;
using platform::kInternetSettingsKey;

// Reading fails only when the Internet Settings key cannot be opened; a value
// that is missing or unreadable (type above 11 included) is absent.
Result<StoredSystemProxySnapshot> read_internet_settings();
Result<SystemProxyState> read_system_proxy_settings();
// Writes (or deletes) the six raw values in order, stopping at the first
// failure, then notifies WinINet.
Result<void> write_internet_settings(const StoredSystemProxySnapshot& snapshot);
// WinINet's per-connection options for "127.0.0.1:<port>", the registry
// fallback when they fail, and a read-back; gives the state read back.
Result<SystemProxyState> apply_managed_proxy_values(std::uint16_t port);
// The registry fallback: ProxyEnable 1, the server and the managed bypass
// list; AutoConfigURL deleted; the connection blobs untouched.
Result<void> write_internet_settings_proxy(const std::string& server);
Result<void> notify_proxy_settings_changed();

// The decoding of the raw values.
SystemProxyState decode_system_proxy_state(const StoredSystemProxySnapshot& raw);
// UTF-16LE up to the first zero unit (a final odd byte ignored), invalid
// sequences as U+FFFD; absent for an absent value.
std::optional<std::string> decode_registry_text(const std::optional<StoredRegistryValue>& value);
// The type a recorded value is written back with: 6, 8, 9, 10 and above 11 as binary.
std::uint32_t write_back_value_type(std::uint32_t recorded);

bool matches_managed_proxy(const SystemProxyState& state, const std::string& server, const std::string& bypass);
bool is_managed_proxy_active(const SystemProxyState& state);

// A connection blob in WinINet's layout as a per-connection apply of `server`
// and `bypass` leaves it: the proxy flag set, neither the auto-configuration
// nor the automatic-detection flag, and exactly those two texts.
bool connection_blob_names_proxy(const Bytes& blob, const std::string& server, const std::string& bypass);

// The client's managed proxy withdrawn where the values before it cannot be
// recovered: a ProxyServer that is the listener is removed with ProxyEnable
// set to 0 (REG_DWORD) and a ProxyOverride that is the managed bypass list;
// a connection blob naming the listener is rewritten without it (counter
// raised, proxy flag cleared, server and managed bypass list emptied). Every
// other value stays as it is; the state is decoded from the result, and it
// equals `current` when nothing names the listener.
StoredSystemProxySnapshot managed_proxy_withdrawn(const StoredSystemProxySnapshot& current);

// One line for failure texts, and the attempt trace's object; neither carries
// the text of a setting.
std::string format_system_proxy_state(const SystemProxyState& state);
json::Value describe_system_proxy_state(const SystemProxyState& state);

}  // namespace pyrrox::system_proxy
