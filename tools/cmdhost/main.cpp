// cmdhost: the command layer without a screen, for developers and the interface's browser
// tests. The real table, bodies, shared state and core, with scripted dialogs. Never shipped.
//
// JSON lines on standard input and output:
//   {"id","window","cmd","args"}           → {"id","ok":true,"value"} | {"id","ok":false,"error","kind"?}
//                                            ("kind": "busy", "cancelled", "used_token" or
//                                            "stale_token", only on refusals of those kinds)
//   host events                            → {"event","payload","targets":[labels]}
//   {"id","control":"confirm","answer":"yes"|"no"|"hold"}   queues the next confirmation's answer
//   {"id","control":"release","answer":"yes"|"no"}          decides the oldest held one
//   {"id","control":"dialog","answer":PATH|null}             answers the next file or folder dialog
//   {"id","control":"advance","seconds":N}                   moves the test clock
//   {"id","control":"log"}                                   → {"confirms","opened","notified","clipboard",
//                                                               "dialogs","reloads","windows","tray","shortcut",
//                                                               "restarts","git"}
//   {"id","control":"menu","item":ID}                        chooses a menu item of the tray icon
//   {"id","control":"press"}                                 presses the picker's shortcut
//   {"id","control":"taken","keys":KEYS}                     another program holds those keys
//   {"id","control":"window","label":L,"event":E}            "focus_gained", "focus_lost" or "close"
//   {"id","control":"pass","loop":"digest"|"update","at":"YYYY-MM-DDTHH:MM:SS"}
//                                                            runs one loop pass at that local time
// Control lines are answered {"id","ok":true,"value"}. A confirmation nobody answered is "no".
// At the end of its input it answers what is running and waits for started jobs to end.
// HOME and DUSTPAIL_STATE name the world it works in. It runs the app's set-up first (tray icon,
// picker shortcut). No loop thread ever runs: only "pass" runs a pass.
// Options (they only change the world the commands see):
//   --tools DIR        DIR is the only folder developer tools (gh, the cache cleaners) are found
//                      in, and it is searched first for system tools
//   --model-port N     the local model server listens on 127.0.0.1:N
//   --push-into BARE   a backup's upload is a local push into the bare repository BARE; nothing
//                      reaches the hosting service
//   --git PROGRAM      the git program every repository command runs (a wrapper that counts or
//                      holds runs)
//   --missing-apps IDS the applications (desktop ids, "terminal" for the terminal; comma-separated)
//                      that count as not installed; every other one is
//   --update-endpoint URL --update-pubkey KEY --update-ca PEM --update-target FILE
//                      an updater section (a test server's manifest, the test key, that server's
//                      certificate, the file an install replaces); the restart is recorded, not done
//   --x11              a GTK loop runs on $DISPLAY with the real global shortcut, monitors and
//                      text expander (its keyboard hook, typing, focus and clipboard) in place of
//                      their doubles; the windows stay doubles that never hold the focus, so a real
//                      key press shows as "picker://open" and the suggestion list as
//                      "suggest://items" on standard output
// Without --x11 the expander is a double that is never trusted: no hook starts.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/commands/dispatch.h"
#include "app/host/desktop/desktop_gtk.h"
#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"
#include "app/loops/loops.h"
#include "app/runtime.h"
#include "app/services/doubles.h"
#include "app/setup.h"
#include "app/tray/tray.h"
#include "app/update/section.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/startup.h"
#include "core/base/text.h"
#include "core/scan/git.h"
#include "core/scan/kept.h"

namespace {

using dustpail::json::Json;
namespace app = dustpail::app;

std::mutex g_out;

void write_line(const Json& line) {
  const std::string text = dustpail::json::compact(line);
  std::lock_guard lock(g_out);
  std::cout << text << '\n' << std::flush;
}

Json answer(const Json& id, app::Outcome<Json> result) { return app::reply_json(std::move(result), &id); }

// The text of the line's "answer", or "" when it has none or another type.
std::string answer_text(const Json& line) {
  const auto it = line.find("answer");
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the control lines reach: the doubles, the command layer and the loops' own state.
struct Host {
  app::Doubles& doubles;
  app::App& app;
  app::loops::DigestLoop digest;
  app::loops::UpdateLoop update;
};

dustpail::Result<Json> confirm(Host& host, const Json& line) {
  auto& doubles = host.doubles;
  const auto a = answer_text(line);
  if (a == "yes") doubles.confirmer.queue(app::ScriptedConfirmer::Answer::yes);
  else if (a == "no") doubles.confirmer.queue(app::ScriptedConfirmer::Answer::no);
  else if (a == "hold") doubles.confirmer.queue(app::ScriptedConfirmer::Answer::hold);
  else return dustpail::fail("A confirm answer is \"yes\", \"no\" or \"hold\".");
  return Json(nullptr);
}

dustpail::Result<Json> release(Host& host, const Json& line) {
  auto& doubles = host.doubles;
  const auto a = answer_text(line);
  if (a != "yes" && a != "no") return dustpail::fail("A release answer is \"yes\" or \"no\".");
  return Json(doubles.confirmer.release(a == "yes"));
}

dustpail::Result<Json> dialog(Host& host, const Json& line) {
  auto& doubles = host.doubles;
  const auto answer = line.find("answer");
  if (answer != line.end() && answer->is_null()) {
    doubles.dialogs.queue(std::nullopt);
  } else if (answer != line.end() && answer->is_string()) {
    doubles.dialogs.queue(answer->get<std::string>());
  } else {
    return dustpail::fail("A dialog answer is a path or null.");
  }
  return Json(nullptr);
}

dustpail::Result<Json> advance(Host& host, const Json& line) {
  auto& doubles = host.doubles;
  const auto s = line.find("seconds");
  if (s == line.end() || !s->is_number() || s->get<double>() < 0) {
    return dustpail::fail("\"seconds\" is a number of seconds, 0 or more.");
  }
  doubles.clock.advance(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s->get<double>())));
  return Json(nullptr);
}

// The doubles' log, with how many git processes this process started.
dustpail::Result<Json> log(Host& host, const Json&) {
  Json out = host.doubles.log();
  out["git"] = dustpail::git::processes_started();
  return out;
}

// One pass of a loop at a local time, under the loops' fault guard; answers when it ended.
dustpail::Result<Json> pass(Host& host, const Json& line) {
  const auto loop = line.find("loop");
  const auto at = line.find("at");
  const auto moment = at != line.end() && at->is_string() ? app::loops::parse_local(at->get<std::string>()) : std::nullopt;
  if (!moment) return dustpail::fail("\"at\" is a local time, YYYY-MM-DDTHH:MM:SS.");
  if (loop != line.end() && *loop == "digest") {
    app::loops::guarded([&] { app::loops::digest_pass(host.app, *moment, host.digest); });
  } else if (loop != line.end() && *loop == "update") {
    app::loops::guarded([&] { app::loops::update_pass(host.app, *moment, host.update); });
  } else {
    return dustpail::fail("A pass's \"loop\" is \"digest\" or \"update\".");
  }
  return Json(nullptr);
}

std::string field_text(const Json& line, std::string_view key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

dustpail::Result<Json> menu(Host& host, const Json& line) {
  return Json(host.doubles.tray.choose(field_text(line, "item")));
}

dustpail::Result<Json> press(Host& host, const Json&) { return Json(host.doubles.shortcuts.press()); }

dustpail::Result<Json> taken(Host& host, const Json& line) {
  const auto keys = field_text(line, "keys");
  if (keys.empty()) return dustpail::fail("\"keys\" names the keys, as \"<Alt>space\".");
  host.doubles.shortcuts.take(keys);
  return Json(nullptr);
}

dustpail::Result<Json> window(Host& host, const Json& line) {
  const auto event = field_text(line, "event");
  app::tray::WindowEvent kind{};
  if (event == "focus_gained") kind = app::tray::WindowEvent::focus_gained;
  else if (event == "focus_lost") kind = app::tray::WindowEvent::focus_lost;
  else if (event == "close") kind = app::tray::WindowEvent::close_requested;
  else return dustpail::fail("A window event is \"focus_gained\", \"focus_lost\" or \"close\".");
  return Json(app::tray::on_window_event(host.app, field_text(line, "label"), kind));
}

// The control lines: {"id","control":NAME, …}. Later rooms add theirs here and in app/README.md.
struct Control {
  std::string_view name;
  dustpail::Result<Json> (*run)(Host&, const Json&);
};
constexpr Control kControls[] = {
    {"confirm", confirm}, {"release", release}, {"dialog", dialog}, {"advance", advance}, {"log", log},
    {"menu", menu},       {"press", press},     {"taken", taken},   {"window", window},   {"pass", pass},
};

dustpail::Result<Json> control(Host& host, const std::string& kind, const Json& line) {
  for (const auto& c : kControls) {
    if (c.name == kind) return c.run(host, line);
  }
  return dustpail::fail("Unknown control \"" + kind + "\".");
}

// A request line as the host's request, its reply written as the line's answer; or the
// sentence of what is wrong with the line.
dustpail::Result<app::Request> read_request(const Json& line, const Json& id) {
  const auto cmd = line.find("cmd");
  const auto window = line.find("window");
  if (cmd == line.end() || !cmd->is_string() || window == line.end() || !window->is_string()) {
    return dustpail::fail("A request names its \"window\" and \"cmd\" as texts.");
  }
  app::Request request;
  request.window = window->get<std::string>();
  request.cmd = cmd->get<std::string>();
  const auto args = line.find("args");
  request.args = args == line.end() ? Json::object() : *args;
  request.reply = [id](app::Outcome<Json> result) { write_line(answer(id, std::move(result))); };
  return request;
}

// The real expander, its library reloads counted for `log` too.
class CountedExpander final : public app::TextExpanderPort {
 public:
  CountedExpander(std::shared_ptr<app::TextExpanderPort> inner, std::shared_ptr<app::CountingExpander> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  void init() override { inner_->init(); }
  dustpail::Result<void> start() override { return inner_->start(); }
  void stop() override { inner_->stop(); }
  bool running() override { return inner_->running(); }
  void reload() override {
    inner_->reload();
    counter_->reload();
  }
  void set_own_window(bool focused) override { inner_->set_own_window(focused); }
  void reset() override { inner_->reset(); }
  bool trusted() override { return inner_->trusted(); }
  std::optional<int> focused_pid() override { return inner_->focused_pid(); }
  bool can_type_into(std::optional<int> pid) override { return inner_->can_type_into(pid); }
  std::string filled_text(const std::string& text, dustpail::time::Timestamp now) override {
    return inner_->filled_text(text, now);
  }
  bool type_into(std::optional<int> pid, const std::string& text, bool fill) override {
    return inner_->type_into(pid, text, fill);
  }

 private:
  std::shared_ptr<app::TextExpanderPort> inner_;
  std::shared_ptr<app::CountingExpander> counter_;
};

// What the options ask beyond the world itself.
struct Options {
  std::optional<std::filesystem::path> push_into;
  // The updater section: the options' when they give an endpoint, else the build's own.
  std::optional<app::update::Section> updater;
  bool x11 = false;
  std::set<std::string> missing_apps;  // desktop ids; "" is the terminal
};

// Applies the start-up options to the world; the sentence of a bad one.
dustpail::Result<Options> apply_options(dustpail::Env& env, int argc, char** argv) {
  Options out;
  app::update::Section section;
  bool update_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--x11") {
      out.x11 = true;
      continue;
    }
    if (i + 1 >= argc) return dustpail::fail(std::string(option) + " needs a value.");
    const std::string value = argv[++i];
    std::string* update_field = option == "--update-endpoint" ? &section.endpoint
                                : option == "--update-pubkey" ? &section.pubkey
                                : option == "--update-ca"     ? &section.ca_file
                                : option == "--update-target" ? &section.target
                                                              : nullptr;
    if (update_field) {
      *update_field = value;
      update_given = true;
    } else if (option == "--tools") {
      env.tool_dirs = {value};
      env.system_dirs.insert(env.system_dirs.begin(), value);
    } else if (option == "--model-port") {
      const auto port = dustpail::text::parse_u64(value);
      if (!port || *port == 0 || *port > 65535) return dustpail::fail("--model-port takes a port number.");
      env.model_port = static_cast<std::uint16_t>(*port);
    } else if (option == "--push-into") {
      out.push_into = std::filesystem::absolute(value);
    } else if (option == "--git") {
      env.git = std::filesystem::absolute(value);
    } else if (option == "--missing-apps") {
      std::size_t start = 0;
      while (start <= value.size()) {
        const auto stop = std::min(value.find(',', start), value.size());
        const std::string word = value.substr(start, stop - start);
        out.missing_apps.insert(word == "terminal" ? std::string() : word);
        start = stop + 1;
      }
    } else {
      return dustpail::fail("Unknown option " + std::string(option) + ".");
    }
  }
  if (update_given && (section.endpoint.empty() || section.pubkey.empty())) {
    return dustpail::fail("--update-endpoint and --update-pubkey come together.");
  }
  out.updater = update_given ? std::optional(section) : app::update::built_in();
  return out;
}


// Reads request and control lines until the end of standard input.
void serve(Host& host) {
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = dustpail::json::parse(text);
    if (!parsed || !parsed->is_object()) {
      write_line(answer(nullptr, dustpail::fail(parsed ? "A line is one JSON object." : parsed.error())));
      continue;
    }
    const Json id = parsed->contains("id") ? (*parsed)["id"] : Json(nullptr);
    if (auto c = parsed->find("control"); c != parsed->end()) {
      write_line(answer(id, c->is_string() ? control(host, c->get<std::string>(), *parsed)
                                           : dustpail::fail("\"control\" names a control.")));
      continue;
    }
    auto request = read_request(*parsed, id);
    if (!request) {
      write_line(answer(id, dustpail::fail(std::move(request.error()))));
      continue;
    }
    app::route(host.app, app::commands(), std::move(*request));
  }
}

// Each host event as one line on standard output.
void write_event(const app::RecordingWindows::Event& e) {
  Json line = Json::object();
  line["event"] = e.name;
  line["payload"] = e.payload;
  line["targets"] = e.targets;
  write_line(line);
}

// Whether GTK found the X display `--x11` runs its loop on.
bool x11_display_ready() {
  dustpail::x11::init_threads();
  return gtk_init_check(nullptr, nullptr);
}

void answer_streams_unflushed() {
  std::ios::sync_with_stdio(false);
  // Reading a line must not flush the output on its own: job threads write events under
  // `g_out`, and a flush from here, outside that lock, can send one buffered line twice.
  std::cin.tie(nullptr);
}

// The real global shortcut and monitors `--x11` uses in place of their doubles.
struct X11Devices {
  dustpail::host::KeybinderShortcuts keys;
  dustpail::host::GdkScreenFacts monitors;
};

// Without a loop: the set-up, then the lines. From the set-up on the expander counts the
// library's reloads for `log` (the set-up's own load of the matcher is not one).
void serve_without_loop(Host& host, app::Runtime& runtime, app::Doubles& doubles) {
  (void)app::set_up(runtime.app);
  runtime.state.set_expander(doubles.expander);
  serve(host);
}

// The loop runs here; the lines are read beside it and the loop ends with them.
void serve_beside_loop(Host& host, app::Runtime& runtime, app::Doubles& doubles, X11Devices& devices) {
  auto windows_open = std::make_shared<std::atomic<bool>>(true);
  dustpail::x11::plug_expander(runtime.app, windows_open);
  (void)app::set_up(runtime.app);
  runtime.state.set_expander(std::make_shared<CountedExpander>(runtime.state.expander(), doubles.expander));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread reader([&] {
    serve(host);
    dustpail::host::post_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  reader.join();
  windows_open->store(false);
  g_main_loop_unref(loop);
  devices.keys.unbind_all();
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  // As the program does: its own file is read at start, before an update could replace it.
  (void)app::update::running_program();
  dustpail::Env env = dustpail::Env::from_process(dustpail::scan::fresh_readings());
  const auto options = apply_options(env, argc, argv);
  if (!options) {
    std::cerr << options.error() << '\n';
    return 2;
  }
  if (options->x11 && !x11_display_ready()) {
    std::cerr << "cmdhost --x11 needs an X display and found none.\n";
    return 1;
  }
  answer_streams_unflushed();
  app::Doubles doubles(write_event);
  doubles.opener.set_missing(options->missing_apps);
  // The test clock moves the wall clock core sees as well.
  env.clock = [&doubles] {
    return dustpail::time::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(doubles.clock.offset());
  };
  std::optional<X11Devices> devices;
  if (options->x11) {
    dustpail::host::set_main_thread();
    devices.emplace();
  }
  // At its end nothing may stay waiting on a held answer; job threads end with their final
  // event, so a driver that stops reading still gets it.
  app::Runtime runtime(std::move(env), devices ? doubles.services(devices->keys, devices->monitors) : doubles.services(),
                       [&doubles] { doubles.confirmer.release_all(); });
  if (options->push_into) runtime.app.upload = dustpail::backup::local_push(runtime.env, *options->push_into);
  runtime.app.updater = options->updater;
  Host host{doubles, runtime.app, {}, {}};
  if (devices) {
    serve_beside_loop(host, runtime, doubles, *devices);
  } else {
    serve_without_loop(host, runtime, doubles);
  }
  return 0;
}
