// A window manager the X11 tests start beside the apps they type into: Debian's openbox, in the
// test's own display, ended with the test.
#pragma once

// gtest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/host/x11/xlib.h"
#include "tests/x11/wm_ready.h"

namespace dustpail::x11 {

// A program on the PATH, nothing when there is none.
inline std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const auto candidate = dir / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The window a window manager names on the root as its own, None when there is none (or it is
// gone).
inline Window wm_check_window(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto w = card_property(d, DefaultRootWindow(d), check, XA_WINDOW);
  XWindowAttributes a{};
  const bool there = w && *w != None && XGetWindowAttributes(d, static_cast<Window>(*w), &a) != 0;
  (void)sync_error(d);
  return there ? static_cast<Window>(*w) : None;
}

// Openbox, Debian's, started in this test's own display with a home of its own, and ended with
// the test.
class Openbox {
 public:
  Openbox(const std::filesystem::path& home, Display* d) : d_(d) {
    const auto program = find_program("openbox");
    if (!program) return;
    const Window before = wm_check_window(d);
    std::vector<std::string> vars{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                  "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                  "XDG_DATA_HOME=" + (home / ".local" / "share").string()};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH"}) {
      if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = "openbox", arg1 = "--sm-disable";
    std::array<char*, 3> argv{arg0.data(), arg1.data(), nullptr};
    log_ = home / "openbox.log";
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execve(program->c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // It has taken the screen once it names a window of its own on the root, and has finished
    // starting once it manages a window.
    for (int i = 0; i < 1500 && pid_ > 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      const Window w = wm_check_window(d);
      if (w != None && w != before) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready_) ready_ = wm_manages_a_window(d, std::chrono::seconds(60));
  }
  ~Openbox() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Its windows go with its connection.
    for (int i = 0; i < 1500 && wm_check_window(d_) != None; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool ready() const { return ready_; }
  // Ends it at once, as a crash does: the root still names its check window, which is gone.
  void crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // What it said.
  std::string said() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  Display* d_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Whether a test runs beside no window manager or beside openbox.
enum class Wm { none, openbox };

inline std::string wm_name(const ::testing::TestParamInfo<Wm>& info) {
  return info.param == Wm::openbox ? "Openbox" : "NoWindowManager";
}

// Starts openbox in `wm` when `manager` asks for one; whether the test has the desktop it asked for.
inline ::testing::AssertionResult start_manager(Wm manager, std::optional<Openbox>& wm,
                                                const std::filesystem::path& home, Display* d) {
  if (manager != Wm::openbox) return ::testing::AssertionSuccess();
  wm.emplace(home, d);
  if (wm->ready()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "openbox didn't start: " << wm->said();
}

}  // namespace dustpail::x11
