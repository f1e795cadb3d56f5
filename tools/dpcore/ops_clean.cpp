// Operations over cleaning: plan, guards, run, journal, undo and the weekly review. They read
// the saved scan and the protected folders of the state folder, as the program's own
// commands do.
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/clean/guard.h"
#include "core/clean/journal.h"
#include "core/clean/plan.h"
#include "core/clean/review.h"
#include "core/clean/run.h"
#include "core/clean/undo.h"
#include "tools/dpcore/ops.h"

using dustpail::Result;
using nlohmann::ordered_json;
namespace clean = dustpail::clean;
namespace review = dustpail::review;
namespace state = dustpail::state;
namespace model = dustpail::model;
namespace json = dustpail::json;
namespace text = dustpail::text;

namespace {

// Empty names can mean that --names was not given or that nothing followed it; code that reads
// this can't tell the two apart.
struct PlanArgs {
  std::vector<std::string> names;
  bool sleeping = false;
  bool worktrees = false;
};

// "[--names N...] [--sleeping] [--worktrees]": every argument after --names up to the next
// flag is a name.
Result<PlanArgs> plan_args(const dpcore::Args& a, const std::string& op) {
  // For example, "--names a b --worktrees" gives names {a, b} with worktrees set, while "--names a
  // --sleeping b" ends in the usage error, because --sleeping closed the list and b then belongs
  // to nothing.
  PlanArgs out;
  bool in_names = false;
  for (const auto& arg : a) {
    // A second --names opens the list again and adds to the names already taken. The flags are
    // matched before names, so a project called "--sleeping" can't be named here.
    if (arg == "--names") in_names = true;
    else if (arg == "--sleeping") out.sleeping = true, in_names = false;
    else if (arg == "--worktrees") out.worktrees = true, in_names = false;
    else if (in_names) out.names.push_back(arg);
    else return dpcore::usage(op);
  }
  // Sleeping projects are only cleaned when asked for by name.
  if (out.names.empty()) out.sleeping = false;
  // As a result, --sleeping without names is accepted but gives the same arguments as no flag at
  // all.
  return out;
}

// Shared by clean-plan and clean-run, so both build their plan by the same steps. Nothing is kept
// between the two operations: if the saved scan or the protected list changes after a clean-plan,
// the next clean-run can work from a different plan.
Result<clean::Plan> make_plan(const dustpail::Env& env, const dpcore::Args& a, const std::string& op) {
  auto args = plan_args(a, op);
  if (!args) return dustpail::fail(args.error());
  auto report = state::saved_report(env);
  if (!report) return dustpail::fail(report.error());
  // An unreadable protected list stops the planning. Treating it as an empty set would plan as if
  // no folder were protected.
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return dustpail::fail(protected_set.error());
  // The two flags are passed with worktrees first, the reverse of their order in PlanArgs. Both
  // are bool, so the compiler wouldn't notice a swap.
  return clean::plan_with(env, *report, args->names, *protected_set, args->worktrees, args->sleeping);
}

ordered_json plan_json(const clean::Plan& plan) {
  // Starting from array() makes an empty list print as []. A default-made value would stay null
  // when nothing is pushed.
  ordered_json items = ordered_json::array();
  for (const auto& i : plan.items) items.push_back(clean::to_json(i));
  ordered_json skipped = ordered_json::array();
  // The JSON library turns a braced list of pairs whose first halves are strings into an object,
  // so this adds one object with two keys, not nested arrays.
  for (const auto& s : plan.skipped) skipped.push_back({{"name", s.name}, {"reason", s.reason}});
  ordered_json held = ordered_json::array();
  for (const auto& [label, reason] : plan.held_worktrees) held.push_back({{"label", label}, {"reason", reason}});
  ordered_json gaps = ordered_json::array();
  for (const auto& g : plan.undo_gaps) {
    gaps.push_back({{"project_path", json::path_value(g.project_path)}, {"reason", g.reason}, {"folders", g.folders}});
  }
  return {{"items", items},
          {"skipped", skipped},
          {"held_worktrees", held},
          {"recent_worktrees", plan.recent_worktrees},
          {"undo_gaps", gaps},
          {"bytes", plan.bytes()}};
}

ordered_json with_reasons(const std::vector<std::pair<clean::Item, std::string>>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& [item, reason] : list) out.push_back({{"item", clean::to_json(item)}, {"reason", reason}});
  return out;
}

// Flattens the kinds of progress into one shape. A skipped project and a skipped item both become
// "skipped"; the empty label marks the project. Only "done" carries the item's size, so adding up
// the events' bytes counts finished items alone.
ordered_json progress_json(const clean::Progress& p) {
  return std::visit(
      [](const auto& e) -> ordered_json {
        using T = std::decay_t<decltype(e)>;
        // The choice has to be made with if constexpr: ProjectSkipped has a project but no item,
        // and an ordinary if would have to compile the other branches for it too.
        if constexpr (std::is_same_v<T, clean::ProjectSkipped>) {
          return {{"kind", "skipped"}, {"project", e.project}, {"label", ""}, {"bytes", 0}, {"reason", e.reason}};
        } else if constexpr (std::is_same_v<T, clean::Done>) {
          return {{"kind", "done"}, {"project", e.item.project_name}, {"label", e.item.label}, {"bytes", e.item.bytes}};
        } else if constexpr (std::is_same_v<T, clean::Skipped>) {
          return {{"kind", "skipped"}, {"project", e.item.project_name}, {"label", e.item.label}, {"bytes", 0},
                  {"reason", e.reason}};
        } else {
          // This branch takes whatever the earlier ones didn't name. A new alternative that has an
          // item and a reason would compile and be reported as "failed", so give it a branch of
          // its own.
          return {{"kind", "failed"}, {"project", e.item.project_name}, {"label", e.item.label}, {"bytes", 0},
                  {"reason", e.reason}};
        }
      },
      p);
}

// The undo of the run named by the only argument, or of the newest run that removed something.
Result<std::optional<clean::UndoPlan>> undo_plan_of(const dustpail::Env& env, const dpcore::Args& a) {
  // The answer has two layers: an error when the journal's path can't be had, and an empty
  // optional, which is a success, when there is nothing to undo. Callers must test both before
  // using the plan.
  auto journal = state::journal_path(env);
  if (!journal) return dustpail::fail(journal.error());
  const auto run = a.empty() ? std::nullopt : std::optional<std::string>(a[0]);
  // The same run goes to both calls, so the lines picked from the journal and the plan made of
  // them concern the same choice.
  return clean::undo_plan(clean::lines_for_undo(*journal, run), run);
}

// The part that both undo operations print; undo-plan then adds "blocked" to it and undo-run adds
// "error".
ordered_json step_json(const clean::Step& s) {
  return {{"project", s.project}, {"dir", json::path_value(s.dir)}, {"args", s.args}};
}

// The queue leaves out protected and excluded folders as cleaning does, so without a readable
// protected list there is no queue: the answer is cleaning's sentence.
std::string review_json(const dustpail::Env& env, const review::ReviewState& s, dustpail::time::Timestamp now,
                        const state::ProtectedSet& protected_set) {
  // Without a saved scan the queue is built from an empty report, so the week and the list are
  // still shown instead of an error.
  const auto report = state::read_cache(env).value_or(model::ScanReport{});
  ordered_json queue = ordered_json::array();
  // The queue, the week and the list are all worked out for the same now, so they can't disagree
  // about what is due at the moment of printing.
  for (const auto& p : review::queue(report, s, protected_set, now)) queue.push_back(model::to_json(p));
  ordered_json list = ordered_json::array();
  for (const auto& d : review::on_list(s, now)) list.push_back(review::to_json(d));
  return dpcore::json_text(
      {{"queue", queue}, {"week", review::to_json(review::week_with_freed(env, s, now))}, {"on_list", list}});
}

}  // namespace

DPCORE_OP("clean-plan", "[--names N...] [--sleeping] [--worktrees]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto plan = make_plan(env, a, "clean-plan");
  if (!plan) return dustpail::fail(plan.error());
  return dpcore::json_text(plan_json(*plan));
});

DPCORE_OP("clean-check", "PATH", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("clean-check");
  auto report = state::saved_report(env);
  if (!report) return dustpail::fail(report.error());
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return dustpail::fail(protected_set.error());
  const auto check = clean::check_folder(env, *report, *protected_set, a[0]);
  if (!check) return dustpail::fail(check.error());
  // Null means that this check gave no reason to refuse. The project and the item are answered
  // separately, so one can be refused while the other is null.
  const auto reason = [](const clean::Refusal& r) { return r ? ordered_json(*r) : ordered_json(nullptr); };
  return dpcore::json_text({{"project", reason(check->project)}, {"item", reason(check->item)}});
});

DPCORE_OP("clean-run", "[--names N...] [--sleeping] [--worktrees]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  auto plan = make_plan(env, a, "clean-run");
  if (!plan) return dustpail::fail(plan.error());
  // Guards events, because adding to a JSON array from two threads at once would corrupt it. The
  // events stand in the order they arrived, which need not be the plan's order.
  std::mutex events_lock;
  ordered_json events = ordered_json::array();
  const auto outcome = clean::run_job(env, *plan, [&](const clean::Progress& p) {
    std::lock_guard hold(events_lock);
    events.push_back(progress_json(p));
  });
  // Only a failure of the job as a whole ends here. Items that were skipped or failed are part of
  // a successful answer and are listed with their reasons.
  if (!outcome) return dpcore::job_error(outcome.error());
  ordered_json done = ordered_json::array();
  for (const auto& i : outcome->done) done.push_back(clean::to_json(i));
  // The events are copied here without the lock, which relies on run_job making its last progress
  // call before it returns.
  ordered_json out = {{"run", outcome->run},
                      {"freed", outcome->freed()},
                      {"done", done},
                      {"skipped", with_reasons(outcome->skipped)},
                      {"failed", with_reasons(outcome->failed)},
                      {"events", events}};
  // As the app tells it: the saved scan still lists what went.
  if (outcome->scan_warning) out["scan_warning"] = *outcome->scan_warning;
  // With no warning the "scan_warning" key is absent, not null.
  return dpcore::json_text(out);
});

DPCORE_OP("journal", "[RUNS]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() > 1) return dpcore::usage("journal");
  std::size_t count = clean::kNewestRunsShown;
  if (!a.empty()) {
    const auto n = text::parse_u32(a[0]);
    // Zero is refused together with text that isn't a number, so count is at least 1 from here on:
    // "journal 5" asks for five runs, "journal 0" prints the usage.
    if (!n || *n == 0) return dpcore::usage("journal");
    count = *n;
  }
  auto journal = state::journal_path(env);
  if (!journal) return dustpail::fail(journal.error());
  // The newest runs' lines only, read from the journal's end.
  const auto entries = clean::newest_runs(*journal, count);
  ordered_json lines = ordered_json::array();
  for (const auto& e : entries) lines.push_back(clean::to_json(e));
  ordered_json runs = ordered_json::array();
  // Sums up the entries just read instead of reading the journal again, so a run written in the
  // meantime can't appear in one list and be missing from the other.
  for (const auto& r : clean::runs(entries)) {
    runs.push_back({{"run", r.run},
                    {"when", json::time_value(r.when)},
                    {"folders", r.folders},
                    {"bytes", r.bytes},
                    {"undone", r.undone}});
  }
  return dpcore::json_text({{"runs", runs}, {"entries", lines}});
});

DPCORE_OP("undo-plan", "[RUN]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() > 1) return dpcore::usage("undo-plan");
  const auto plan = undo_plan_of(env, a);
  if (!plan) return dustpail::fail(plan.error());
  // Having nothing to undo is a normal answer here and prints null; undo-run treats the same case
  // as an error.
  if (!*plan) return dpcore::json_text(nullptr);
  const auto& p = **plan;
  ordered_json steps = ordered_json::array();
  for (const auto& s : p.steps) {
    ordered_json j = step_json(s);
    // A refused step stays in the plan with its reason under "blocked", and null stands for no
    // refusal. The answer holds for the moment of asking only, as the folder can change before
    // undo-run.
    const auto refused = clean::step_refusal(env, s);
    j["blocked"] = refused ? ordered_json(*refused) : ordered_json(nullptr);
    steps.push_back(std::move(j));
  }
  ordered_json items = ordered_json::array();
  for (const auto& i : p.items) items.push_back(clean::to_json(i));
  return dpcore::json_text({{"run", p.run}, {"steps", steps}, {"items", items}});
});

DPCORE_OP("undo-run", "[RUN]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() > 1) return dpcore::usage("undo-run");
  const auto plan = undo_plan_of(env, a);
  if (!plan) return dustpail::fail(plan.error());
  // The outer test covers a failed lookup and this one an empty plan; the double dereferences
  // below are valid only after both.
  if (!*plan) return dustpail::fail(std::string(clean::kNothingToUndoSentence));
  ordered_json steps = ordered_json::array();
  // The callback takes no lock, so it counts on undo_job reporting one step at a time.
  const auto failed = clean::undo_job(env, **plan, [&](const clean::Step& s, const Result<void>& r) {
    ordered_json j = step_json(s);
    j["error"] = r ? ordered_json(nullptr) : ordered_json(r.error());
    steps.push_back(std::move(j));
  });
  // A step that fails doesn't end up here: its error text is kept in steps and the answer is still
  // printed.
  if (!failed) return dpcore::job_error(failed.error());
  return dpcore::json_text({{"run", (*plan)->run}, {"steps", steps}, {"failed", *failed}});
});

DPCORE_OP("review-get", "", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (!a.empty()) return dpcore::usage("review-get");
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return dustpail::fail(protected_set.error());
  return review_json(env, review::load(env), env.now(), *protected_set);
});

DPCORE_OP("review-decide", "PATH CHOICE [DAYS]", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() < 2 || a.size() > 3) return dpcore::usage("review-decide");
  const auto choice = review::choice_from_text(a[1]);
  if (!choice) return dustpail::fail("The choice must be finish, snooze, clean or skip.");
  // Stays empty when DAYS is left out, so decide can tell "not given" from a number. DAYS is read
  // the same way whatever the choice is.
  std::optional<std::uint64_t> days;
  if (a.size() == 3) {
    auto n = dpcore::number_arg(a[2]);
    if (!n) return dustpail::fail(n.error());
    days = *n;
  }
  const auto report = state::saved_report(env);
  if (!report) return dustpail::fail(report.error());
  const model::Project* project = nullptr;
  // Paths are compared as plain text, so PATH must be written as the scan wrote it; an added
  // trailing slash is enough to miss. The pointer leads into report, which has to stay alive and
  // unchanged until decide has run.
  for (const auto& p : report->projects) {
    if (p.path == a[0]) project = &p;
  }
  if (!project) return dustpail::fail("That project isn't in the last scan.");
  // Read before decide, although only the printing needs it: a failure then comes before the
  // choice is acted on, not after.
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return dustpail::fail(protected_set.error());
  // One reading of the clock serves both the decision and the printed review, so a snooze is
  // counted from the same moment the queue is judged by.
  const auto now = env.now();
  auto s = review::decide(env, *project, *choice, days, now);
  if (!s) return dustpail::fail(s.error());
  return review_json(env, *s, now, *protected_set);
});

DPCORE_OP("review-done", "PATH", [](const dustpail::Env& env, const dpcore::Args& a) -> Result<std::string> {
  if (a.size() != 1) return dpcore::usage("review-done");
  // Comes before mark_done for the same reason as in review-decide: no error about the protected
  // list can follow a change already made.
  auto protected_set = clean::protected_folders(env);
  if (!protected_set) return dustpail::fail(protected_set.error());
  auto s = review::mark_done(env, a[0]);
  if (!s) return dustpail::fail(s.error());
  return review_json(env, *s, env.now(), *protected_set);
});
