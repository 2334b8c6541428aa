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

// Rejects a failed conversion with what the notice would say of it, without the file's name:
// { title, cause }, such as "could not be traced" and the reader's words. A cancel stays as it is.
std::unique_ptr<ReplyTarget> wording_failures(std::unique_ptr<ReplyTarget> reply);

}  // namespace lumiplot::shell::gtk
