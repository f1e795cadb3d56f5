/*
 * Opens a small window by global shortcut and puts the chosen snippet or emoji into the program
 * the user came from. register_shortcut binds the keys to toggle, which must note the focused
 * process before the picker takes the focus; picker_insert later reads that note to decide between
 * typing on a separate thread and handing the text back. The note and the inserting flag live in
 * the shared PickerState, which the typing thread keeps alive.
 */
#include "app/picker/picker.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/config.h"
#include "app/jobs/events.h"
#include "core/agents/emoji.h"
#include "core/agents/snippets.h"
#include "core/base/settings.h"

namespace dustpail::app::picker {
namespace {

struct ShortcutRow {
  std::string_view setting;
  std::string_view keys;
};
constexpr std::array<ShortcutRow, 3> kShortcuts = {{
    {"alt+space", "<Alt>space"},
    {"shift+alt+space", "<Shift><Alt>space"},
    {"ctrl+alt+space", "<Ctrl><Alt>space"},
}};

// Clears the insertion flag when it goes, whichever way the typing ends.
class InsertingClear {
 public:
  // Made only by the flag's present owner; the shared pointer keeps the state alive until the
  // typing thread ends.
  explicit InsertingClear(std::shared_ptr<PickerState> state) : state_(std::move(state)) {}
  InsertingClear(const InsertingClear&) = delete;
  InsertingClear& operator=(const InsertingClear&) = delete;
  ~InsertingClear() {
    if (state_) state_->inserting.store(false);
  }
  // The flag is someone else's to clear now.
  void hand_over() { state_.reset(); }

 private:
  std::shared_ptr<PickerState> state_;
};

// toggle stores 0 when it knows no target; here that becomes nothing.
std::optional<int> as_target(int pid) { return pid > 0 ? std::optional<int>(pid) : std::nullopt; }

// Where the picker opens: centred across the monitor under the pointer, a third of the way down.
void place(App& app) {
  auto& screen = app.services.screen;
  const auto at = screen.pointer().value_or(Point{});
  const auto area = screen.monitor_at(at);
  if (!area) return;
  // A window of 600 by 400 on a 1600 by 1000 monitor at 0,0 would land at 500,200. The max keeps
  // the top left corner on the monitor when the window is larger than it.
  const double x = area->x + std::max(0.0, (area->width - kPickerWindow.width) / 2);
  const double y = area->y + std::max(0.0, (area->height - kPickerWindow.height) / 3);
  app.services.windows.move(kPicker, x, y);
}

}  // namespace

std::optional<std::string_view> shortcut_keys(std::string_view setting) {
  for (const auto& row : kShortcuts) {
    if (row.setting == setting) return row.keys;
  }
  return std::nullopt;
}

void install(App& app) { (void)register_shortcut(app); }

Result<void> register_shortcut(App& app) {
  const std::string wanted = state::load_settings(app.env).picker_shortcut;
  auto& picker_state = *app.state.picker();
  // Held through the comparison and the rebinding, so two calls can't mix their steps.
  std::lock_guard lock(picker_state.registered_mutex);
  if (picker_state.registered == wanted) return {};
  app.services.shortcuts.unbind_all();
  // Stays empty until the bind succeeds, so after a failure the next call with the same setting
  // tries again instead of returning early.
  picker_state.registered = std::string();
  const auto keys = shortcut_keys(wanted);
  if (!keys) return {};
  // The callback holds a reference to app, so app must outlive the binding. When this fails the
  // old key is already gone.
  if (!app.services.shortcuts.bind(std::string(*keys), [&app] { toggle(app); })) {
    return fail(std::string(kKeyTaken));
  }
  (void)picker_window(app);
  picker_state.registered = wanted;
  return {};
}

Result<void> picker_window(App& app) { return app.services.windows.create(kPickerWindow); }

Result<void> suggest_window(App& app) { return app.services.windows.create(kSuggestWindow); }

void toggle(App& app) {
  auto& windows = app.services.windows;
  if (!picker_window(app)) return;
  if (windows.visible(kPicker)) {
    windows.hide(kPicker);
    return;
  }
  auto& picker_state = *app.state.picker();
  // With one of the program's own windows in focus no target is looked up, and picker_insert hands
  // the text back instead of typing it.
  const bool own = (windows.exists(kMain) && windows.focused(kMain)) ||
                   (windows.exists(kMenubar) && windows.focused(kMenubar));
  int target = 0;
  if (!own) {
    auto expander = app.state.expander();
    if (expander->trusted()) target = expander->focused_pid().value_or(0);
  }
  picker_state.own_window.store(own);
  picker_state.target.store(target);
  place(app);
  // The page empties its field before the window shows: keys typed at once land in an empty field.
  (void)windows.emit(events::kPickerOpen, nullptr, {std::string(kPicker)});
  windows.show(kPicker);
  windows.focus(kPicker);
}

Result<void> picker_close(App& app) {
  app.services.windows.hide(kPicker);
  return {};
}

Result<json::Json> picker_prefix(App& app) { return json::Json(state::load_settings(app.env).snippet_prefix); }

json::Json to_json(const Inserted& inserted) {
  return json::Json{{"how", inserted.how}, {"text", inserted.text ? json::Json(*inserted.text) : json::Json(nullptr)}};
}

Result<Inserted> picker_insert(App& app, std::string kind, std::string value) {
  std::string text;
  const bool snippet = kind == "snippet";
  if (kind == "emoji") {
    if (!emoji::is_known(value)) return fail("Not an emoji.");
    text = value;
  } else if (snippet) {
    const auto library = snippets::load(app.env);
    const auto found = std::ranges::find(library.snippets, value, &snippets::Snippet::trigger);
    if (found == library.snippets.end()) return fail("That snippet is gone.");
    text = found->text;
  } else {
    return fail("Unknown kind.");
  }

  auto picker_state = app.state.picker();
  // exchange sets and reads the flag in one step, so of two calls at once one gets through. The
  // other leaves before the guard exists, and so doesn't clear a flag it doesn't own.
  if (picker_state->inserting.exchange(true)) return fail("Already typing it.");
  InsertingClear clear(picker_state);
  auto expander = app.state.expander();
  const auto target = as_target(picker_state->target.load());
  if (!picker_state->own_window.load() && expander->can_type_into(target)) {
    // Only the picker goes: the focus returns to the window it was opened over.
    app.services.windows.hide(kPicker);
    // The thread owns the flag from here and clears it however the typing ends.
    const bool started = app.state.start_kept_thread([picker_state, expander, env = app.env, target, text, value, snippet] {
      InsertingClear done(picker_state);
      try {
        const bool typed = expander->type_into(target, text, snippet);
        if (typed && snippet) (void)snippets::mark_used(env, value);
      } catch (const std::exception&) {
        // Nothing was typed, or only part of it; there is nobody left to tell.
      }
    });
    // When no thread started, the guard above still clears the flag and the text goes back as a
    // copy, with the picker already hidden.
    if (started) {
      clear.hand_over();
      return Inserted{"typed", std::nullopt};
    }
  }
  return Inserted{"copy", snippet ? expander->filled_text(text, app.env.now()) : text};
}

}  // namespace dustpail::app::picker
