#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/command.hpp"
#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// The reply to a conversion of the image, passed on unchanged; a failure is also told, on the
// main thread, as the notice that the image could not be traced. A cancel is no failure: the user
// asked for it.
std::unique_ptr<ReplyTarget> telling_failures(std::unique_ptr<ReplyTarget> reply, std::string image,
                                              std::function<void(Notice)> tell);

}  // namespace lumiplot::shell::gtk
