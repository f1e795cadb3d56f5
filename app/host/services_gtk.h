// The GTK side of the services: native dialogs, opening things through GIO, notifications
// through libnotify, the clipboard. Safe to call from any thread: what must happen on the
// main thread is handed to it and waited for.
#pragma once

#include <string>
#include <utility>

#include "app/services/services.h"

namespace dustpail::host {

class NativeConfirmer final : public app::Confirmer {
 public:
  bool confirm(const std::string& title, const std::string& message, const std::string& button) override;
};

class NativeDialogs final : public app::Dialogs {
 public:
  std::optional<std::string> pick_folder(const std::string& title) override;
  std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
                                       const std::vector<app::FileFilter>& filters) override;
  std::optional<std::string> open_file(const std::string& title, const std::vector<app::FileFilter>& filters) override;
};

// Opens through GIO. A reveal asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems), then has xdg-open open the item's folder; when
// neither does, it fails with kind Other and a sentence saying what was missing. The programs
// it starts (xdg-open, the terminal) are looked up in `search_path`, folders joined by ":" as
// in PATH (the Env's PATH).
class GioOpener final : public app::Opener {
 public:
  explicit GioOpener(std::string search_path) : search_path_(std::move(search_path)) {}
  FileResult<void> open_uri(const std::string& uri) override;
  FileResult<void> open_path(const std::string& path) override;
  FileResult<void> reveal(const std::string& path) override;
  FileResult<void> open_app(const std::string& desktop_id, const std::optional<std::string>& path) override;
  FileResult<void> open_terminal(const std::string& folder) override;
  bool has_app(const std::string& desktop_id) override;

 private:
  std::string search_path_;
};

class DesktopNotifier final : public app::Notifier {
 public:
  Result<void> notify(const std::string& title, const std::string& body) override;
};

class SystemClipboard final : public app::Clipboard {
 public:
  Result<void> set_text(const std::string& text) override;
  Result<void> set_png(const std::string& png_bytes) override;
  std::optional<std::string> text() override;
};

}  // namespace dustpail::host
