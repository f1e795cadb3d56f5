// The texts the clean and undo threads show in their confirmations and send as events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/clean.h"
#include "app/commands/history.h"

namespace dustpail::app {
namespace {

// Pins the exact wording and JSON that the clean and undo commands produce, using plans, steps and
// outcomes built by hand, so nothing here scans, deletes or runs. `item` supplies the plan
// entries: the confirmation tests put them in a plan and compare the title, button and message,
// while the event test wraps them in progress steps and an outcome and compares compact JSON. Most
// expected messages are joined from the shared text constants, so a change to the common wording
// is made there, but a change to one variant belongs in its own case. The tests share no mutable
// state and can run in any order.
clean::Item item(std::string project, std::uint64_t bytes, clean::Method method = clean::Method::Delete,
                 std::int64_t idle = clean::kDeadIdleDays, std::string folder = "node_modules") {
  clean::Item i;
  i.project_name = project;
  i.project_path = "/code/" + project;
  i.path = i.project_path + "/" + folder;
  i.label = folder;
  i.bytes = bytes;
  i.method = method;
  i.min_idle_days = idle;
  return i;
}

// Starts with the full stop that ends the list of project names. An empty plan has no names, so
// its message reads "from 0 projects: . The projects themselves stay".
constexpr const char* kTail =
    ". The projects themselves stay: your code, .env files and git history are never touched.";
// The ending for plans without build folders. It also serves packages mixed with worktrees and the
// empty plan; a plan of worktrees alone ends in "Undo brings it back" instead.
constexpr const char* kEnd = "\n\nEach folder is checked again right before it goes, and Undo reinstalls it.";
// Begins in mid-sentence because it follows either "Undo " when there are only build files, or
// "but " when something else can be restored.
constexpr const char* kNoBuildUndo =
    "doesn't bring build files back: they come back the next time you build or run.";

// Sizes count in thousands and are cut, not rounded: 1'000 + 500 + 200 bytes is 1'700, shown as 1
// KB. Projects are listed once each and sorted by name, so "nap" comes before "old" although "old"
// was added first. In that name the escape and the line feed each turn into "?", while the
// printable "[2J" stays.
TEST(CleanConfirmation, NamesCountsAndSleepingNote) {
  const auto wt = clean::Method::RemoveWorktree;
  const auto del = clean::Method::Delete;
  std::vector<clean::Item> nine;
  // 'a' to 'i' gives nine names, one over the eight that are listed, and nine times 1'000'000
  // bytes makes the 9 MB of the title.
  for (char c = 'a'; c <= 'i'; ++c) nine.push_back(item(std::string(1, c), 1'000'000));
  struct Case {
    const char* name;
    std::vector<clean::Item> items;
    const char* title;
    std::string message;
  } cases[] = {
      {"nine projects: eight named and one more",
       nine,
       "Free 9 MB?",
       std::string("Removes 9 folders of downloaded packages from 9 projects: a, b, c, d, e, f, g, h "
                   "and 1 more") + kTail + kEnd},
      {"only worktrees, of a dormant project: no sleeping note",
       {item("wt", 2'000'000, wt, clean::kSleepingIdleDays), item("wt", 0, wt, clean::kSleepingIdleDays)},
       "Free 2 MB?",
       std::string("Removes 2 worktrees from 1 project: wt") + kTail +
           "\n\nEach folder is checked again right before it goes, and Undo brings it back."},
      {"folders and worktrees; a sleeping name with control characters is made printable",
       {item("old", 1'000, del), item("nap\x1b[2Jtime\n", 500, del, clean::kSleepingIdleDays),
        item("old", 200, wt)},
       "Free 1 KB?",
       std::string("Removes 2 folders and 1 worktree of downloaded packages from 2 projects: "
                   "nap?[2Jtime?, old") + kTail +
           "\n\nSleeping, not dead: nap?[2Jtime?. You'll reinstall their dependencies when you get back to them." +
           kEnd},
      {"an empty plan", {}, "Free 0 KB?",
       std::string("Removes 0 folders of downloaded packages and build files from 0 projects: ") + kTail + kEnd},
      {"a Rust target alone: build files, which Undo doesn't bring back",
       {item("rusty", 3'000'000, del, clean::kDeadIdleDays, "target")},
       "Free 3 MB?",
       std::string("Removes 1 folder of build files from 1 project: rusty") + kTail +
           "\n\nEach folder is checked again right before it goes. Undo " + kNoBuildUndo},
      {"packages and a build folder",
       {item("app", 2'000'000), item("app", 1'000'000, del, clean::kDeadIdleDays, "dist")},
       "Free 3 MB?",
       std::string("Removes 2 folders of downloaded packages and build files from 1 project: app") + kTail +
           "\n\nEach folder is checked again right before it goes. Undo reinstalls the downloaded packages, but " +
           kNoBuildUndo},
      {"packages, a build folder and a worktree",
       {item("app", 2'000'000), item("app", 1'000'000, del, clean::kDeadIdleDays, ".next"), item("app", 0, wt)},
       "Free 3 MB?",
       std::string("Removes 2 folders and 1 worktree of downloaded packages and build files from 1 project: app") +
           kTail +
           "\n\nEach folder is checked again right before it goes. Undo reinstalls the downloaded packages and "
           "brings the worktrees back, but " +
           kNoBuildUndo},
  };
  for (const auto& c : cases) {
    clean::Plan plan;
    plan.items = c.items;
    const auto ask = clean_confirmation(plan);
    EXPECT_EQ(ask.title, c.title) << c.name;
    // The button is the title without its question mark: "Free 9 MB?" gives "Free 9 MB".
    EXPECT_EQ(ask.button, std::string(c.title).substr(0, std::string(c.title).size() - 1)) << c.name;
    EXPECT_EQ(ask.message, c.message) << c.name;
  }
}

// Where Undo can't run a restore, the question says so instead of promising it.
TEST(CleanConfirmation, UndoIsPromisedOnlyAsFarAsItCanRun) {
  clean::Plan plan;
  plan.items = {item("web", 1'000'000), item("web", 1'000'000), item("api", 1'000'000)};
  // The gap's path matches the project path `item` builds for "web", and its 2 covers both web
  // folders. That count and the reason replace the usual promise, while the api folder still
  // counts among the 3 removed.
  plan.undo_gaps = {
      {"/code/web", "pnpm isn't installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.", 2}};
  EXPECT_EQ(clean_confirmation(plan).message,
            std::string("Removes 3 folders of downloaded packages from 2 projects: api, web") + kTail +
                "\n\nEach folder is checked again right before it goes. Undo can't bring back 2 of them: pnpm isn't "
                "installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.");
}

TEST(CleanConfirmation, NineSleepingProjectsListEightAndACount) {
  clean::Plan plan;
  // An idle limit of 14 days has to count as sleeping here, unlike the default `kDeadIdleDays`.
  for (char c = 'a'; c <= 'i'; ++c) plan.items.push_back(item(std::string(1, c), 1, clean::Method::Delete, 14));
  const auto ask = clean_confirmation(plan);
  // The same names also stand in the "Removes" sentence, so the search includes the sleeping
  // heading to prove that this list is shortened too.
  EXPECT_NE(ask.message.find("\n\nSleeping, not dead: a, b, c, d, e, f, g, h and 1 more. You'll reinstall"),
            std::string::npos)
      << ask.message;
}

TEST(UndoConfirmation, FirstEightStepsPrintableThenACount) {
  std::vector<clean::Step> steps;
  for (int i = 0; i < 9; ++i) steps.push_back({"p" + std::to_string(i), "/code/p", {"npm", "ci"}});
  // A raw carriage return could disturb the line that shows the step, so it must come out as "?".
  steps[0].project = "evil\rname";
  const auto ask = undo_confirmation(steps);
  EXPECT_EQ(ask.title, "Run 9 commands?");
  EXPECT_EQ(ask.button, "Run them");
  EXPECT_EQ(ask.message,
            "evil?name: npm ci\np1: npm ci\np2: npm ci\np3: npm ci\np4: npm ci\np5: npm ci\np6: npm ci\np7: npm ci"
            "\n…and 1 more\n\nInstalls download packages and run each project's own install scripts. Only undo "
            "projects you trust.");
  // Only the step with the altered name is left: the title turns singular and the "more" line
  // disappears.
  steps.resize(1);
  EXPECT_EQ(undo_confirmation(steps).title, "Run 1 command?");
  EXPECT_EQ(undo_confirmation(steps).message,
            "evil?name: npm ci\n\nInstalls download packages and run each project's own install scripts. Only undo "
            "projects you trust.");
}

TEST(CleanEvents, EveryStepKindHasItsPayload) {
  // The item's 42 bytes may appear only in the done event. Skipped and failed steps report 0, so
  // adding up the events gives what was really freed.
  const auto i = item("app", 42);
  struct {
    clean::Progress step;
    const char* want;
  } cases[] = {
      {clean::ProjectSkipped{"app", "has unsaved files"},
       R"({"kind":"skipped","project":"app","label":"","bytes":0,"reason":"has unsaved files"})"},
      {clean::Done{i}, R"({"kind":"done","project":"app","label":"node_modules","bytes":42,"reason":null})"},
      {clean::Skipped{i, "in use"}, R"({"kind":"skipped","project":"app","label":"node_modules","bytes":0,"reason":"in use"})"},
      {clean::Failed{i, "gone"}, R"({"kind":"failed","project":"app","label":"node_modules","bytes":0,"reason":"gone"})"},
  };
  // Comparing text rather than parsed values fixes the order of the keys as well.
  for (const auto& c : cases) EXPECT_EQ(json::compact(to_json(clean_event(c.step))), c.want);

  clean::Outcome outcome;
  outcome.run = "20260101-000000-abcd";
  // Freed is 42 + 8 = 50; the skipped item's 1 byte is left out.
  outcome.done = {i, item("b", 8)};
  outcome.skipped = {{item("c", 1), "protected"}};
  EXPECT_EQ(json::compact(to_json(clean_done(outcome, {}))),
            R"({"run":"20260101-000000-abcd","freed":50,"done":2,"skipped":[["c","node_modules","protected"]],"failed":[],"no_undo":0,"undo_gaps":[]})");
  // Two folders of one project behind one missing tool, and one of another: the reason once.
  const std::string pnpm = "pnpm isn't installed, so Undo can't run `pnpm install --frozen-lockfile` until it is.";
  // The 3 is the sum of the gaps' own counts, 2 + 1, and isn't limited by the two folders the
  // outcome lists as done.
  EXPECT_EQ(json::compact(to_json(clean_done(outcome, {{"/code/app", pnpm, 2}, {"/code/b", pnpm, 1}}))),
            R"({"run":"20260101-000000-abcd","freed":50,"done":2,"skipped":[["c","node_modules","protected"]],"failed":[],"no_undo":3,"undo_gaps":[")" +
                pnpm + R"("]})");
}

}  // namespace
}  // namespace dustpail::app

