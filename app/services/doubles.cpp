/*
 * Plays the outside world in memory, so that commands run without a desktop and a test can see
 * what they asked for. Each class keeps its state under its own mutex: the scripted ones take
 * answers from a queue filled beforehand, the recording ones note the calls made to them, and the
 * screen and clock hold values set by hand. Getters hand out copies taken under the lock.
 * Doubles::log gathers the records into one JSON object, reading the doubles one after another, so
 * it isn't a snapshot of a single moment.
 */
#include "app/services/doubles.h"

#include <algorithm>
#include <cmath>

#include "app/config.h"

namespace dustpail::app {

// ---- ScriptedConfirmer ---------------------------------------------------------------------

void ScriptedConfirmer::queue(Answer answer) {
  std::lock_guard lock(mutex_);
  auto slot = std::make_shared<Slot>();
  if (answer == Answer::hold) {
    // A held answer sits in both lists as one shared slot: confirm takes it from queue_ and
    // release fills it through held_, in whichever order they come.
    held_.push_back(slot);
  } else {
    slot->value = answer == Answer::yes;
  }
  queue_.push_back(std::move(slot));
}

bool ScriptedConfirmer::release(bool yes) {
  std::lock_guard lock(mutex_);
  if (held_.empty()) return false;
  // Held answers are filled oldest first. If no confirm has reached the slot yet, it will find the
  // value set and not wait.
  held_.front()->value = yes;
  held_.pop_front();
  // confirm and wait_held wait on the same condition for different things, so waking a single
  // thread could wake the wrong one.
  changed_.notify_all();
  return true;
}

void ScriptedConfirmer::release_all() {
  std::lock_guard lock(mutex_);
  // Each held question is answered no, which frees the threads waiting in confirm; yes and no
  // answers still in queue_ stay for later questions.
  for (auto& slot : held_) slot->value = false;
  held_.clear();
  changed_.notify_all();
}

bool ScriptedConfirmer::confirm(const std::string& title, const std::string& message, const std::string& button) {
  std::unique_lock lock(mutex_);
  asked_.push_back({title, message, button});
  if (queue_.empty()) return false;
  auto slot = std::move(queue_.front());
  queue_.pop_front();
  if (!slot->value) {
    ++waiting_;
    changed_.notify_all();
    // The wait lets go of the mutex, which release needs to fill the slot. waiting_ is raised and
    // announced first, so wait_held can tell that the question is pending.
    changed_.wait(lock, [&] { return slot->value.has_value(); });
    --waiting_;
  }
  return *slot->value;
}

std::vector<ScriptedConfirmer::Asked> ScriptedConfirmer::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void ScriptedConfirmer::wait_held(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Returns once at least `count` confirm calls wait at the same time. There is no time limit, so
  // with too few held questions this blocks for good.
  changed_.wait(lock, [&] { return waiting_ >= count; });
}

// ---- ScriptedDialogs -----------------------------------------------------------------------

void ScriptedDialogs::queue(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(answer));
}

std::optional<std::string> ScriptedDialogs::next(Asked asked) {
  std::lock_guard lock(mutex_);
  asked_.push_back(std::move(asked));
  // An empty queue answers nothing, though the question is already on record.
  if (queue_.empty()) return std::nullopt;
  auto answer = std::move(queue_.front());
  queue_.pop_front();
  return answer;
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

namespace {
std::optional<FileFilter> first_filter(const std::vector<FileFilter>& filters) {
  if (filters.empty()) return std::nullopt;
  return filters.front();
}
}  // namespace

// The first argument isn't recorded; a folder question has neither a name nor a filter.
std::optional<std::string> ScriptedDialogs::pick_folder(const std::string&) { return next({"folder", "", std::nullopt}); }
std::optional<std::string> ScriptedDialogs::save_file(const std::string&, const std::string& suggested_name,
                                                      const std::vector<FileFilter>& filters) {
  return next({"save", suggested_name, first_filter(filters)});
}
std::optional<std::string> ScriptedDialogs::open_file(const std::string&, const std::vector<FileFilter>& filters) {
  return next({"open", "", first_filter(filters)});
}

// ---- RecordingOpener, RecordingNotifier, MemoryClipboard -----------------------------------

FileResult<void> RecordingOpener::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // A refused call leaves no record. The other open calls don't look at this flag.
  if (refusing_) return std::unexpected(FileError::other("no program opens it"));
  opened_.push_back({"uri", uri});
  return {};
}

void RecordingOpener::set_refusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

FileResult<void> RecordingOpener::open_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back({"path", path});
  return {};
}

FileResult<void> RecordingOpener::reveal(const std::string& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back({"reveal", path});
  return {};
}

FileResult<void> RecordingOpener::open_app(const std::string& desktop_id, const std::optional<std::string>& path) {
  std::lock_guard lock(mutex_);
  // A call without a path is recorded with an empty target. Whether the id is in missing_ isn't
  // asked here.
  opened_.push_back({"app", path.value_or(""), desktop_id});
  return {};
}

FileResult<void> RecordingOpener::open_terminal(const std::string& folder) {
  std::lock_guard lock(mutex_);
  opened_.push_back({"terminal", folder});
  return {};
}

bool RecordingOpener::has_app(const std::string& desktop_id) {
  std::lock_guard lock(mutex_);
  // An id counts as installed unless the last set_missing named it, as that call replaces the
  // whole set.
  return !missing_.contains(desktop_id);
}

void RecordingOpener::set_missing(std::set<std::string> desktop_ids) {
  std::lock_guard lock(mutex_);
  missing_ = std::move(desktop_ids);
}

std::vector<RecordingOpener::Opened> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Result<void> RecordingNotifier::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // A refused note isn't kept, so notified shows only what went out.
  if (refusing_) return fail("The desktop refused the notification.");
  notes_.push_back({title, body});
  return {};
}

void RecordingNotifier::set_refusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

Result<void> RecordingRestarter::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return {};
}

int RecordingRestarter::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::vector<RecordingNotifier::Note> RecordingNotifier::notified() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

Result<void> MemoryClipboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The clipboard holds one thing: text drops the image here, and set_png drops the text. images_
  // is a history and stays.
  text_ = text;
  png_.reset();
  return {};
}

Result<void> MemoryClipboard::set_png(const std::string& png_bytes) {
  // The signature, then the IHDR chunk: length, "IHDR", width and height big-endian.
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // The 24 bytes are 8 of signature, 4 of chunk length, 4 of "IHDR" and 4 each of width and
  // height, so be32 below reads no further than byte 23. A refused image leaves the clipboard as
  // it was.
  if (png_bytes.size() < 24 || !png_bytes.starts_with(kSignature) || png_bytes.compare(12, 4, "IHDR") != 0) {
    return fail("Couldn't copy the image.");
  }
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The cast keeps a byte above 127 from turning negative. Bytes 0, 0, 6, 64 give 6 * 256 + 64 =
    // 1600.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png_bytes[at + i]);
    return v;
  };
  std::lock_guard lock(mutex_);
  images_.push_back({be32(16), be32(20)});
  png_ = png_bytes;
  text_.reset();
  return {};
}

std::optional<std::string> MemoryClipboard::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

std::optional<std::string> MemoryClipboard::png() const {
  std::lock_guard lock(mutex_);
  return png_;
}

std::vector<MemoryClipboard::Image> MemoryClipboard::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

// ---- RecordingWindows ----------------------------------------------------------------------

void RecordingWindows::record(std::string_view label, std::string op, double a, double b) {
  // Takes no lock, as the callers already hold mutex_. For "move" a and b are x and y, for "size"
  // width and height.
  ops_.push_back({std::string(label), std::move(op), a, b});
}

Result<void> RecordingWindows::create(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // Creating twice is allowed and recorded once; the picker's toggle asks for its window at each
  // press. A new window isn't in visible_ until it is shown.
  if (made_.contains(config.label)) return {};
  made_.insert(std::string(config.label));
  record(config.label, "create");
  record(config.label, "size", config.width, config.height);
  return {};
}

bool RecordingWindows::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return made_.contains(label);
}

void RecordingWindows::show_main() {
  std::lock_guard lock(mutex_);
  ++show_main_count_;
  // Unlike show, this doesn't ask whether the window was made. The kMenubar window, if made, is
  // recorded as hidden even when it wasn't showing.
  visible_.insert(std::string(kMain));
  record(kMain, "show");
  record(kMain, "focus");
  if (made_.contains(kMenubar)) {
    visible_.erase(std::string(kMenubar));
    record(kMenubar, "hide");
  }
}

void RecordingWindows::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!made_.contains(label)) return;
  visible_.insert(std::string(label));
  record(label, "show");
}

void RecordingWindows::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!made_.contains(label)) return;
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
  record(label, "hide");
}

void RecordingWindows::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (made_.contains(label)) record(label, "focus");
}

void RecordingWindows::move(std::string_view label, double x, double y) {
  std::lock_guard lock(mutex_);
  if (made_.contains(label)) record(label, "move", x, y);
}

void RecordingWindows::resize(std::string_view label, double width, double height) {
  std::lock_guard lock(mutex_);
  if (made_.contains(label)) record(label, "size", width, height);
}

bool RecordingWindows::visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  return visible_.contains(label);
}

// No window has the focus here, so the picker's toggle takes its path for a foreign program and
// turns to the expander for the target.
bool RecordingWindows::focused(std::string_view) { return false; }

void RecordingWindows::start_dragging(std::string_view label) {
  std::lock_guard lock(mutex_);
  drags_.emplace_back(label);
}

Result<void> RecordingWindows::emit(std::string_view event, const json::Json& payload,
                                    const std::vector<std::string>& targets) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload, targets});
  // The sink runs with mutex_ held, so it gets the events in the order of events_. It must not
  // call back into this object, which would lock again.
  if (sink_) sink_(events_.back());
  return {};
}

std::vector<RecordingWindows::Op> RecordingWindows::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

namespace {

// A whole number of points as an integer, else as it is.
json::Json points(double v) {
  // 1600.0 becomes the integer 1600, while 2.5 stays 2.5.
  const double whole = std::round(v);
  return whole == v ? json::Json(static_cast<std::int64_t>(whole)) : json::Json(v);
}

}  // namespace

json::Json RecordingWindows::ops_json() const {
  json::Json out = json::Json::array();
  // ops() hands out a copy, so the lock isn't held while the JSON is built.
  for (const auto& o : ops()) {
    json::Json entry = {{"label", o.label}, {"op", o.op}};
    if (o.op == "move") {
      entry["x"] = points(o.a);
      entry["y"] = points(o.b);
    } else if (o.op == "size") {
      entry["w"] = points(o.a);
      entry["h"] = points(o.b);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<RecordingWindows::Event> RecordingWindows::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingWindows::drags() const {
  std::lock_guard lock(mutex_);
  return drags_;
}

int RecordingWindows::show_main_count() const {
  std::lock_guard lock(mutex_);
  return show_main_count_;
}

// ---- RecordingTray -------------------------------------------------------------------------

Result<void> RecordingTray::install(const std::vector<TrayItem>& menu, std::function<void(std::string_view)> on_item) {
  std::lock_guard lock(mutex_);
  installed_ = true;
  visible_ = true;
  // A second install replaces the menu and the handler, and makes the tray visible again.
  menu_ = menu;
  on_item_ = std::move(on_item);
  return {};
}

bool RecordingTray::installed() {
  std::lock_guard lock(mutex_);
  return installed_;
}

void RecordingTray::set_visible(bool on) {
  std::lock_guard lock(mutex_);
  visible_ = on;
}

bool RecordingTray::choose(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    // An item with an empty id can't be chosen, even when `id` is empty too.
    const bool known = std::ranges::any_of(menu_, [&](const TrayItem& i) { return !i.id.empty() && i.id == id; });
    if (!known || !on_item_) return false;
    // Copied out so that it runs after the lock is gone: the handler may then use this tray, for
    // instance call set_visible, without blocking on itself.
    handler = on_item_;
  }
  handler(id);
  return true;
}

json::Json RecordingTray::state() const {
  std::lock_guard lock(mutex_);
  // Null until install was called, which tells a missing tray from a hidden one.
  if (!installed_) return nullptr;
  json::Json items = json::Json::array();
  for (const auto& i : menu_) {
    json::Json item = {{"id", i.id}, {"label", i.label}};
    if (!i.accel.empty()) item["accel"] = i.accel;
    items.push_back(std::move(item));
  }
  return json::Json{{"items", std::move(items)}, {"visible", visible_}};
}

// ---- RecordingShortcuts --------------------------------------------------------------------

void RecordingShortcuts::unbind_all() {
  std::lock_guard lock(mutex_);
  // Forgets the binding but not the taken keys or the count of binds.
  keys_.reset();
  on_press_ = nullptr;
}

bool RecordingShortcuts::bind(const std::string& keys, std::function<void()> on_press) {
  std::lock_guard lock(mutex_);
  // A taken key fails before anything changes, so an earlier binding stays. Otherwise the new one
  // replaces it, as there is room for one.
  if (taken_.contains(keys)) return false;
  ++binds_;
  keys_ = keys;
  on_press_ = std::move(on_press);
  return true;
}

void RecordingShortcuts::take(std::string keys) {
  std::lock_guard lock(mutex_);
  taken_.insert(std::move(keys));
}

bool RecordingShortcuts::press() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (!on_press_) return false;
    // As in the tray, the handler is copied and called without the lock, so it may bind or unbind
    // shortcuts itself.
    handler = on_press_;
  }
  handler();
  return true;
}

std::optional<std::string> RecordingShortcuts::bound() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

int RecordingShortcuts::binds() const {
  std::lock_guard lock(mutex_);
  // Counts successful binds, so binding the same keys again still shows.
  return binds_;
}

// ---- FixedScreen ---------------------------------------------------------------------------

std::optional<Point> FixedScreen::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

// Any point lies on this one monitor, so where the picker is placed doesn't depend on the pointer.
std::optional<Area> FixedScreen::monitor_at(Point) { return Area{0, 0, 1600, 1000}; }

void FixedScreen::set_pointer(Point p) {
  std::lock_guard lock(mutex_);
  pointer_ = p;
}

// ---- TestClock -----------------------------------------------------------------------------

Clock::time_point TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void TestClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  // now() doesn't move by itself; a negative step takes it back.
  now_ += by;
}

std::chrono::nanoseconds TestClock::offset() const {
  std::lock_guard lock(mutex_);
  // Measured from 24 hours after the clock's zero: a now_ of 24 hours and 90 seconds gives 90
  // seconds.
  return now_ - (time_point{} + std::chrono::hours(24));
}

// ---- Doubles -------------------------------------------------------------------------------

json::Json Doubles::log() const {
  json::Json confirms = json::Json::array();
  for (const auto& a : confirmer.asked()) confirms.push_back({{"title", a.title}, {"message", a.message}, {"button", a.button}});
  json::Json opened = json::Json::array();
  for (const auto& o : opener.opened()) {
    json::Json entry = {{"kind", o.kind}, {"target", o.target}};
    if (o.kind == "app") entry["app"] = o.app;
    opened.push_back(std::move(entry));
  }
  json::Json notified = json::Json::array();
  for (const auto& n : notifier.notified()) notified.push_back({{"title", n.title}, {"body", n.body}});
  json::Json out = json::Json::object();
  out["confirms"] = std::move(confirms);
  out["opened"] = std::move(opened);
  out["notified"] = std::move(notified);
  json::Json images = json::Json::array();
  for (const auto& i : clipboard.images()) images.push_back({{"kind", "image"}, {"width", i.width}, {"height", i.height}});
  out["clipboard"] = std::move(images);
  json::Json dialogs_asked = json::Json::array();
  for (const auto& d : dialogs.asked()) {
    json::Json filter = nullptr;
    // The filter stays null for a question asked without one, such as a folder.
    if (d.filter) filter = {{"name", d.filter->name}, {"patterns", d.filter->patterns}};
    dialogs_asked.push_back({{"kind", d.kind}, {"name", d.name}, {"filter", std::move(filter)}});
  }
  out["dialogs"] = std::move(dialogs_asked);
  out["reloads"] = expander->reloads();
  out["windows"] = windows.ops_json();
  out["tray"] = tray.state();
  const auto keys = shortcuts.bound();
  out["shortcut"] = keys ? json::Json(*keys) : json::Json(nullptr);
  out["restarts"] = restarter.restarts();
  return out;
}

}  // namespace dustpail::app
