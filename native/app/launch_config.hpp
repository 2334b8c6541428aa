#pragma once

#include "engine/common/result.hpp"
#include "shell/assets.hpp"
#include "shell/launch_config.hpp"

namespace lumiplot {

// Fails only if one of the fixed texts does not parse, which is a programming error.
Result<shell::LaunchConfig> make_launch_config();

// The page as compiled into the executable: one entry, "/index.html".
AssetTable embedded_page_assets();

}  // namespace lumiplot
