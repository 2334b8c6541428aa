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

    // At quit: where a clipboard manager runs, it is handed what this process put on the
    // clipboard, so the copy outlives the process. Where none runs, nothing waits.
    void hand_over_to_clipboard_manager();

  private:
    std::mutex mutex_;
    Result<GtkClipboard*> handle_;
};

}  // namespace lumiplot::shell::gtk
