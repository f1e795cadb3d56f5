/*
 * Holds previews between showing them and running them. `remember` files an action under a token,
 * `take` removes it and notes its deadline in `lent_`, and `put_back` needs that note to restore
 * it. `mutex_` guards both maps, while the busy flag is a separate atomic that the `BusyHold` from
 * `try_busy` clears.
 */
#include "app/state/app_state.h"

#include <system_error>

#include <fmt/format.h>

#include "core/base/util.h"

namespace dustpail::app {

std::string wrong_kind_sentence(std::size_t kind) {
  constexpr std::string_view kTemplate = "That preview isn't for {}. Open it again.";
  switch (kind) {
    case kind_of<CleanAction>: return fmt::format(fmt::runtime(kTemplate), "a clean");
    case kind_of<StopAction>: return "That token isn't for stopping.";
    case kind_of<UndoAction>: return fmt::format(fmt::runtime(kTemplate), "an undo");
    case kind_of<CachesAction>: return fmt::format(fmt::runtime(kTemplate), "clearing caches");
    case kind_of<PackImportAction>: return "That token isn't for a pack.";
    case kind_of<RulesAction>: return "That token isn't for house rules.";
    case kind_of<BackupAction>: return fmt::format(fmt::runtime(kTemplate), "a backup");
    case kind_of<TrashAction>: return fmt::format(fmt::runtime(kTemplate), "moving agent data");
    case kind_of<InstructionsAction>: return fmt::format(fmt::runtime(kTemplate), "instructions");
    case kind_of<AgentUndoAction>: return fmt::format(fmt::runtime(kTemplate), "undo");
  }
  // An index outside the ten kinds, such as `std::variant_npos`, ends here.
  return std::string(kUsedSentence);
}

BusyHold& BusyHold::operator=(BusyHold&& other) noexcept {
  if (this != &other) {
    // Clears the flag held so far; overwriting the pointer alone would leave that flag on with no
    // holder.
    release();
    flag_ = std::exchange(other.flag_, nullptr);
  }
  return *this;
}

void BusyHold::release() {
  // The pointer is nulled as it is read, so a second release can't clear the flag under a later
  // holder.
  if (flag_) std::exchange(flag_, nullptr)->store(false);
}

Result<std::string> AppState::remember(Action action) {
  auto token = util::new_token();
  if (!token) return token;
  const auto now = clock_.now();
  const auto kind = action.index();
  std::lock_guard lock(mutex_);
  // The deadline itself counts as expired: an entry stored at second 0 goes at 600.
  std::erase_if(pending_, [&](const auto& entry) {
    return now >= entry.second.deadline || entry.second.action.index() == kind;
  });
  pending_.insert_or_assign(*token, Pending{std::move(action), now + kPendingLife});
  return token;
}

Outcome<Action> AppState::take(std::string_view token) {
  std::optional<Pending> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(token);
    if (it == pending_.end()) return refuse(RefusalKind::used_token, std::string(kUsedSentence));
    entry = std::move(it->second);
    pending_.erase(it);
    std::erase_if(lent_, [&](const auto& e) { return clock_.now() >= e.second; });
    lent_.insert_or_assign(std::string(token), entry->deadline);
  }
  // The entry is already removed, so an expired token gets this answer once and the used sentence
  // after that.
  if (clock_.now() >= entry->deadline) return refuse(RefusalKind::stale_token, std::string(kExpiredSentence));
  return std::move(entry->action);
}

void AppState::put_back(std::string token, Action action) {
  const auto kind = action.index();
  std::lock_guard lock(mutex_);
  const auto lent = lent_.find(token);
  if (lent == lent_.end()) return;
  const auto deadline = lent->second;
  // The note is spent even when a newer preview wins below, so one take allows at most one return.
  lent_.erase(lent);
  for (const auto& entry : pending_) {
    if (entry.second.action.index() == kind) return;
  }
  // The old deadline stays: stored at 0, taken at 100 and put back at 250, it still ends at 600.
  pending_.insert_or_assign(std::move(token), Pending{std::move(action), deadline});
}

Outcome<BusyHold> AppState::try_busy() {
  // Reading and setting are one atomic step, so only one of two racing callers sees false.
  if (busy_.exchange(true)) return refuse(RefusalKind::busy, std::string(kBusySentence));
  return BusyHold(&busy_);
}

std::shared_ptr<TextExpanderPort> AppState::expander() const {
  // The returned copy keeps its expander alive even if `set_expander` replaces it meanwhile.
  std::lock_guard lock(expander_mutex_);
  return expander_;
}

void AppState::set_expander(std::shared_ptr<TextExpanderPort> expander) {
  std::lock_guard lock(expander_mutex_);
  expander_ = expander ? std::move(expander) : std::make_shared<TextExpanderPort>();
}

AppState::~AppState() = default;

std::size_t AppState::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace dustpail::app
