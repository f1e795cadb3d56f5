// The text expander's cost per key on a real X display: a key sent as the "Xvfb keyboard"
// device, to the decision on the hook thread, with the 16 starter snippets and with 5,000
// snippets. Beside it in the same run, a bare XInput2 listener gets the same keys: its time is
// the floor (the server and the connection), the difference the expander's own cost.
// Run: xvfb-run -a dbus-run-session -- ./build/bench/expander_bench [keys]
#include "app/expand/expander.h"
#include "app/host/x11/x11.h"
#include "core/agents/matcher.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"
#include "core/base/startup.h"
#include "core/scan/kept.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using dustpail::expand::KeyEvent;
using dustpail::expand::Verdict;
namespace expand = dustpail::expand;
namespace x11 = dustpail::x11;
namespace snippets = dustpail::snippets;

// Sizes the vectors in Times. main caps the key count at this, and both listeners check their
// index against it before writing.
constexpr std::size_t kMaxKeys = 100000;

// When each key was sent and when each listener had it, by key number.
struct Times {
  // Full size from the start, so the sending thread and the two listeners write their own elements
  // without a vector ever moving its storage.
  std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kMaxKeys);
  std::vector<Clock::time_point> floor = std::vector<Clock::time_point>(kMaxKeys);
  std::vector<Clock::time_point> decided = std::vector<Clock::time_point>(kMaxKeys);
  // Each count is raised after its time is written, so a reader that sees a count above i may read
  // element i.
  std::atomic<std::size_t> floor_count{0};
  std::atomic<std::size_t> decided_count{0};
};

// The starter snippets and then random triggers, none of which the typed text completes.
snippets::Library library_of(std::size_t count, const std::string& typed) {
  snippets::Library lib = snippets::starter();
  // A fixed seed, so that runs with the same standard library get the same triggers.
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
  // `first` covers only the 26 letters at the head of the alphabet. A trigger is a semicolon, one
  // letter and 1 to 11 more characters, 3 to 13 in all.
  std::uniform_int_distribution<std::size_t> length(1, 11), pick(0, alphabet.size() - 1), first(0, 25);
  while (lib.snippets.size() < count) {
    std::string trigger = ";";
    trigger += alphabet[first(rng)];
    for (std::size_t i = length(rng); i > 0; --i) trigger += alphabet[pick(rng)];
    lib.snippets.push_back({trigger, "Some prompt text for " + trigger, snippets::Kind::Prompt, 0, std::nullopt});
  }
  // Drop what the text would complete, so that every key is a decision and nothing is typed.
  for (bool again = true; again;) {
    // Each removal starts over with a new matcher built from the smaller library, because dropping
    // one trigger can let another complete later in the text. The library may so end up below
    // `count`, which is why run_case prints its real size.
    again = false;
    auto m = snippets::Matcher::create(lib);
    for (const char c : typed) {
      if (auto e = m.push(static_cast<char32_t>(c))) {
        std::erase_if(lib.snippets, [&](const snippets::Snippet& s) { return s.trigger == e->trigger; });
        again = true;
        break;
      }
    }
  }
  return lib;
}

// Says it is ready but knows no caret, pointer or monitor and draws nothing, so no popup work
// enters the timings.
class NullSurface final : public expand::Surface {
 public:
  bool ready() override { return true; }
  void hide() override {}
  std::optional<expand::Rect> caret() override { return std::nullopt; }
  std::optional<expand::Point> pointer() override { return std::nullopt; }
  std::optional<expand::Monitor> monitor_at(expand::Point) override { return std::nullopt; }
  void move(double, double) override {}
  void resize(double, double) override {}
  void emit(const expand::PopupView&) override {}
  void show() override {}
};
class NoPasteboard final : public expand::Pasteboard {
 public:
  std::optional<std::vector<std::string>> types() override { return std::nullopt; }
  std::optional<std::string> text() override { return std::nullopt; }
};

// Passes everything through to the expander and notes when it decided on a hardware key.
class TimedSession final : public expand::HookSession {
 public:
  TimedSession(expand::HookSession& inner, Times& times) : inner_(inner), times_(times) {}
  bool ready() override { return inner_.ready(); }
  void failed(std::string s) override { inner_.failed(std::move(s)); }
  bool popup_visible() override { return inner_.popup_visible(); }
  void finish_key(expand::LateKeys& late) override { inner_.finish_key(late); }
  void focus_moved() override { inner_.focus_moved(); }
  Verdict on_key(const KeyEvent& e) override {
    // The clock is read after the inner session returns, so the time includes the whole decision.
    // Events from other sources are passed on but not counted, which keeps the index in step with
    // the keys run_case sends.
    const Verdict v = inner_.on_key(e);
    if (e.kind == KeyEvent::Kind::key && e.source == expand::Source::hardware) {
      // A separate load and store is enough because only the hook thread writes this count; a
      // second writer would lose keys.
      const std::size_t i = times_.decided_count.load();
      if (i < kMaxKeys) times_.decided[i] = Clock::now();
      times_.decided_count.store(i + 1);
    }
    return v;
  }

 private:
  expand::HookSession& inner_;
  Times& times_;
};
// Slips a TimedSession between the real hook and the expander's session. The wrapper lives on the
// stack of run, so the inner hook may use it only until its own run returns.
class TimedHook final : public expand::Hook {
 public:
  TimedHook(std::unique_ptr<expand::Hook> inner, Times& times) : inner_(std::move(inner)), times_(times) {}
  void run(expand::HookSession& session) override {
    TimedSession timed(session, times_);
    inner_->run(timed);
  }
  void wake() override { inner_->wake(); }

 private:
  std::unique_ptr<expand::Hook> inner_;
  Times& times_;
};

// The floor: a bare XInput2 listener for raw key presses of one device.
void listen_floor(Times& times, int device, std::atomic<bool>& ready, std::atomic<bool>& stop) {
  // A connection of its own, so these events don't mix with those of the connection that sends the
  // keys.
  Display* d = XOpenDisplay(nullptr);
  int opcode = 0, event = 0, error = 0;
  XQueryExtension(d, "XInputExtension", &opcode, &event, &error);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  // The mask selects raw presses from all master devices; the check of `sourceid` below then keeps
  // only those that came from the wanted device.
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  // Waits until the server has handled the selection. Without it `ready` could be set too early
  // and the first key be missed.
  XSync(d, False);
  ready.store(true);
  while (!stop.load()) {
    // XNextEvent blocks when nothing is queued and would then not notice `stop`, so the loop polls
    // and yields instead.
    if (XPending(d) == 0) {
      std::this_thread::yield();
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(d, &ev.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      if (raw->sourceid == device) {
        const std::size_t i = times.floor_count.load();
        if (i < kMaxKeys) times.floor[i] = Clock::now();
        times.floor_count.store(i + 1);
      }
      XFreeEventData(d, &ev.xcookie);
    }
  }
  XCloseDisplay(d);
}

struct Stats {
  double median_us = 0;
  double p99_us = 0;
};
// Takes a copy because it sorts. With 3000 values the median is element 1500 and the p99 element
// 2970; an empty list gives zeros.
Stats stats_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Runs one library size from start to finish: a temporary home, the floor listener, an expander on
// the real X11 hook, then the keys one at a time. False when the hook didn't start or a key wasn't
// seen in time; no figures are printed then.
bool run_case(const char* name, std::size_t snippet_count, std::size_t keys, Display* d, XDevice* dev, int device_id,
              const std::string& typed) {
  // Both cases of a process use this same path. Each removes it at the end, so the second starts
  // with an empty home.
  const auto home = std::filesystem::temp_directory_path() / ("dustpail-expander-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  dustpail::Env env = dustpail::Env::for_home(home, dustpail::scan::fresh_readings());
  dustpail::state::Settings s;
  s.expand_snippets = true;
  (void)dustpail::state::save_settings(env, s);
  const snippets::Library lib = library_of(snippet_count, typed);

  Times times;
  std::atomic<bool> floor_ready{false}, stop{false};
  // The thread holds references to locals of this function, so it must be joined before any
  // return.
  std::thread floor([&] { listen_floor(times, device_id, floor_ready, stop); });
  while (!floor_ready.load()) std::this_thread::yield();

  auto own = std::make_shared<x11::OwnKeys>();
  const bool wayland = x11::wayland_session();
  // Desktop, keyboard and hook are the real X11 ones, while pasteboard and surface are stubs. The
  // keyboard and the hook share one `own`. The library is copied into its lambda, which leaves
  // `lib` here for the printed size.
  expand::Ports ports{env,
                      x11::make_desktop(env, std::make_shared<x11::Focus>(), wayland),
                      x11::make_keyboard(own, wayland),
                      std::make_shared<NoPasteboard>(),
                      std::make_shared<NullSurface>(),
                      std::make_shared<dustpail::app::SteadyClock>(),
                      [&times, own, wayland] { return std::make_unique<TimedHook>(x11::make_hook(own, wayland), times); },
                      [lib](const dustpail::Env&) { return lib; },
                      false,
                      {}};
  bool ok = true;
  {
    expand::Expander x(std::move(ports));
    x.init();
    if (auto started = x.start(); !started) {
      std::fprintf(stderr, "%s: the hook didn't start: %s\n", name, started.error().c_str());
      // No early return: `ok` skips the key loop, but the listener must still be stopped and
      // joined and the home removed.
      ok = false;
    }
    x.probe_layout();
    for (std::size_t i = 0; ok && i < keys; ++i) {
      const char c = typed[i % typed.size()];
      const auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms are the characters
      const KeyCode code = XKeysymToKeycode(d, sym);
      // Taken before the requests are made, so both listeners' times include sending the key and
      // the server's work.
      times.sent[i] = Clock::now();
      XTestFakeDeviceKeyEvent(d, dev, code, True, nullptr, 0, CurrentTime);
      XTestFakeDeviceKeyEvent(d, dev, code, False, nullptr, 0, CurrentTime);
      // Xlib buffers requests. Without the flush the key could stay in this process while the loop
      // below waits for it.
      XFlush(d);
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      // Only one key is under way at a time. A count above i means that listener has had key i, so
      // element i of all three vectors belongs to the same key.
      while ((times.floor_count.load() <= i || times.decided_count.load() <= i) && Clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (Clock::now() >= deadline) {
        std::fprintf(stderr, "%s: key %zu was not seen\n", name, i);
        ok = false;
      }
    }
    x.stop();
  }
  // The listener leaves its loop only on this flag, so it must be set before the join.
  stop.store(true);
  floor.join();
  std::filesystem::remove_all(home);
  if (!ok) return false;

  std::vector<double> floor_us, expander_us;
  // Both listeners are done by now. Each difference pairs one key's send time with its arrival, in
  // microseconds.
  for (std::size_t i = 0; i < keys; ++i) {
    floor_us.push_back(std::chrono::duration<double, std::micro>(times.floor[i] - times.sent[i]).count());
    expander_us.push_back(std::chrono::duration<double, std::micro>(times.decided[i] - times.sent[i]).count());
  }
  const Stats f = stats_of(floor_us), e = stats_of(expander_us);
  std::printf("%-22s %6zu snippets  floor median %7.1f us  p99 %7.1f us   expander median %7.1f us  p99 %7.1f us\n",
              name, lib.snippets.size(), f.median_us, f.p99_us, e.median_us, e.p99_us);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  // 3000 keys by default; a larger request is cut to kMaxKeys, the room in Times.
  const std::size_t keys = argc > 1 ? std::min<std::size_t>(std::stoul(argv[1]), kMaxKeys) : 3000;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "No X display. Run under xvfb-run.\n");
    return 1;
  }
  int n = 0, device_id = -1;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; i < n; ++i) {
    // Looks for the slave device, not the master keyboard, because events are sent through it and
    // the floor listener matches its id as their source.
    if (info[i].use == XISlaveKeyboard && std::string_view(info[i].name) == "Xvfb keyboard") device_id = info[i].deviceid;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  if (device_id < 0) {
    std::fprintf(stderr, "No \"Xvfb keyboard\" device.\n");
    return 1;
  }
  // XTest's device calls take an XDevice handle from the older XInput interface, opened here with
  // the id that XInput2 reported.
  XDevice* dev = XOpenDevice(d, static_cast<XID>(device_id));

  // A window of another process (our parent's) has the focus, so keys are looked at in full.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  // Xlib reads format 32 property data as an array of long, even where long has 64 bits, so the
  // process id must be widened first.
  const unsigned long parent = static_cast<unsigned long>(getppid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&parent), 1);
  XMapWindow(d, w);
  XSync(d, False);
  // Mapping takes effect asynchronously, and setting the focus to a window that isn't viewable yet
  // is an X error, so it gets some time first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);

  // Only characters that need no Shift on a US layout, since run_case sends the bare key code. The
  // semicolons begin triggers, so partial matches are part of the load.
  const std::string typed =
      "please look at the failing build again; the logs say the cache is stale ;sc then ;pla and ;ver before "
      "the next deploy, it is late ;re ;fi ";
  bool ok = run_case("starter library", 16, keys, d, dev, device_id, typed);
  // run_case stands before `&& ok` so that the second case runs even when the first failed.
  ok = run_case("5,000 snippets", 5000, keys, d, dev, device_id, typed) && ok;
  XCloseDevice(d, dev);
  XCloseDisplay(d);
  return ok ? 0 : 1;
}
