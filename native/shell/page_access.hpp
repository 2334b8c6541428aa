#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/common/result.hpp"
#include "shell/command.hpp"
#include "shell/launch_config.hpp"
#include "shell/page_services.hpp"

namespace lumiplot::shell {

struct PageRequestContext {
    const LaunchConfig& config;
    ApplicationContext& application;
    PageServices& services;
};

// Answers a capability request from page script under the configuration's PageAccess, or
// refuses it. These requests never reach the command handler.
Result<nlohmann::json> answer_page_request(const PageRequestContext& context, std::string_view name,
                                           const nlohmann::json& arguments);

// The same through a reply, which the requests of the back end's drawings take, perhaps later.
void serve_page_request(const PageRequestContext& context, std::string_view name,
                        const nlohmann::json& arguments, ReplyChannel reply);

}  // namespace lumiplot::shell
