/*
 * Finds projects whose names reduce to the same key and picks one of each group to keep. `find`
 * first links each project to the earliest holder of its key, then collects the members in report
 * order, and last chooses the keeper and sorts the groups. Shared root commits don't create a
 * group; they only change the signal reported for a name match.
 */
#include "core/scan/twins.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>

#include "core/base/text.h"

namespace dustpail::twins {
namespace {

using std::string_view_literals::operator""sv;

// Pieces are compared after lower-casing and digit trimming, so "v2" arrives as "v". An entry with
// capitals or with digits at its ends would not match.
constexpr std::array kNoise = {"v"sv,        "new"sv,      "old"sv,      "fix"sv,     "tmp"sv,    "wip"sv,
                               "copy"sv,     "test"sv,     "temp"sv,     "orig"sv,    "next"sv,   "final"sv,
                               "draft"sv,    "clone"sv,    "backup"sv,   "backups"sv, "claude"sv, "cursor"sv,
                               "redesign"sv, "original"sv, "prototype"sv};

bool separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Shares at least one root commit hash.
bool share_root(const RootCommits& roots, const std::string& a, const std::string& b) {
  if (roots.empty()) return false;
  const auto ia = roots.find(a);
  const auto ib = roots.find(b);
  if (ia == roots.end() || ib == roots.end()) return false;
  return std::ranges::any_of(
      ia->second, [&](const std::string& h) { return std::ranges::find(ib->second, h) != ib->second.end(); });
}

// Keeper order: later activity, then a remote, then more commits.
auto keeper_rank(const model::Project& p) { return std::tuple(p.last_activity_at, p.flags.has_remote, p.commit_count); }

}  // namespace

// "My App v2" is cut into "my", "app" and "v2"; the last becomes "v" and is dropped, leaving
// "myapp", the same key as "my-app copy".
std::optional<std::string> name_key(std::string_view name) {
  const std::string lowered = text::lower(text::lossy(name));
  std::string key;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) {
    std::string_view piece(lowered.data() + start, end - start);
    while (!piece.empty() && digit(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && digit(piece.back())) piece.remove_suffix(1);
    if (!piece.empty() && std::ranges::find(kNoise, piece) == kNoise.end()) key += piece;
  };
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (separator(lowered[i])) {
      take(i);
      start = i + 1;
    }
  }
  // The last piece has no separator after it to trigger the cut.
  take(lowered.size());
  if (key.size() < 3) return std::nullopt;
  return key;
}

std::vector<model::TwinGroup> find(const std::vector<model::Project>& projects, const RootCommits& roots) {
  const std::size_t n = projects.size();
  std::unordered_map<std::string, std::size_t> first_holder;
  // Every member points straight at its group's first project, so no path compression is needed.
  std::vector<std::size_t> group_of(n);
  // Each project starts as its own group, so linked worktrees and names without a key stay alone
  // and fall to the size check below.
  std::iota(group_of.begin(), group_of.end(), std::size_t{0});
  std::unordered_map<std::size_t, std::string> signal;

  for (std::size_t i = 0; i < n; ++i) {
    if (projects[i].flags.linked_worktree) continue;
    auto key = name_key(projects[i].name);
    if (!key) continue;
    // An existing entry is left as it is, so it keeps naming the group's first project.
    const auto [it, fresh] = first_holder.try_emplace(std::move(*key), i);
    if (fresh) continue;
    const std::size_t first = it->second;
    group_of[i] = first;
    // Roots are compared with the group's first project only, not with the other members.
    const bool by_root = share_root(roots, projects[first].id, projects[i].id);
    auto [sig, first_pair] = signal.try_emplace(first, by_root ? "root_commit" : "name");
    // One match is enough to raise the signal, and later members without a shared root don't lower
    // it again.
    if (!first_pair && by_root) sig->second = "root_commit";
  }

  std::unordered_map<std::size_t, std::vector<std::size_t>> members;
  std::vector<std::size_t> order;  // groups by their first member's position
  for (std::size_t i = 0; i < n; ++i) {
    auto& list = members[group_of[i]];
    // An empty list means the group's first member, and noting it here gives an order that doesn't
    // depend on the hash map.
    if (list.empty()) order.push_back(group_of[i]);
    list.push_back(i);
  }

  std::vector<model::TwinGroup> groups;
  for (const std::size_t g : order) {
    const auto& list = members[g];
    if (list.size() < 2) continue;
    std::size_t keeper = list.front();
    for (const std::size_t m : list) {
      // `>=` lets the later project win a full tie.
      if (keeper_rank(projects[m]) >= keeper_rank(projects[keeper])) keeper = m;
    }
    model::TwinGroup group;
    // The group id follows the keeper, so it changes when another member takes over.
    group.id = "twins-" + projects[keeper].id;
    for (const std::size_t m : list) group.project_ids.push_back(projects[m].id);
    group.keeper_id = projects[keeper].id;
    const auto sig = signal.find(g);
    group.signal = sig == signal.end() ? "name" : sig->second;
    groups.push_back(std::move(group));
  }
  std::ranges::stable_sort(groups, [](const model::TwinGroup& a, const model::TwinGroup& b) {
    if (a.project_ids.size() != b.project_ids.size()) return a.project_ids.size() > b.project_ids.size();
    return a.id < b.id;
  });
  return groups;
}

}  // namespace dustpail::twins
