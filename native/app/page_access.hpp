#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/launch_config.hpp"
#include "engine/common/result.hpp"
#include "shell/command.hpp"
#include "shell/page_services.hpp"

namespace lumiplot {

struct PageRequestContext {
    const LaunchConfig& config;
    shell::ApplicationContext& application;
    shell::PageServices& services;
};

// Answers a capability request from page script, or refuses it. These requests never reach
// route_command.
Result<nlohmann::json> answer_page_request(const PageRequestContext& context, std::string_view name,
                                           const nlohmann::json& arguments);

}  // namespace lumiplot
