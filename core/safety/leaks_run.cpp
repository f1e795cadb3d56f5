// The leak-check run: four repositories at a time, their remotes, the hosting service's
// visibility of each, the most exposed first.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/base/pool.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/safety/backup.h"
#include "core/safety/leaks.h"
#include "core/scan/git.h"

namespace dustpail::leaks {
namespace {

constexpr std::size_t kCheckThreads = 4;
constexpr std::size_t kVisibilityThreads = 8;

// Runs body(i) for every i below `count` on up to `threads` plain threads of its own that
// take the next index from one counter; returns once all are done. Gives how many threads
// could be started: 0 means nothing ran, and the caller runs the work some other way.
std::size_t on_threads(std::size_t threads, std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return threads;
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      body(i);
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      started.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads already started share the whole list
    }
  }
  for (auto& t : started) t.join();
  return started.size();
}

// The remote names `git remote` lists, in its order; names beginning with "-" are left out.
std::vector<std::string> remote_names(std::string_view listing) {
  std::vector<std::string> names;
  for (const auto line : text::lines(listing)) {
    const std::string_view name = text::trim(line);
    if (name.empty() || name.starts_with('-')) continue;
    names.emplace_back(name);
  }
  return names;
}

struct RemoteFacts {
  std::optional<Remote> remote;
  bool pushed = false;
};

RemoteFacts remote_of(const Env& env, const fs::path& folder) {
  const auto listing = git::git(env, folder, {"remote"});
  if (!listing) return {};
  const auto names = remote_names(*listing);
  if (names.empty()) return {};
  const std::string chosen = std::ranges::find(names, "origin") != names.end() ? "origin" : names.front();
  auto url = git::git(env, folder, {"remote", "get-url", "--", chosen});
  if (!url) url = git::git(env, folder, {"remote", "get-url", chosen});
  if (!url) return {std::nullopt, true};
  return {parse_remote(*url), true};
}

// The result of one repository: its record, or why it couldn't be checked.
struct Outcome {
  std::optional<ProjectLeaks> project;
  std::optional<std::pair<std::string, std::string>> skipped;
};

bool needs_query(const ProjectLeaks& p) {
  return !p.is_public && p.remote && hosting_host(p.remote->host) && p.remote->owner && p.remote->repo;
}

void ask_visibility(const Env& env, std::vector<ProjectLeaks>& projects) {
  std::vector<ProjectLeaks*> asked;
  for (auto& p : projects) {
    if (needs_query(p)) asked.push_back(&p);
  }
  if (asked.empty()) return;
  const auto gh = backup::find_gh(env);
  if (!gh) return;
  if (!backup::gh_user(env, *gh)) return;
  const auto query = [&](std::size_t i) {
    ProjectLeaks& p = *asked[i];
    p.is_public = backup::repo_visibility(env, *gh, *p.remote->owner, *p.remote->repo);
  };
  if (on_threads(kVisibilityThreads, asked.size(), query) == 0) {
    for (std::size_t i = 0; i < asked.size(); ++i) query(i);
  }
}

int exposure(const ProjectLeaks& p) {
  if (p.is_public == true) return 0;
  return p.pushed ? 1 : 2;
}

}  // namespace

Report check(const Env& env, const std::vector<Repo>& repos, const Report* previous, const Progress& progress) {
  Guarded<SignatureMap> stat_sigs;
  Guarded<SignatureMap> sigs;
  Guarded<SignatureMap> too_big;
  Guarded<std::map<std::string, std::shared_ptr<StoreCell>>> stores;
  std::atomic<std::uint64_t> reused{0};
  std::atomic<std::uint64_t> done{0};
  const KeyMatcher keys;
  CheckContext ctx{stat_sigs, previous, reused, sigs, too_big, stores, keys};
  const std::uint64_t total = repos.size();

  std::vector<Outcome> outcomes(repos.size());
  const auto step = [&](std::size_t i) {
    const Repo& repo = repos[i];
    Outcome& out = outcomes[i];
    Result<std::vector<Finding>> findings = fail("internal error");
    try {
      findings = check_one(env, ctx, repo.path);
    } catch (...) {
      // Whatever went wrong stays with this repository; the others go on.
    }
    RemoteFacts facts;
    if (findings && !findings->empty()) facts = remote_of(env, repo.path);
    const std::uint64_t now_done = done.fetch_add(1) + 1;
    if (progress) progress(now_done, total, repo.name);
    if (!findings) {
      out.skipped = std::pair{util::printable(repo.name), findings.error()};
    } else if (!findings->empty()) {
      out.project = ProjectLeaks{util::printable(repo.name), text::path_text(repo.path), std::move(*findings),
                                 std::move(facts.remote), std::nullopt, facts.pushed};
    }
  };
  if (on_threads(kCheckThreads, repos.size(), step) == 0) {
    pool::scope([&](tbb::task_group& group) {
      for (std::size_t i = 0; i < repos.size(); ++i) group.run([&, i] { step(i); });
    });
  }

  Report report;
  for (auto& o : outcomes) {
    if (o.skipped) report.skipped.push_back(std::move(*o.skipped));
    if (o.project) report.projects.push_back(std::move(*o.project));
  }

  if (previous) {
    for (auto& p : report.projects) {
      const auto it = std::ranges::find_if(previous->projects, [&](const ProjectLeaks& old) { return old.path == p.path; });
      if (it != previous->projects.end() && it->is_public == true && it->remote == p.remote) p.is_public = true;
    }
  }

  ask_visibility(env, report.projects);

  std::ranges::stable_sort(report.projects, [](const ProjectLeaks& a, const ProjectLeaks& b) {
    if (exposure(a) != exposure(b)) return exposure(a) < exposure(b);
    if (a.high() != b.high()) return a.high() > b.high();
    if (a.findings.size() != b.findings.size()) return a.findings.size() > b.findings.size();
    return a.name < b.name;
  });

  report.checked = total - report.skipped.size();
  report.reused = reused.load();
  report.sigs = std::move(sigs.value);
  report.too_big = std::move(too_big.value);
  report.stat_sigs = std::move(stat_sigs.value);
  report.at = env.now();
  return report;
}

Report run_job(const Env& env, const std::vector<Repo>& repos, const Progress& progress) {
  const auto previous = load(env);
  Report report = check(env, repos, previous ? &*previous : nullptr, progress);
  (void)save(env, report);  // the report stands even when it can't be kept
  return report;
}

}  // namespace dustpail::leaks
