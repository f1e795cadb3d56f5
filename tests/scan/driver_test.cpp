// The scan driver's own arithmetic: states by age, order, size cache, successors, totals and
// the hoarder score.
#include <gtest/gtest.h>

#include "core/scan/scan.h"

namespace dustpail::scan {
namespace {

using model::State;
using model::Tier;

// The moment the ages and births below are offsets from, in Unix seconds. It is also the default
// last activity.
constexpr std::int64_t kT = 1'700'000'000;

// Builds a project with just the fields these tests read. Without born, born_at stays unset.
Scanned scanned(std::string name, std::string path, State state, std::uint64_t reclaimable = 0,
                std::optional<std::int64_t> born = std::nullopt, std::int64_t active = kT) {
  Scanned s;
  // Has to come before path is moved from below.
  s.project.id = "id-" + path;
  s.project.name = std::move(name);
  s.project.path = std::move(path);
  s.project.state = state;
  s.project.reclaimable_bytes = reclaimable;
  if (born) s.project.born_at = time::from_unix(*born);
  s.project.last_activity_at = time::from_unix(active);
  return s;
}

// Each limit is tested on both sides: 1,296,000 seconds is 15 days and the first dormant age,
// 3,974,400 is 46 days and the first dead one. A negative age, from activity later than the clock,
// counts as alive.
TEST(ScanDriver, StateForAge) {
  const struct {
    std::int64_t age;
    State state;
  } cases[] = {{-5, State::Alive},          {0, State::Alive},           {1'295'999, State::Alive},
               {1'296'000, State::Dormant}, {3'974'399, State::Dormant}, {3'974'400, State::Dead}};
  for (const auto& c : cases) EXPECT_EQ(state_for_age(c.age), c.state) << c.age;
}

// The scan's sentence about the projects git couldn't read: none, one, and more than three.
TEST(ScanDriver, NoticeOfProjectsGitCouldntRead) {
  // Makes projects from pairs of a name and whether git failed to read it.
  const auto projects = [](std::vector<std::pair<std::string, bool>> list) {
    std::vector<model::Project> out;
    for (auto& [name, unknown] : list) {
      model::Project p;
      p.name = std::move(name);
      p.flags.git_unknown = unknown;
      out.push_back(std::move(p));
    }
    return out;
  };
  EXPECT_EQ(unread_notice(projects({{"a", false}})), std::nullopt);
  EXPECT_EQ(unread_notice(projects({{"a", false}, {"b", true}})),
            "Git couldn't read b, so DustPail leaves it alone until git can read it again.");
  // The count and the names cover just the unread projects, so c is left out. Three names are
  // still given in full; with five, the first three are named and the other two become "2 more".
  EXPECT_EQ(unread_notice(projects({{"a", true}, {"b", true}, {"c", false}, {"d", true}})),
            "Git couldn't read 3 projects (a, b, d), so DustPail leaves them alone until git can read them again.");
  EXPECT_EQ(unread_notice(projects({{"a", true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}})),
            "Git couldn't read 5 projects (a, b, c and 2 more), so DustPail leaves them alone until git can read them "
            "again.");
}

TEST(ScanDriver, SortByReclaimableThenPathBytes) {
  // Three projects tie at 5 bytes, so their paths decide. "-" is 0x2d and "/" is 0x2f, which puts
  // "/a-b" before "/a/b", unlike a comparison by path components. The accented name starts with
  // byte 0xc3 and comes last only if bytes compare as unsigned.
  std::vector<Scanned> v = {scanned("a", "/a-b", State::Alive, 5), scanned("b", "/a/b", State::Alive, 5),
                            scanned("c", "/z", State::Alive, 9), scanned("d", "/\xc3\xa9", State::Alive, 5)};
  sort_projects(v);
  std::vector<std::string> paths;
  for (const auto& s : v) paths.push_back(s.project.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/z", "/a-b", "/a/b", "/\xc3\xa9"}));
}

// Sizes may be reused for a folder that a dormant or dead project reported as regenerable with a
// known time, and that the last scan also kept.
TEST(ScanDriver, SizeCacheTakesOnlySleepingRegenerableFolders) {
  model::ScanReport prev;
  auto finding = [](std::string detector, std::string path, std::optional<std::int64_t> mtime, std::uint64_t bytes) {
    model::Finding f;
    f.detector = std::move(detector);
    f.path = std::move(path);
    f.dir_mtime = mtime;
    f.bytes = bytes;
    return f;
  };
  auto alive = scanned("a", "/a", State::Alive).project;
  alive.findings = {finding("regenerable_dir", "/a/node_modules", 10, 100)};
  auto dormant = scanned("d", "/d", State::Dormant).project;
  // Three entries that could slip in wrongly or clash: dist has no time, wt comes from another
  // detector, and "/x" is reported again by the dead project below with a different time and size.
  dormant.findings = {finding("regenerable_dir", "/d/node_modules", 11, 200),
                      finding("regenerable_dir", "/d/dist", std::nullopt, 300), finding("worktree", "/d/wt", 12, 400),
                      finding("regenerable_dir", "/x", 1, 1)};
  auto dead = scanned("e", "/e", State::Dead).project;
  dead.findings = {finding("regenerable_dir", "/x", 2, 2)};
  prev.projects = {alive, dormant, dead};
  model::Finding global = finding("regenerable_dir", "/g", 3, 3);
  // Findings outside a project give no cached size, even when the kept cache has a matching entry
  // for them, as it has for "/g".
  prev.global_findings = {global};

  // What the last scan kept, with the times of the folders beneath each.
  const size::SizeCache kept = {{"/a/node_modules", {10, 100, 7}}, {"/d/node_modules", {11, 200, 8}},
                                {"/d/wt", {12, 400, 9}},           {"/x", {2, 2, 10}},
                                {"/g", {3, 3, 11}},                {"/elsewhere", {4, 4, 12}}};
  const auto cache = size_cache(&prev, &kept);
  // Of the six kept entries, "/d/node_modules" and "/x" remain. "/a/node_modules" belongs to a
  // living project, "/d/wt" is a worktree, "/g" is global and "/elsewhere" is in no finding.
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_TRUE(cache.contains("/d/node_modules"));
  EXPECT_EQ(cache.at("/d/node_modules").mtime, 11);
  EXPECT_EQ(cache.at("/d/node_modules").bytes, 200u);
  // The folder count can come just from the kept cache, since a finding made here carries none.
  EXPECT_EQ(cache.at("/d/node_modules").folders, 8u);
  // The size is the one the dead project and the kept entry agree on, not the dormant project's 1.
  EXPECT_EQ(cache.at("/x").bytes, 2u);
  // Without either, nothing.
  EXPECT_TRUE(size_cache(nullptr, &kept).empty());
  EXPECT_TRUE(size_cache(&prev, nullptr).empty());
}

// A dead project was given up for a "shinier idea" when another project was born after its last
// activity and within three days of it.
TEST(ScanDriver, SuccessorRules) {
  const std::int64_t day3 = 259'200;
  // Gives the cause of death of "old", last active at kT, when its one neighbour is born at the
  // given time. The neighbour is alive and must get no tombstone itself.
  const auto cause_with = [&](std::int64_t born) {
    std::vector<Scanned> v = {scanned("old", "/old", State::Dead, 0, kT - 400'000),
                              scanned("other", "/other", State::Alive, 0, born)};
    add_tombstones(v);
    EXPECT_FALSE(v[1].project.tombstone);
    return v[0].project.tombstone.value().cause;
  };
  // The window leaves out its start and includes its end: births from kT + 1 up to kT + 259,200
  // count, one second more doesn't.
  EXPECT_EQ(cause_with(kT), "Natural causes");  // born exactly at the last activity
  EXPECT_EQ(cause_with(kT + 1), "Shinier idea");
  EXPECT_EQ(cause_with(kT + day3), "Shinier idea");
  EXPECT_EQ(cause_with(kT + day3 + 1), "Natural causes");

  // A project of the same name never succeeds.
  std::vector<Scanned> v = {scanned("app", "/app", State::Dead, 0, kT - 400'000),
                            scanned("app", "/app2", State::Alive, 0, kT + 10)};
  // Born 10 seconds after the last activity, well inside the window, so the shared name alone
  // rules it out.
  add_tombstones(v);
  EXPECT_EQ(v[0].project.tombstone->cause, "Natural causes");

  // The first qualifying candidate in report order wins, not the first born. The path's hash
  // picks the template; try paths until the one naming the sibling comes up.
  v = {scanned("app", "/app", State::Dead, 0, kT - 400'000), scanned("second", "/b", State::Alive, 0, kT + 200),
       scanned("first-born", "/c", State::Alive, 0, kT + 5)};
  // Each round replaces the tombstone of the round before. It stops at the first epitaph that
  // isn't the general one; should 64 paths not be enough, the check below fails and shows the last
  // epitaph.
  for (int i = 0; i < 64; ++i) {
    v[0].project.path = "/app" + std::to_string(i);
    add_tombstones(v);
    if (v[0].project.tombstone->epitaph != "Left for a younger, shinier repo.") break;
  }
  // "second" was born 200 seconds after the last activity and "first-born" 5, yet "second" is
  // named because it stands earlier in the list.
  EXPECT_EQ(v[0].project.tombstone->epitaph, "Replaced by second within days.");
}

TEST(ScanDriver, TotalsAndTiers) {
  std::vector<model::Project> ps = {scanned("a", "/a", State::Alive, 10).project,
                                    scanned("b", "/b", State::Dormant, 20).project,
                                    scanned("c", "/c", State::Dead, 40).project};
  auto g = [](Tier t, std::uint64_t b) {
    model::Finding f;
    f.tier = t;
    f.bytes = b;
    return f;
  };
  model::Process zombie;
  zombie.zombie = true;
  // Includes a precious finding of 10,000 bytes and a process that isn't a zombie, neither of
  // which may show up in the totals.
  const auto s = summarize(ps, {model::TwinGroup{}},
                           {g(Tier::Regenerable, 1), g(Tier::Redownloadable, 100), g(Tier::Precious, 10'000)},
                           {zombie, model::Process{}});
  EXPECT_EQ(s.projects, 3u);
  EXPECT_EQ(s.alive, 1u);
  EXPECT_EQ(s.dormant, 1u);
  EXPECT_EQ(s.dead, 1u);
  EXPECT_EQ(s.twin_groups, 1u);
  EXPECT_EQ(s.zombie_processes, 1u);
  // Dormant and dead projects together, 20 + 40; the living project's 10 bytes aren't in it.
  EXPECT_EQ(s.reclaimable_dead_bytes, 60u);
  // The projects' own bytes count as regenerable: 10 + 20 + 40, plus the global finding's 1.
  EXPECT_EQ(s.reclaimable_by_tier.regenerable, 71u);
  EXPECT_EQ(s.reclaimable_by_tier.redownloadable, 100u);
  // The sum of the two tiers above, 71 + 100.
  EXPECT_EQ(s.reclaimable_bytes, 171u);
}

// The rows fit a sum of four parts: 40 times the dead share of projects, 1.5 for a twin group, 3
// for a zombie and 0.3 for each billion dead bytes. For 1 of 1 dead, 10 groups, 5 zombies and 40
// billion bytes that is 40 + 15 + 15 + 12 = 82. The score stays at 100 however far the counts go,
// and no projects at all gives 0. The label changes between 20 and 21, and again by 42, 61 and 82.
TEST(ScanDriver, HoarderScore) {
  const struct {
    std::uint64_t projects, dead, twins, zombies, dead_bytes;
    std::uint32_t score;
    const char* label;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, "Minimalist (suspicious)"},
      {4, 1, 0, 0, 0, 10, "Minimalist (suspicious)"},
      {4, 1, 0, 0, 50'000'000'000, 25, "Collector"},
      {80, 1, 0, 0, 0, 1, "Minimalist (suspicious)"},  // 0.5 rounds up
      {4, 0, 0, 0, 0, 0, "Minimalist (suspicious)"},
      {1, 1, 10, 5, 100'000'000'000, 100, "Lord of the Dead Repos"},
      {1, 1, 20, 50, 900'000'000'000, 100, "Lord of the Dead Repos"},
      {10, 5, 0, 0, 0, 20, "Minimalist (suspicious)"},
      {40, 21, 0, 0, 0, 21, "Collector"},
      {1, 1, 0, 0, 0, 40, "Collector"},
      {1, 1, 1, 0, 0, 42, "Hoarder"},  // 40 + 1.5
      {1, 1, 10, 0, 0, 55, "Hoarder"},
      {1, 1, 10, 2, 0, 61, "Necromancer"},
      {1, 1, 10, 5, 0, 70, "Necromancer"},
      {1, 1, 10, 5, 40'000'000'000, 82, "Lord of the Dead Repos"},
  };
  for (const auto& c : cases) {
    model::Summary s;
    s.projects = c.projects;
    s.dead = c.dead;
    s.twin_groups = c.twins;
    s.zombie_processes = c.zombies;
    s.reclaimable_dead_bytes = c.dead_bytes;
    const auto h = hoarder(s);
    // The counts are printed on failure because several rows expect the same score.
    EXPECT_EQ(h.score, c.score) << c.projects << "/" << c.dead << "/" << c.twins << "/" << c.zombies;
    EXPECT_EQ(h.label, c.label) << h.score;
  }
}

}  // namespace
}  // namespace dustpail::scan
