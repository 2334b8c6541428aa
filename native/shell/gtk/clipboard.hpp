#pragma once

#include <gtk/gtk.h>

#include <mutex>

#include "shell/command.hpp"

namespace lumiplot::shell::gtk {

// The system clipboard through GTK. The handle is taken once, on the main thread, before the
// window opens; writes run on the main thread.
class Clipboard final : public ClipboardService {
  public:
    Clipboard();
    Status write_text(std::string text) override;

  private:
    std::mutex mutex_;
    Result<GtkClipboard*> handle_;
};

}  // namespace lumiplot::shell::gtk
