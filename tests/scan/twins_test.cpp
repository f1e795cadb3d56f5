/*
 * Checks how projects are reduced to a name key, grouped by it, and given a keeper and a group id.
 * The lists are built through `project`, whose defaults are equal, so a difference in the result
 * comes from the field a test sets. The key alone decides membership; shared root commits only
 * change the reported signal, and the group id is made from the keeper's id.
 */
#include "core/scan/twins.h"

#include <gtest/gtest.h>

#include "core/base/time.h"

namespace dustpail::twins {
namespace {

model::Project project(std::string id, std::string name, std::int64_t active = 1'700'000'000, bool remote = false,
                       std::uint32_t commits = 0) {
  model::Project p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.last_activity_at = time::from_unix(active);
  p.flags.has_remote = remote;
  p.commit_count = commits;
  return p;
}

// Separators and case go: "my.app.v2" also loses its version part and gives "myapp", while
// "app2x-final" keeps the digit inside its word. Where too little is left to compare, as with
// "ui-2" or "test", there is no key.
TEST(TwinsNameKey, Cases) {
  const struct {
    const char* name;
    std::optional<std::string> key;
  } cases[] = {
      {"my-app", "myapp"},
      {"My_App (copy)", "myapp"},
      {"my.app.v2", "myapp"},
      {"ui-2", std::nullopt},
      {"api", "api"},
      {"API_backup", "api"},
      {"test", std::nullopt},
      {"2024", std::nullopt},
      {"3d-viewer", "dviewer"},
      {"viewer", "viewer"},
      {"Next.js-app", "jsapp"},
      {"app2x-final", "app2x"},
      {"Ärger--Büro", "ärgerbüro"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(name_key(c.name), c.key) << c.name;
}

TEST(Twins, GroupsByNameKeyOnly) {
  const std::vector<model::Project> ps = {
      project("a", "my-app"), project("b", "My_App (copy)"), project("c", "my.app.v2"), project("d", "ui-2"),
      project("e", "ui"),     project("f", "shop"),          project("g", "store"),     project("h", "3d-viewer"),
      project("i", "viewer")};
  // f and g share a root but have the keys "shop" and "store", so they form no group.
  const RootCommits roots = {{"f", {"r1"}}, {"g", {"r1"}}};
  const auto groups = find(ps, roots);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].project_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(groups[0].signal, "name");
}

// Both names give the key "shop"; with the worktree left out one project remains, and one project
// makes no group.
TEST(Twins, LinkedWorktreeIsNeverATwin) {
  auto wt = project("b", "shop");
  wt.flags.linked_worktree = true;
  EXPECT_TRUE(find({project("a", "shop"), wt}, {}).empty());
}

TEST(Twins, RootCommitSignalNeedsTheFirstMember) {
  const std::vector<model::Project> ps = {project("a", "shop"), project("b", "shop-copy"), project("c", "shop2")};
  // Only the second and third share a root: the group stays "name".
  EXPECT_EQ(find(ps, {{"b", {"x"}}, {"c", {"x"}}})[0].signal, "name");
  // The third shares one with the first: "root_commit", even though the second did not.
  EXPECT_EQ(find(ps, {{"a", {"y", "x"}}, {"c", {"x"}}})[0].signal, "root_commit");
  // Once set it stays set.
  EXPECT_EQ(find(ps, {{"a", {"x"}}, {"b", {"x"}}})[0].signal, "root_commit");
}

TEST(Twins, KeeperAndId) {
  // All equal: the last in input order wins.
  auto g = find({project("a", "api", 100, true, 5), project("b", "API_backup", 100, true, 5)}, {});
  // Stops on an empty result, since the next lines index g[0].
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].keeper_id, "b");
  EXPECT_EQ(g[0].id, "twins-b");
  // Same activity: the remote beats more commits.
  g = find({project("a", "api", 100, true, 1), project("b", "api-old", 100, false, 99)}, {});
  EXPECT_EQ(g[0].keeper_id, "a");
  // Later activity beats everything.
  g = find({project("a", "api", 101, false, 0), project("b", "api-old", 100, true, 99)}, {});
  EXPECT_EQ(g[0].keeper_id, "a");
}

// Input order is alpha, zeta, beta. The group of three moves to the front and the pairs follow by
// id. Each id ends in the group's last member because all activity, remote and commit values tie.
TEST(Twins, OrderBySizeThenId) {
  const std::vector<model::Project> ps = {project("a1", "alpha"),     project("a2", "alpha-2"), project("z1", "zeta"),
                                          project("z2", "zeta copy"), project("z3", "zeta_v3"), project("b1", "beta"),
                                          project("b2", "beta (1)")};
  const auto g = find(ps, {});
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].project_ids.size(), 3u);
  EXPECT_EQ(g[1].id, "twins-a2");
  EXPECT_EQ(g[2].id, "twins-b2");
  EXPECT_TRUE(find({}, {}).empty());
}

}  // namespace
}  // namespace dustpail::twins
