// The legacy layout's inbounds and outbounds, one small summary each: what it
// is and which transport and TLS features it configures. The vnext server's
// address and the user entries are never copied: only their presence and
// count.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The ten-key summary of one element of "inbounds", whatever the element is.
json::Value summarize_legacy_inbound(const json::Value& inbound);

// The six-key summary of one element of "outbounds", whatever the element is.
json::Value summarize_legacy_outbound(const json::Value& outbound);

// The thirteen-key summary of an outbound's "streamSettings" object.
json::Value summarize_legacy_stream_settings(const json::Value& stream);

}  // namespace pyrrox::diagnostic_config_summary
