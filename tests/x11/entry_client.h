// The entry window (tests/x11/entry_window.cpp) as the X11 and real-window tests drive it: a
// child program talked to over its standard input and output, ended with its handle.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/x11/child_app.h"

namespace dustpail::testing {

// The entry window, talked to over its standard input and output.
class EntryWindow : public ChildApp {
 public:
  // `bare`: a bare X window that tells nothing through AT-SPI2, as a terminal.
  explicit EntryWindow(bool bare = false)
      : ChildApp(bare ? std::vector<std::string>{DUSTPAIL_ENTRY_WINDOW, "--no-accessibility"}
                      : std::vector<std::string>{DUSTPAIL_ENTRY_WINDOW}) {}

  // The plain entry's text; "(no answer)" when it doesn't answer.
  std::string text() {
    const auto t = ask("text plain");
    return t && t->size() >= 2 ? t->substr(1, t->size() - 2) : "(no answer)";
  }
  // The text of an entry once the window has handled every event the X server made for it;
  // "(no answer)" when it doesn't answer.
  std::string settled_text(const std::string& entry) {
    if (ask("settle") != std::optional<std::string>("ok")) return "(no answer)";
    const auto t = ask("text " + entry);
    return t && t->size() >= 2 ? t->substr(1, t->size() - 2) : "(no answer)";
  }
  // The X window of "main" or "second", None when it doesn't answer.
  Window xid(const std::string& which) {
    const auto id = ask("xid " + which);
    return id ? static_cast<Window>(std::strtoul(id->c_str(), nullptr, 10)) : None;
  }
  // Waits (generously) until that window has the keyboard focus.
  bool active_when(const std::string& which) {
    for (int i = 0; i < 1500; ++i) {
      if (ask("active " + which) == std::optional<std::string>("yes")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The entry's text once it equals `want`, else the last text seen after a generous wait.
  std::string text_when(const std::string& which, const std::string& want) {
    return text_once(which, [&](const std::string& t) { return t == want; });
  }
  // The entry's text once it is `size` bytes long or longer, else the last text seen after a
  // generous wait.
  std::string text_when(const std::string& which, std::size_t size) {
    return text_once(which, [&](const std::string& t) { return t.size() >= size; });
  }

 private:
  template <class Done>
  std::string text_once(const std::string& which, Done done) {
    std::string last;
    for (int i = 0; i < 300; ++i) {
      auto t = ask("text " + which);
      if (!t || t->size() < 2) return "(no answer)";
      last = t->substr(1, t->size() - 2);
      if (done(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }
};

}  // namespace dustpail::testing
