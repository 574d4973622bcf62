#include "services/gui/app_context/embedded_assets.h"

namespace pyrrox::app_context {

EmbeddedAssets::~EmbeddedAssets() = default;

}  // namespace pyrrox::app_context
