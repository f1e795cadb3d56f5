#include "app/expand/expander.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "app/expand/rules.h"
#include "core/agents/emoji.h"
#include "core/base/settings.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace dustpail::expand {

json::Json to_json(const ItemView& v) { return json::Json{{"label", v.label}, {"detail", v.detail}}; }

json::Json to_json(const PopupView& v) {
  json::Json items = json::Json::array();
  for (const auto& i : v.items) items.push_back(to_json(i));
  return json::Json{{"kind", v.kind}, {"items", std::move(items)}, {"sel", v.sel}};
}

namespace {

std::vector<ItemView> views_of(const std::vector<Item>& items) {
  std::vector<ItemView> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back({i.label, i.detail});
  return out;
}

// The first characters of a snippet's text on one line.
std::string detail_of(std::string_view text_in) {
  std::string d = text::take_scalars(text::lossy(text_in), kDetailChars);
  std::ranges::replace(d, '\n', ' ');
  std::ranges::replace(d, '\r', ' ');
  return d;
}

bool is_navigation(Key k) {
  switch (k) {
    case Key::home:
    case Key::page_up:
    case Key::forward_delete:
    case Key::end:
    case Key::page_down:
    case Key::left:
    case Key::right:
    case Key::down:
    case Key::up:
      return true;
    default:
      return false;
  }
}

// Exactly one character: its scalar value.
std::optional<char32_t> single_char(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  std::size_t pos = 0;
  const char32_t c = text::next_scalar(utf8, pos);
  if (pos != utf8.size()) return std::nullopt;
  return c;
}

// The last `n` of the characters typed, as text to compare with what an app holds.
std::u16string typed_tail_of(std::span<const char32_t> chars, std::size_t n) {
  std::string utf8;
  for (const char32_t c : chars.last(std::min(n, chars.size()))) text::append_utf8(utf8, c);
  return typeable(utf8);
}

// No key came after the one being finished.
class NoLateKeys final : public LateKeys {
 public:
  std::optional<std::vector<KeyEvent>> slipped() override { return std::vector<KeyEvent>{}; }
  void hand_on() override {}
};

// How many characters the keys typed, one each; nothing when one of them is not one plain
// character (a chord, an arrow, a Backspace), whose effect can't be taken back.
std::optional<std::uint32_t> plain_characters(const std::vector<KeyEvent>& keys) {
  const std::uint32_t chord = mods::control | mods::alt | mods::super | mods::fn;
  for (const auto& k : keys) {
    if (k.kind != KeyEvent::Kind::key || k.key != Key::other || (k.modifiers & chord) != 0 || !single_char(k.text)) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(keys.size());
}

// Holds the person's keys while it lives.
class HeldKeys {
 public:
  explicit HeldKeys(Keyboard& kb) : kb_(kb) { kb_.hold(); }
  ~HeldKeys() { kb_.let_go(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  Keyboard& kb_;
};

}  // namespace

// Waits for one answer from another thread, for at most a while; the thread may answer later
// and nobody listens then. Outside the file's own namespace: the expander's clipboard read is one.
template <class T>
struct OneAnswer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;

  void put(T v) {
    {
      std::lock_guard lock(mu);
      value = std::move(v);
    }
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return value.has_value(); });
    return value;
  }
};

// ---- The hook's life ---------------------------------------------------------------------------

struct Expander::Report {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the starter stopped waiting
  std::optional<std::string> error;
};

struct Expander::Life {
  std::unique_ptr<Hook> hook;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::thread probe;
  bool probe_stop = false;  // under the probe's lock
};

// Probes asked for and not yet run. The desktop's watch holds it too, so it may outlive the
// expander: then nobody listens.
struct Expander::Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool wanted = false;

  void want() {
    {
      std::lock_guard lock(mu);
      wanted = true;
    }
    cv.notify_all();
  }
};

class Expander::Session final : public HookSession {
 public:
  Session(Expander& x, std::shared_ptr<Life> life, std::shared_ptr<Report> report)
      : x_(x), life_(std::move(life)), report_(std::move(report)) {}

  bool ready() override {
    std::lock_guard lock(report_->mu);
    if (report_->abandoned || report_->done) return false;
    x_.active_.store(true);
    try {
      life_->probe = std::thread(&Expander::probe_body, &x_, life_);
    } catch (const std::system_error&) {
      // The hook runs without the probe.
    }
    report_->done = true;
    report_->cv.notify_all();
    ready_ = true;
    std::lock_guard hook_lock(x_.running_hook_mu_);
    x_.running_hook_ = life_->hook.get();
    return true;
  }

  void failed(std::string sentence) override {
    std::lock_guard lock(report_->mu);
    if (report_->done) return;
    report_->done = true;
    report_->error = std::move(sentence);
    report_->cv.notify_all();
  }

  Verdict on_key(const KeyEvent& e) override { return x_.decide(e); }
  void finish_key(LateKeys& late) override { x_.type_pending(late); }
  void focus_moved() override { x_.focus_moved(); }
  bool popup_visible() override { return x_.popup_visible(); }

  bool was_ready() const { return ready_; }

 private:
  Expander& x_;
  std::shared_ptr<Life> life_;
  std::shared_ptr<Report> report_;
  bool ready_ = false;
};

void Expander::hook_body(std::shared_ptr<Life> life, std::shared_ptr<Report> report) {
  pthread_setname_np(pthread_self(), "dustpail-expand");
  Session session(*this, life, report);
  life->hook->run(session);
  {
    std::lock_guard lock(running_hook_mu_);
    if (running_hook_ == life->hook.get()) running_hook_ = nullptr;
  }
  if (!session.was_ready()) {
    session.failed(std::string(kNoReport));
  } else {
    active_.store(false);
    reset();
    {
      std::lock_guard lock(probe_->mu);
      life->probe_stop = true;
    }
    probe_->cv.notify_all();
    if (life->probe.joinable()) life->probe.join();
  }
  life->finished.store(true);
}

// Probes once at once, so that the plain-layout flag is right before the first key, then each
// time one is asked for.
void Expander::probe_body(std::shared_ptr<Life> life) {
  std::unique_lock lock(probe_->mu);
  probe_->wanted = true;
  while (!life->probe_stop) {
    if (!probe_->wanted) {
      probe_->cv.wait(lock);
      continue;
    }
    probe_->wanted = false;
    lock.unlock();
    probe_layout();
    lock.lock();
  }
}

// ---- Building, init, start, stop -------------------------------------------------------------------

Expander::Expander(Ports ports)
    : ports_(std::move(ports)),
      library_(load_library()),
      matcher_(snippets::Matcher::create(load_library())),
      probe_(std::make_shared<Probe>()) {}

snippets::Library Expander::load_library() {
  return ports_.load_library ? ports_.load_library(ports_.env) : snippets::load(ports_.env);
}

Expander::~Expander() {
  stop();
  std::vector<std::shared_ptr<Life>> orphans;
  {
    std::lock_guard lock(life_mu_);
    orphans.swap(orphans_);
  }
  for (auto& o : orphans) {
    o->hook->wake();
    if (o->thread.joinable()) o->thread.join();
  }
  {
    std::lock_guard lock(ui_mu_);
    ui_closed_ = true;
  }
  ui_cv_.notify_all();
  if (ui_thread_.joinable()) ui_thread_.join();
}

void Expander::init() {
  if (inited_.exchange(true)) return;
  {
    std::lock_guard lock(ui_mu_);
    ui_open_ = true;
  }
  ui_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dustpail-picker");
    ui_loop();
  });
}

Result<void> Expander::start() {
  std::unique_lock lock(life_mu_);
  if (life_ && !life_->finished.load()) return {};
  // Threads of hooks given up on that have ended since.
  std::erase_if(orphans_, [](const std::shared_ptr<Life>& o) {
    if (!o->finished.load()) return false;
    if (o->thread.joinable()) o->thread.join();
    return true;
  });
  if (!ports_.desktop->trusted()) return fail(std::string(kNotTrusted));
  reload();
  if (!std::exchange(watching_layout_, true)) ports_.desktop->watch_layout([probe = probe_] { probe->want(); });

  auto life = std::make_shared<Life>();
  life->hook = ports_.make_hook ? ports_.make_hook() : nullptr;
  if (!life->hook) return fail("Couldn't start the keyboard hook.");
  auto report = std::make_shared<Report>();
  try {
    life->thread = std::thread(&Expander::hook_body, this, life, report);
  } catch (const std::system_error&) {
    return fail(std::string(kNoReport));
  }

  std::unique_lock rlock(report->mu);
  report->cv.wait_for(rlock, ports_.limits.hook_report, [&] { return report->done; });
  if (report->done && !report->error) {
    rlock.unlock();
    if (life_ && life_->thread.joinable()) life_->thread.join();  // it has finished
    life_ = std::move(life);
    return {};
  }
  // Given up on: a hook that reports late must not stay running with nobody to stop it.
  const std::string sentence = report->done ? *report->error : std::string(kNoReport);
  report->abandoned = true;
  rlock.unlock();
  life->hook->wake();
  orphans_.push_back(std::move(life));
  return fail(sentence);
}

void Expander::stop() {
  std::lock_guard lock(life_mu_);
  std::shared_ptr<Life> life = std::move(life_);
  life_.reset();
  if (!life) return;
  active_.store(false);
  reset();
  for (int i = 0; i < ports_.limits.stop_tries && !life->finished.load(); ++i) {
    life->hook->wake();
    std::this_thread::sleep_for(ports_.limits.stop_pause);
  }
  if (life->finished.load()) {
    if (life->thread.joinable()) life->thread.join();
  } else {
    orphans_.push_back(std::move(life));
  }
}

bool Expander::running() {
  std::lock_guard lock(life_mu_);
  return life_ && !life_->finished.load();
}

void Expander::reset() {
  forget_typed();
  hide_popup();
}

void Expander::reload() {
  auto library = load_library();
  const auto settings = state::load_settings(ports_.env);
  std::size_t pos = 0;
  const char32_t prefix = settings.snippet_prefix.empty() ? U';' : text::next_scalar(settings.snippet_prefix, pos);
  auto matcher = snippets::Matcher::with(library, prefix, settings.expand_now, settings.emoji_colon, settings.skin_tone);
  {
    std::lock_guard lock(matcher_mu_);
    matcher_ = std::move(matcher);
  }
  {
    std::lock_guard lock(library_mu_);
    library_ = std::move(library);
  }
  {
    std::lock_guard lock(cfg_mu_);
    cfg_ = Cfg{settings.skip_apps, prefix, settings.snippet_suggest, settings.skin_tone};
  }
  {
    std::lock_guard lock(denied_mu_);
    denied_pid_ = 0;
    denied_answer_ = false;
  }
  hide_popup();
}

void Expander::set_own_window(bool focused) {
  own_window_.store(focused);
  reset();
}

bool Expander::trusted() { return ports_.desktop->trusted(); }
std::int64_t Expander::focused_pid() { return ports_.desktop->focused_pid(); }

void Expander::probe_layout() { plain_layout_.store(ports_.desktop->layout_plain()); }

void Expander::want_probe() { probe_->want(); }

void Expander::focus_moved() { want_probe(); }

bool Expander::layout_plain_now() { return ports_.desktop->layout_plain(); }

std::uint64_t Expander::ms_since_start() {
  const auto now = ports_.clock->now();
  std::call_once(start_instant_once_, [&] { start_instant_ = now; });
  if (now <= start_instant_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_instant_).count());
}

Cfg Expander::cfg_copy() {
  std::lock_guard lock(cfg_mu_);
  return cfg_;
}

std::optional<snippets::Suggestion> Expander::suggestion() {
  std::lock_guard lock(matcher_mu_);
  return matcher_.suggest();
}

void Expander::count_use(std::string trigger) {
  // Without a thread the use simply isn't counted.
  (void)chores_.start([env = ports_.env, trigger = std::move(trigger)] { (void)snippets::mark_used(env, trigger); });
}

// ---- The key filter ------------------------------------------------------------------------------

Verdict Expander::on_key(const KeyEvent& e) {
  const Verdict v = decide(e);
  type_pending();
  return v;
}

std::span<const Expander::FilterStep> Expander::filter() {
  static constexpr FilterStep kSteps[] = {
      {"inactive", &Expander::step_inactive},
      {"button", &Expander::step_button},
      {"own typing", &Expander::step_own_typing},
      {"not hardware", &Expander::step_not_hardware},
      {"held repeat", &Expander::step_held_repeat},
      {"pause or switch", &Expander::step_pause_or_switch},
      {"own process", &Expander::step_own_process},
      {"own window", &Expander::step_own_window},
      {"password", &Expander::step_password},
      {"layout", &Expander::step_layout},
      {"denied app", &Expander::step_denied_app},
      {"popup", &Expander::step_popup},
      {"chord or end", &Expander::step_chord_or_end},
      {"backspace", &Expander::step_backspace},
      {"navigation", &Expander::step_navigation},
      {"match", &Expander::step_match},
  };
  return kSteps;
}

Verdict Expander::decide(const KeyEvent& e) {
  pending_.reset();
  for (const auto& step : filter()) {
    if (auto verdict = (this->*step.run)(e)) return *verdict;
  }
  return Verdict::keep;
}

std::optional<Verdict> Expander::run_step(std::string_view name, const KeyEvent& e) {
  for (const auto& step : filter()) {
    if (step.name == name) return (this->*step.run)(e);
  }
  return std::nullopt;
}

std::optional<Verdict> Expander::reset_keep() {
  reset();
  return Verdict::keep;
}

// Off: nothing is watched.
std::optional<Verdict> Expander::step_inactive(const KeyEvent&) {
  if (!active_.load()) return Verdict::keep;
  return std::nullopt;
}

// A mouse button may have moved the caret.
std::optional<Verdict> Expander::step_button(const KeyEvent& e) {
  if (e.kind == KeyEvent::Kind::button) return reset_keep();
  return std::nullopt;
}

// The expander's own typing passes untouched.
std::optional<Verdict> Expander::step_own_typing(const KeyEvent& e) {
  if (e.source == Source::own) return Verdict::keep;
  return std::nullopt;
}

// Keys another program made up are never matched.
std::optional<Verdict> Expander::step_not_hardware(const KeyEvent& e) {
  if (e.source != Source::hardware) return reset_keep();
  return std::nullopt;
}

// The auto-repeat of the key that finished a trigger is swallowed with it.
std::optional<Verdict> Expander::step_held_repeat(const KeyEvent& e) {
  if (e.repeat && static_cast<std::int64_t>(e.code) == consumed_key_.load()) return Verdict::drop;
  consumed_key_.store(-1);
  return std::nullopt;
}

// A long pause, another app or another window: what was typed before no longer leads up to
// this key.
std::optional<Verdict> Expander::step_pause_or_switch(const KeyEvent& e) {
  const std::uint64_t now = ms_since_start();
  const std::uint64_t before = last_key_ms_.exchange(now);
  const std::int64_t previous = last_target_.exchange(e.pid);
  const std::uint64_t previous_window = last_window_.exchange(e.window);
  const std::uint64_t gap = now > before ? now - before : 0;
  if (previous != e.pid) want_probe();
  if (previous != e.pid || previous_window != e.window || gap > kIdleMs) reset();
  return std::nullopt;
}

std::optional<Verdict> Expander::step_own_process(const KeyEvent& e) {
  if (e.pid == ports_.desktop->self_pid()) return reset_keep();
  return std::nullopt;
}

std::optional<Verdict> Expander::step_own_window(const KeyEvent&) {
  if (own_window_.load()) return reset_keep();
  return std::nullopt;
}

// A password field is never read, whether or not the system has a secure-input mode.
std::optional<Verdict> Expander::step_password(const KeyEvent& e) {
  if (ports_.desktop->secure_input() || ports_.desktop->focused_is_password(Target{e.pid, e.window})) {
    return reset_keep();
  }
  return std::nullopt;
}

// Only a plain keyboard layout types the characters a trigger is made of.
std::optional<Verdict> Expander::step_layout(const KeyEvent&) {
  if (!plain_layout_.load()) return reset_keep();
  return std::nullopt;
}

// The apps on the skip list.
std::optional<Verdict> Expander::step_denied_app(const KeyEvent& e) {
  if (denied_app(e.pid)) return reset_keep();
  return std::nullopt;
}

// The suggestion list's own keys.
std::optional<Verdict> Expander::step_popup(const KeyEvent& e) {
  switch (popup_key(e)) {
    case PopupAnswer::keep: return Verdict::keep;
    case PopupAnswer::drop: return Verdict::drop;
    case PopupAnswer::not_handled: break;
  }
  return std::nullopt;
}

// A shortcut, or a key that ends the line or leaves the field: the typed characters are done
// with. With Alt or Fn held, Backspace deletes more than one character, so it is one
// of them too.
std::optional<Verdict> Expander::step_chord_or_end(const KeyEvent& e) {
  const bool chord = (e.modifiers & (mods::super | mods::control)) != 0;
  const bool wide = (e.modifiers & (mods::alt | mods::fn)) != 0;
  if (chord || e.key == Key::return_key || e.key == Key::tab || e.key == Key::escape || e.key == Key::kp_enter ||
      (wide && e.key == Key::backspace)) {
    return reset_keep();
  }
  return std::nullopt;
}

// A plain Backspace takes back the last typed character.
std::optional<Verdict> Expander::step_backspace(const KeyEvent& e) {
  if ((e.modifiers & (mods::alt | mods::fn)) != 0 || e.key != Key::backspace) return std::nullopt;
  std::optional<snippets::Suggestion> s;
  {
    std::lock_guard lock(matcher_mu_);
    matcher_.pop();
    s = matcher_.suggest();
  }
  update_popup(s);
  return Verdict::keep;
}

// Arrows and the like move the caret away from what was typed.
std::optional<Verdict> Expander::step_navigation(const KeyEvent& e) {
  if (is_navigation(e.key)) return reset_keep();
  return std::nullopt;
}

// A typed character: a trigger it completes is typed out by `type_pending` (the key itself
// dropped); otherwise the suggestions follow it. Anything not one character starts over.
std::optional<Verdict> Expander::step_match(const KeyEvent& e) {
  const auto c = single_char(e.text);
  if (!c) return reset_keep();

  std::optional<snippets::Expansion> expansion;
  std::optional<snippets::Suggestion> s;
  // The characters typed before this one: the app holds those of the trigger it completes.
  std::array<char32_t, snippets::Matcher::kBufferChars + 1> before{};
  std::size_t before_n = 0;
  {
    std::lock_guard lock(matcher_mu_);
    const auto buffer = matcher_.buffer();
    before_n = std::min(buffer.size(), before.size());
    std::copy(buffer.end() - static_cast<std::ptrdiff_t>(before_n), buffer.end(), before.begin());
    expansion = matcher_.push(*c);
    if (!expansion) s = matcher_.suggest();
  }
  if (!expansion) {
    update_popup(s);
    return Verdict::keep;
  }
  hide_popup();
  const Target to{e.pid, e.window};
  if (!may_type(to)) return Verdict::keep;
  const std::uint32_t erase =
      ports_.hook_swallows ? (expansion->erase > 0 ? expansion->erase - 1 : 0) : expansion->erase;
  // The app holds the trigger's characters typed before this one, and this one too where the hook
  // let it through.
  std::u16string in_app =
      typed_tail_of(std::span(before.data(), before_n), expansion->erase > 0 ? expansion->erase - 1 : 0);
  if (!ports_.hook_swallows) in_app += typed_tail_of(std::span(&*c, 1), 1);
  const auto& trig = expansion->trigger;
  const bool emoji_name = trig.size() > 2 && trig.front() == ':' && trig.back() == ':';
  pending_ = Typing{to, erase, std::move(expansion->text), !emoji_name, trig, nullptr, std::move(in_app)};
  // A slow clipboard owner (a busy machine) has the time of the hold too.
  if (pending_->fill) pending_->clip = read_clipboard_for(pending_->text);
  return Verdict::drop;
}

void Expander::type_pending() {
  NoLateKeys none;
  type_pending(none);
}

// The keys the person goes on typing meanwhile are held, and land after the snippet. Those that
// came before the hold stand after the trigger in the app: they are erased with it.
void Expander::type_pending(LateKeys& late) {
  std::optional<Typing> t = std::exchange(pending_, std::nullopt);
  if (!t) return;
  HeldKeys held(*ports_.keyboard);
  const auto slipped = late.slipped();
  const auto extra = slipped ? plain_characters(*slipped) : std::nullopt;
  // What those keys did can't be taken back: the snippet isn't typed, and the person hears so.
  if (!extra) {
    ports_.desktop->beep();
    return;
  }
  t->erase += *extra;
  for (const auto& k : *slipped) t->typed += typeable(k.text);
  const snippets::Filled filled =
      t->fill ? fill(t->text, ports_.env.now(), t->clip) : snippets::Filled{std::move(t->text), {}};
  // Once they are erased they come back after the text, into that window only: where the person
  // moved to another one meanwhile they are dropped. Where the typing stopped before the erasing,
  // they stay in the app as they are.
  const auto hand_on = [&] {
    if (*extra > 0) late.hand_on();
  };
  if (type_filled(t->to, t->erase, filled, hand_on, t->typed) && t->count) count_use(std::move(*t->count));
}

// ---- Typing --------------------------------------------------------------------------------------

struct Expander::ClipboardRead : OneAnswer<std::optional<std::string>> {};

std::shared_ptr<Expander::ClipboardRead> Expander::read_clipboard_for(std::string_view text_in) {
  if (!snippets::uses_clipboard(text_in)) return nullptr;
  auto read = std::make_shared<ClipboardRead>();
  if (!chores_.start([read, pb = ports_.pasteboard] { read->put(read_pasteboard(*pb)); })) return nullptr;
  return read;
}

snippets::Filled Expander::fill(std::string_view text_in, time::Timestamp now) {
  return fill(text_in, now, read_clipboard_for(text_in));
}

snippets::Filled Expander::fill(std::string_view text_in, time::Timestamp now,
                                const std::shared_ptr<ClipboardRead>& read) {
  std::optional<std::string> clip;
  if (read) {
    if (auto got = read->wait(ports_.limits.clipboard)) {
      clip = std::move(*got);
    } else {
      ports_.desktop->beep();
    }
  }
  return snippets::fill(text_in, clip, time::local(now));
}

std::string Expander::filled_text(std::string_view text_in, time::Timestamp now) {
  auto f = fill(text_in, now);
  return f.before + f.after;
}

bool Expander::may_type(const Target& to) {
  return !ports_.desktop->focused_is_password(to) && ports_.keyboard->ready();
}

bool Expander::type_keys(const Target& to, std::uint32_t erase, std::u16string_view units, std::size_t lefts,
                         const std::function<void()>& erased, std::u16string_view typed) {
  if (to.window == 0) return false;
  Keyboard& kb = *ports_.keyboard;
  // The person may have moved to another window while the clipboard was read: the first
  // Backspace finds it and nothing is erased there.
  // A modifier the person holds once their keys are let go stops the typing: the keys sent
  // would be shortcuts. The person hears that it stopped, and is told why.
  const auto stopped = [&] {
    if (kb.stopped_at_modifier()) {
      ports_.desktop->beep();
      if (ports_.tell) ports_.tell(kModifierStopTitle, kModifierStopBody);
    }
    return false;
  };
  if (erase > 0 && !typed.empty()) kb.expect_before_caret(typed);
  for (std::uint32_t i = 0; i < erase; ++i) {
    if (!kb.press(to.window, Key::backspace)) return stopped();
  }
  if (erased) erased();
  for (const auto piece : chunks(units)) {
    if (!kb.type(to.window, piece)) return stopped();
  }
  // The text is in: a caret left where it was doesn't undo that.
  for (std::size_t i = 0; i < lefts && kb.press(to.window, Key::left); ++i) {
  }
  return true;
}

bool Expander::type_out(const Target& to, std::uint32_t erase, std::string_view text_in) {
  if (!may_type(to)) return false;
  return type_keys(to, erase, typeable(text_in), 0);
}

bool Expander::type_filled(const Target& to, std::uint32_t erase, const snippets::Filled& filled,
                           const std::function<void()>& erased, std::u16string_view typed) {
  if (!may_type(to)) return false;
  const std::size_t lefts = std::min(visible_len(typeable(filled.after)), kMaxLeftPresses);
  return type_keys(to, erase, typeable(filled.before + filled.after), lefts, erased, typed);
}

bool Expander::type_into(std::int64_t pid, std::string_view text_in, bool fill_it) {
  Desktop& d = *ports_.desktop;
  std::optional<Target> to;
  for (int i = 0; i < ports_.limits.picker_checks; ++i) {
    if (d.focused_pid() == pid && !d.held(Key::return_key) && !d.held(Key::kp_enter)) {
      // The window of the app that has the focus now is the one typed into, and only it.
      to = Target{pid, d.focused_window()};
      break;
    }
    std::this_thread::sleep_for(ports_.limits.picker_pause);
  }
  if (!to || d.secure_input() || d.focused_is_password(*to)) {
    d.beep();
    return false;
  }
  const snippets::Filled filled = fill_it ? fill(text_in, ports_.env.now()) : snippets::Filled{std::string(text_in), {}};
  return type_filled(*to, 0, filled);
}

bool Expander::denied_app(std::int64_t pid) {
  {
    std::lock_guard lock(denied_mu_);
    if (denied_pid_ == pid && pid != 0) return denied_answer_;
  }
  const auto path = ports_.desktop->exe_path(pid);
  const bool answer =
      !path || denied_path(text::lossy(*path), cfg_copy().skip_apps, ports_.desktop->window_names(pid));
  std::lock_guard lock(denied_mu_);
  denied_pid_ = pid;
  denied_answer_ = answer;
  return answer;
}

bool Expander::can_type_into(std::int64_t pid) {
  if (!ports_.desktop->trusted()) return false;
  if (pid < 1 || pid == ports_.desktop->self_pid()) return false;
  if (denied_app(pid)) return false;
  if (!inited_.load()) return false;
  return layout_plain_now();
}

// ---- The popup -----------------------------------------------------------------------------------

void Expander::send(Ui message) {
  {
    std::lock_guard lock(ui_mu_);
    if (!ui_open_ || ui_closed_) return;
    ui_queue_.push_back(std::move(message));
  }
  ui_cv_.notify_one();
}

void Expander::update_popup(const std::optional<snippets::Suggestion>& suggestion_in) {
  const Cfg cfg = cfg_copy();
  std::vector<Item> items;
  if (suggestion_in && cfg.suggest) {
    if (suggestion_in->kind == snippets::SuggestionKind::Emoji) {
      for (auto& hit : emoji::search(suggestion_in->query, kMaxRows, cfg.skin_tone, false)) {
        items.push_back(Item{hit.emoji + " :" + hit.code + ":", hit.label, hit.emoji, std::nullopt});
      }
    } else {
      snippets::Library library;
      {
        std::lock_guard lock(library_mu_);
        library = library_;
      }
      for (auto& s : snippets::find(library, suggestion_in->query, kMaxRows)) {
        std::string typed_form = snippets::typed_trigger(s.trigger, cfg.prefix);
        std::string label = s.kind == snippets::Kind::Emoji ? s.text + " " + typed_form : typed_form;
        items.push_back(Item{std::move(label), detail_of(s.text), s.text, s.trigger});
      }
    }
  }
  if (items.empty()) {
    hide_popup();
    return;
  }
  PopupView view{"show", views_of(items), 0};
  bool was_hidden = false;
  {
    std::lock_guard lock(popup_mu_);
    was_hidden = !shown_.has_value();
    shown_ = std::move(items);
    erase_ = suggestion_in->typed;
    selected_ = 0;
    moved_ = false;
  }
  send(Ui{std::move(view), was_hidden});
}

void Expander::set_popup_visible(bool shown) {
  if (popup_visible_.exchange(shown) == shown) return;
  std::lock_guard lock(running_hook_mu_);
  if (running_hook_ != nullptr) running_hook_->nudge();
}

void Expander::hide_popup() {
  bool had = false;
  {
    std::lock_guard lock(popup_mu_);
    had = shown_.has_value();
    shown_.reset();
  }
  set_popup_visible(false);
  if (had) send(Ui{});
}

// What the suggestion list does with a key while it shows: Tab takes the selected row, and so
// do Return and Enter once the arrows moved; Escape closes it; the arrows move the selection.
// Keys with Control, Alt or Command held are left to the app.
PopupAnswer Expander::popup_key(const KeyEvent& e) {
  if (!popup_visible_.load()) return PopupAnswer::not_handled;
  std::unique_lock lock(popup_mu_);
  if (!shown_ || shown_->empty() || (e.modifiers & (mods::control | mods::alt | mods::super)) != 0) {
    return PopupAnswer::not_handled;
  }
  switch (e.key) {
    case Key::tab: return accept_selected(lock, e);
    case Key::return_key:
    case Key::kp_enter: return moved_ ? accept_selected(lock, e) : PopupAnswer::not_handled;
    case Key::escape: return dismiss_popup(lock);
    case Key::down:
    case Key::up: return move_selection(lock, e.key);
    default: return PopupAnswer::not_handled;
  }
}

// Escape closes the list and forgets what was typed towards it.
PopupAnswer Expander::dismiss_popup(std::unique_lock<std::mutex>& lock) {
  shown_.reset();
  lock.unlock();
  set_popup_visible(false);
  send(Ui{});
  forget_typed();
  return PopupAnswer::drop;
}

// The arrows move the selection round the list.
PopupAnswer Expander::move_selection(std::unique_lock<std::mutex>& lock, Key key) {
  const auto n = static_cast<std::uint32_t>(shown_->size());
  selected_ = key == Key::down ? (selected_ + 1) % n : (selected_ + n - 1) % n;
  moved_ = true;
  PopupView view{"update", views_of(*shown_), selected_};
  lock.unlock();
  send(Ui{std::move(view), false});
  return PopupAnswer::drop;
}

// Takes the selected row: the list closes, and the row is typed into the window the key went
// to when it still may be.
PopupAnswer Expander::accept_selected(std::unique_lock<std::mutex>& lock, const KeyEvent& e) {
  if (selected_ >= shown_->size()) return PopupAnswer::not_handled;
  Item item = (*shown_)[selected_];
  const std::uint32_t erase = erase_;
  shown_.reset();
  lock.unlock();
  send(Ui{});
  set_popup_visible(false);
  consumed_key_.store(static_cast<std::int64_t>(e.code));
  std::u16string typed = typed_tail(erase);
  forget_typed();
  const Target to{e.pid, e.window};
  if (!may_type(to)) return PopupAnswer::keep;
  // An emoji row is typed as it is; a snippet is filled, and its use counted.
  const bool snippet = item.trigger.has_value();
  pending_ = Typing{to, erase, std::move(item.text), snippet, std::move(item.trigger), nullptr, std::move(typed)};
  return PopupAnswer::drop;
}

std::u16string Expander::typed_tail(std::size_t n) {
  std::lock_guard lock(matcher_mu_);
  return typed_tail_of(matcher_.buffer(), n);
}

void Expander::forget_typed() {
  std::lock_guard mlock(matcher_mu_);
  matcher_.reset();
}

// Under the caret, or above it when the monitor has no room below; never over the caret's line.
void Expander::place(double height) {
  Surface& s = *ports_.surface;
  double cx = 0, cy = 0, ch = 0;
  const auto caret = s.caret();
  if (caret && (caret->x != 0 || caret->y != 0)) {
    cx = caret->x;
    cy = caret->y;
    ch = caret->height;
  } else if (const auto p = s.pointer()) {
    cx = p->x;
    cy = p->y;
    ch = kPointerCaretHeight;
  }
  double top = cy + ch + kCaretGap;
  double left = cx;
  placed_ = Placed{};
  if (const auto m = s.monitor_at(Point{cx, cy})) {
    const double scale = m->scale > 0 ? m->scale : 1;
    const double mx = m->area.x / scale, my = m->area.y / scale;
    const double mw = m->area.width / scale, mh = m->area.height / scale;
    if (top + height > my + mh) {
      top = cy - height - kCaretGap;
      placed_ = Placed{true, cy};
    }
    // A monitor narrower than the window keeps the window at its left edge.
    left = mw < kWindowWidth ? mx : std::clamp(left, mx, mx + mw - kWindowWidth);
  }
  placed_.left = left;
  placed_.height = height;
  s.move(left, top);
}

// A list above the caret that gets more or fewer rows keeps its foot where it was, so that it
// never grows over the caret's line.
void Expander::follow_height(double height) {
  if (!placed_.above || placed_.height == height) return;
  placed_.height = height;
  ports_.surface->move(placed_.left, placed_.caret_top - height - kCaretGap);
}

// Folds what came on the channel while the popup thread was busy into `m`: a hide drops every
// showing before it (a hide that arrives while a show is pending wins), and a newer showing
// replaces an older one, which is never put on screen. A showing after a hide waits its turn.
void Expander::fold_queued(Ui& m) {
  std::lock_guard lock(ui_mu_);
  while (!ui_queue_.empty()) {
    Ui& next = ui_queue_.front();
    if (!next.show) {
      m = std::move(next);
    } else if (!m.show) {
      break;
    } else {
      const bool was_hidden = m.was_hidden || next.was_hidden;
      m = std::move(next);
      m.was_hidden = was_hidden;
    }
    ui_queue_.pop_front();
  }
}

namespace {

double height_of(const PopupView& view) {
  return kRowHeight * static_cast<double>(view.items.size()) + kWindowPadding;
}

}  // namespace

void Expander::ui_loop() {
  Surface& s = *ports_.surface;
  // Whether the window was last asked to show (and not to hide since).
  bool on_screen = false;
  for (;;) {
    Ui m;
    {
      std::unique_lock lock(ui_mu_);
      ui_cv_.wait(lock, [&] { return ui_closed_ || !ui_queue_.empty(); });
      if (ui_queue_.empty()) return;
      m = std::move(ui_queue_.front());
      ui_queue_.pop_front();
    }
    fold_queued(m);
    // A hide needs no window made first: one that isn't there is hidden already.
    if (m.show && !s.ready()) continue;
    // The window may have been slow to answer: what came meanwhile counts, a hide first.
    fold_queued(m);
    // A showing whose window never went on screen (it couldn't be made) is placed anew.
    const bool fresh = m.show && (m.was_hidden || !on_screen);
    if (fresh) {
      place(height_of(*m.show));
      // Placing asks the screen, which may be slow too.
      fold_queued(m);
    }
    if (!m.show) {
      set_popup_visible(false);
      s.hide();
      on_screen = false;
      continue;
    }
    const double height = height_of(*m.show);
    follow_height(height);
    s.resize(kWindowWidth, height);
    s.emit(*m.show);
    if (fresh) s.show();
    on_screen = true;
    std::lock_guard lock(popup_mu_);
    set_popup_visible(shown_.has_value());
  }
}

}  // namespace dustpail::expand
