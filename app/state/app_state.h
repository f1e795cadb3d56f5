// The shared application state: the pending previews of the ten confirmable kinds of action,
// the busy flag of the long jobs, and the token protocol between them.
//
// A preview stores what it would do under a fresh random token (`remember`); the matching run
// sends back only the token and gets the stored action (`take`), never a plan from the page.
// The store holds one entry per kind; an entry lives 600 seconds of the monotonic clock.
//
// Safe for concurrent use: the store has its own lock, the busy flag is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/services/expander_port.h"
#include "app/services/services.h"
#include "app/state/kept_threads.h"
#include "app/state/refusal.h"
#include "app/state/timed_cache.h"
#include "core/activity/aiweek.h"
#include "core/agents/agents.h"
#include "core/base/model.h"
#include "core/base/result.h"
#include "core/clean/plan.h"
#include "core/clean/undo.h"

// Records of kinds whose operations arrive with their commands.
namespace dustpail::caches {
struct Plan;
}
namespace dustpail::backup {
struct Plan;
}
namespace dustpail::snippets {
struct Pack;
}
namespace dustpail::undo_agent {
struct Plan;
}

namespace dustpail::app {

// ---- The ten kinds of action -------------------------------------------------------------

struct CleanAction {
  clean::Plan plan;
};
struct StopAction {
  std::vector<model::Process> processes;
};
struct UndoAction {
  std::string run;
  std::vector<clean::Step> steps;
};
struct CachesAction {
  std::shared_ptr<const caches::Plan> plan;
};
struct PackImportAction {
  std::shared_ptr<const snippets::Pack> pack;
};
struct RulesAction {
  std::string target;  // the file written
  std::string block;
  std::string project_name;
  std::string file_text;
  bool cursor = false;
  std::string project;      // the project's folder, as the walk found it
  std::string target_name;  // "claude", "agents" or "cursor"
};
struct BackupAction {
  std::shared_ptr<const backup::Plan> plan;
};
struct TrashItem {
  std::string path;
  std::uint64_t bytes = 0;
};
struct TrashAction {
  std::vector<TrashItem> items;
};
struct InstructionsAction {
  std::string folder;
  std::string draft;
  std::string project_name;
};
struct AgentUndoAction {
  std::shared_ptr<const undo_agent::Plan> plan;
};

// In this order; the index is the kind.
using Action = std::variant<CleanAction, StopAction, UndoAction, CachesAction, PackImportAction, RulesAction,
                            BackupAction, TrashAction, InstructionsAction, AgentUndoAction>;

// What a run says when its token holds another kind of action.
std::string wrong_kind_sentence(std::size_t kind);

template <class A, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  constexpr bool match[] = {std::is_same_v<A, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (match[i]) return i;
  }
  return sizeof...(Ts);
}

// The kind (variant index) of an action type.
template <class A>
inline constexpr std::size_t kind_of = index_in<A>(static_cast<const Action*>(nullptr));

// ---- The picker ---------------------------------------------------------------------------

// The picker's state: the shortcut registered now, whether an insertion is being typed, and
// what the last opening found out about the focus. Shared with the picker's typing thread.
struct PickerState {
  // The shortcut text registered now: nothing before the first registration, "" after an
  // unregistration.
  std::mutex registered_mutex;
  std::optional<std::string> registered;
  std::atomic<bool> inserting{false};
  // The process that had the focus when the picker opened; 0 for none.
  std::atomic<int> target{0};
  // The picker was opened over the main window or the panel.
  std::atomic<bool> own_window{false};
};

// ---- The store and the busy flag ---------------------------------------------------------

inline constexpr std::chrono::seconds kPendingLife{600};
// How long the AI week and the agents' data folders' sizes are answered again.
inline constexpr std::chrono::seconds kReadingLife{600};
inline constexpr std::string_view kBusySentence = "DustPail is already working on something. Wait for it to finish.";
inline constexpr std::string_view kUsedSentence =
    "This preview was already used or replaced. Look at it again before going ahead.";
inline constexpr std::string_view kExpiredSentence =
    "This preview is more than 10 minutes old. Look at it again before going ahead.";

struct Pending {
  Action action;
  Clock::time_point deadline;
};

class AppState;

// Holding it is holding the busy flag; destroying it (or `release()`) clears the flag. Move it
// into the job thread that finishes the work.
class BusyHold {
 public:
  BusyHold(BusyHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyHold& operator=(BusyHold&& other) noexcept;
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  ~BusyHold() { release(); }
  void release();

 private:
  friend class AppState;
  explicit BusyHold(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_ = nullptr;
};

class AppState {
 public:
  explicit AppState(const Clock& clock)
      : clock_(clock), ai_week_(clock, kReadingLife), agent_data_(clock, kReadingLife) {}
  // Waits for the threads started by `start_kept_thread`.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Stores the action under a new token, replacing any entry of the same kind and purging
  // expired ones. Fails only when no random bytes can be read; then nothing is stored.
  Result<std::string> remember(Action action);

  // Removes and returns the entry under exactly this token. Unknown, used or replaced tokens
  // (`used_token`) and expired entries (`stale_token`) give their sentences.
  Outcome<Action> take(std::string_view token);

  // `take`, then the kind check: an action of another kind is dropped and refused with the
  // run's own sentence.
  // Stores a taken action again under its own token, with the deadline it had when it was
  // taken, unless a newer preview of its kind has come since: a run that could not go ahead
  // leaves its preview usable for the rest of its life, never longer. A token this state never
  // gave out, or gave back already, is ignored.
  void put_back(std::string token, Action action);

  template <class A>
  Outcome<A> take_as(std::string_view token) {
    auto action = take(token);
    if (!action) return fail(std::move(action.error()));
    if (auto* a = std::get_if<A>(&*action)) return std::move(*a);
    return fail(wrong_kind_sentence(kind_of<A>));
  }

  // Swaps the busy flag on; refuses with the busy sentence (`busy`) when it was on already.
  Outcome<BusyHold> try_busy();
  bool busy() const { return busy_.load(); }

  // How many entries the store holds (expired ones included until the next `remember`).
  std::size_t pending_count() const;

  // The readings the command layer keeps itself, of the agents' logs and data folders. The
  // Env's kept readings (its git cache and the folders found recently worked in, see
  // core/base/env.h) are other ones, and are kept there only: neither keeps what the other does.
  //
  // The week of AI activity, kept for 600 seconds so the AI week screen, its layout list and
  // every card of one share session read the logs once.
  TimedCache<aiweek::AiWeek>& ai_week() { return ai_week_; }
  // The agents' data folders with their sizes, kept for 600 seconds.
  TimedCache<std::vector<agents::DataItem>>& agent_data() { return agent_data_; }

  // The text expander; never null (a do-nothing one until another is plugged in).
  std::shared_ptr<TextExpanderPort> expander() const;
  void set_expander(std::shared_ptr<TextExpanderPort> expander);

  const std::shared_ptr<PickerState>& picker() const { return picker_; }

  // On while a settings save waits for the person's answer to its question.
  std::atomic<bool>& settings_asking() { return settings_asking_; }

  // Starts `f` on an unnamed thread nobody waits for while the program runs (it is joined once
  // it has finished and another starts, or when the state goes). A thread that can't be
  // started is dropped, and answers false.
  bool start_kept_thread(std::function<void()> f) { return kept_.start(std::move(f)); }

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Pending, std::less<>> pending_;
  // The deadlines of taken entries, for `put_back`; an expired one goes with the next take.
  std::map<std::string, Clock::time_point, std::less<>> lent_;
  std::atomic<bool> busy_{false};
  TimedCache<aiweek::AiWeek> ai_week_;
  TimedCache<std::vector<agents::DataItem>> agent_data_;
  mutable std::mutex expander_mutex_;
  std::shared_ptr<TextExpanderPort> expander_ = std::make_shared<TextExpanderPort>();
  std::shared_ptr<PickerState> picker_ = std::make_shared<PickerState>();
  std::atomic<bool> settings_asking_{false};
  // Last: its threads are joined before anything else of the state goes.
  KeptThreads kept_;
};

}  // namespace dustpail::app
