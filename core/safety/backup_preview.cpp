// The backup preview: the sweep of what killed runs left, the repository's facts, the secret
// check of an isolated copy, gh's login and the choice of a free repository name.
#include <algorithm>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/safety/backup.h"
#include "core/scan/git.h"

namespace dustpail::backup {
namespace {

// Limits what the preview lists, not what is found: find_secrets returns every hit sorted, so the
// first 30 in byte order are shown.
constexpr std::size_t kShownHits = 30;
// The names tried are the base and then "-2" to "-9". The refusal at the end of preview spells out
// the 9, so the two must change together.
constexpr int kCandidates = 9;
// Leaves room for the suffix: 90 characters and "-9" make 92, within the 100 that safe_name
// allows.
constexpr std::size_t kNameLength = 90;

// The key patterns as one extended regular expression, built on first use.
const std::string& secret_text() {
  static const std::string text = leaks::combined_pattern();
  return text;
}

}  // namespace

// The checks go from the folder to the branch to its commits, and each builds on the ones before:
// the branch is put into a ref only after safe_branch has accepted it. The first refusal ends the
// run of checks.
Result<RepoFacts> repo_facts(const Env& env, const fs::path& path) {
  constexpr std::string_view kUnreadable = "This repo's git settings can't be read safely.";
  const auto root = git::repo_root(env, path);
  // A ".git" that git can't read safely is no reason to call the folder "not in git".
  if (!root) return fail(std::string(kUnreadable));
  // Two levels are tested in turn: the outer result says whether git could be asked, the inner
  // value whether there is a repository at all.
  if (!*root) return fail("This project isn't in git yet. Run `git init` and make a first commit, then back it up.");
  std::error_code ec;
  // Links are resolved before comparing, so a project reached through a symbolic link still
  // matches its root, while a subfolder of a repository doesn't.
  const fs::path here = fs::canonical(path, ec);
  if (ec || here != **root) return fail("This folder is inside another git project. Back up that one instead.");

  // At the root of an ordinary repository git prints exactly ".git" here. In a linked worktree it
  // prints the path of the main repository's git folder.
  if (const auto common = git::git(env, path, {"rev-parse", "--git-common-dir"});
      common && text::trim(*common) != ".git") {
    return fail("This is a git worktree of another project. Back up the main project instead.");
  }
  const auto remotes = git::git(env, path, {"remote"});
  // A failed command is kept apart from an empty answer, since an empty answer means there is no
  // remote and lets the backup go on.
  if (!remotes) return fail(std::string(kUnreadable));
  if (!text::trim(*remotes).empty()) return fail("This project already has a remote. Push to it with git instead.");

  const auto head = git::git(env, path, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  // With a detached HEAD there is no symbolic ref to print, so a missing answer and a blank one
  // both become an empty branch name.
  const std::string branch = head ? std::string(text::trim(*head)) : std::string();
  if (branch.empty()) return fail("You're not on a branch right now (detached HEAD). Switch to a branch first.");
  if (!git::safe_branch(branch)) return fail("This branch name can't be pushed safely.");

  constexpr std::string_view kNoCommits = "There are no commits yet. Make a first commit, then back it up.";
  const std::string ref = fmt::format("refs/heads/{}", branch);
  // The full ref keeps a tag with the same name from being counted instead, and "--" keeps git
  // from reading the ref as a file name.
  const auto count = git::git(env, path, {"rev-list", "--count", ref, "--"});
  // Empty when git failed or its output isn't a 32-bit number. That is different from a count of
  // 0, which is a real answer and is reported as having no commits.
  const auto commits = count ? text::parse_u32(text::trim(*count)) : std::nullopt;
  if (commits && *commits > 0) return RepoFacts{branch, *commits, git::count_dirty(env, path)};
  if (commits) return fail(std::string(kNoCommits));
  // Counting fails on a branch without commits, and also where git can't read the history (a
  // clone whose objects are in a folder that's away): only the first is "no commits".
  const auto born = git::git_out(env, path, {"rev-parse", "--verify", "--quiet", ref}, env.git_timeout);
  // With --verify --quiet, git exits with 1 when the ref doesn't exist. Other codes, or no result,
  // fall through to the message about unreadable history.
  if (born && born->code == 1) return fail(std::string(kNoCommits));
  return fail("Git couldn't read this repo's history, so it can't be backed up now. Check that git log works in it, "
              "then try again.");
}

// Builds the name one character at a time, then trims and shortens it. "My App (v2)!" becomes
// "My-App-v2-", as the space and the bracket before "v" fall into one hyphen, and so do the two
// marks at the end; trimming leaves "My-App-v2".
std::string repo_name(std::string_view project) {
  const std::string given = text::lossy(project);
  std::string name;
  std::size_t pos = 0;
  while (pos < given.size()) {
    const std::size_t start = pos;
    // Moves pos past a whole character, so one of several bytes is replaced as a unit. In "café
    // bar" the accented letter gives a hyphen and the space adds no second one: "caf-bar".
    text::next_scalar(given, pos);
    const bool one_byte = pos - start == 1;
    const char c = given[start];
    const bool keep = one_byte && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_');
    // Hyphens in a row are one.
    if (keep && c != '-') {
      name += c;
    } else if (!name.ends_with('-')) {
      name += '-';
    }
  }
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  const auto first = std::ranges::find_if_not(name, edge);
  // Leading dots have to go because safe_name refuses them: ".config" becomes "config".
  name.erase(name.begin(), first);
  while (!name.empty() && edge(name.back())) name.pop_back();
  // Only ASCII is left by now, so cutting by bytes can't split a character.
  if (name.size() > kNameLength) name.resize(kNameLength);
  // A name made only of dots, hyphens or replaced characters, such as "...", has been trimmed to
  // nothing.
  return name.empty() ? std::string("project") : name;
}

// Runs three searches and joins their hits. If one fails the whole check fails, because callers
// read an empty list as permission to upload and a partial list could look the same.
Result<std::vector<std::string>> find_secrets(const git::Isolated& copy) {
  const auto failed = [](const std::string& why) {
    return fail(fmt::format("DustPail couldn't check this project for secrets ({}), so it won't upload it.",
                            text::clause(why)));
  };
  std::vector<std::string> hits;
  auto names = copy.names();
  if (!names) return failed(names.error());
  // The names come from the history, so a secret file deleted in a later commit still counts: the
  // upload would carry the old commits too.
  std::ranges::copy_if(*names, std::back_inserter(hits), [](const std::string& p) { return secret_name(p); });
  auto content = copy.content_matches(secret_text());
  if (!content) return failed(content.error());
  hits.insert(hits.end(), content->begin(), content->end());
  auto messages = copy.message_matches(secret_text());
  if (!messages) return failed(messages.error());
  hits.insert(hits.end(), messages->begin(), messages->end());

  // Cleaning comes before sorting and removing duplicates, since two different raw names can look
  // the same once printable. Sorting must precede unique, which only drops neighbours. A path
  // found by both name and content is listed once.
  for (auto& hit : hits) hit = util::printable(hit);
  std::ranges::sort(hits);
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

Result<std::pair<git::Isolated, std::vector<std::string>>> checked_copy(const Env& env, const fs::path& path,
                                                                         const std::string& branch,
                                                                         const fs::path& work) {
  auto copy = git::Isolated::copy(env, path, branch, work);
  if (!copy) return fail(fmt::format("DustPail couldn't copy the project to check it: {}", copy.error()));
  auto hits = find_secrets(*copy);
  if (!hits) return std::unexpected(std::move(hits.error()));
  // The copy is handed back with its hits so that the caller can upload exactly what was searched,
  // not the project as it may have become since.
  return std::pair{std::move(*copy), std::move(*hits)};
}

std::pair<Preview, std::optional<Plan>> preview(const Env& env, const fs::path& path, std::string_view name) {
  // Copies that killed previews and runs left behind.
  state::sweep_leftovers(env);

  Preview p;
  p.project = util::printable(name);
  p.path = text::path_text(path);
  // Moves p into the result, so every use has to return at once; p holds nothing useful
  // afterwards.
  const auto blocked = [&](Blocked why) {
    p.blocked = std::move(why);
    return std::pair<Preview, std::optional<Plan>>{std::move(p), std::nullopt};
  };

  const auto facts = repo_facts(env, path);
  if (!facts) return blocked(Blocked::other(facts.error()));
  p.branch = facts->branch;
  p.commits = facts->commits;
  p.uncommitted = facts->dirty;

  const auto state = state::secure_dir(env);
  if (!state) return blocked(Blocked::other("DustPail's own folder isn't usable."));
  {
    // The local check comes before any question to gh, so a project with secrets is refused
    // without contacting the service.
    const auto checked = checked_copy(env, path, facts->branch, *state);
    if (!checked) return blocked(Blocked::other(checked.error()));
    const auto& hits = checked->second;
    if (!hits.empty()) {
      const auto shown = std::min(hits.size(), kShownHits);
      // The shown hits are copied into the Blocked here, before checked and its strings go at the
      // end of the block.
      return blocked(Blocked{Blocked::Kind::Secrets, {hits.begin(), hits.begin() + static_cast<long>(shown)}, {}});
    }
  }  // the copy goes here

  const auto gh = find_gh(env);
  if (!gh) return blocked(Blocked{Blocked::Kind::NoGh, {}, {}});
  const auto login = gh_user(env, *gh);
  if (!login) return blocked(Blocked{Blocked::Kind::NotLoggedIn, {}, {}});

  const std::string base = repo_name(name);
  for (int i = 1; i <= kCandidates; ++i) {
    const std::string candidate = i == 1 ? base : fmt::format("{}-{}", base, i);
    const auto answer = repo_state(env, *gh, *login, candidate);
    // An unusable answer ends the search instead of moving to the next name; otherwise nine silent
    // questions of 20 seconds could take three minutes.
    if (!answer) return blocked(Blocked::other(answer.error()));
    if (*answer == RepoState::Taken) continue;
    p.repo = fmt::format("{}/{}", *login, candidate);
    // The plan keeps the name as given, while the preview holds the printable form. Reuse is
    // recorded so that the run checks the existing repository instead of creating one.
    Plan plan{path, std::string(name), *login, candidate, facts->branch, *gh, *answer == RepoState::Reusable};
    return {std::move(p), std::move(plan)};
  }
  return blocked(Blocked::other(fmt::format(
      "You already have repos called {} to {}-9 on GitHub. Rename the folder, then try again.", base, base)));
}

json::Json to_json(const Blocked& b) {
  json::Json j = json::Json::object();
  switch (b.kind) {
    case Blocked::Kind::NoGh:
      j["kind"] = "no_gh";
      break;
    case Blocked::Kind::NotLoggedIn:
      j["kind"] = "not_logged_in";
      break;
    case Blocked::Kind::Secrets:
      j["kind"] = "secrets";
      j["files"] = b.files;
      break;
    case Blocked::Kind::Other:
      j["kind"] = "other";
      j["reason"] = b.reason;
      break;
  }
  return j;
}

json::Json to_json(const Preview& p) {
  json::Json j = json::Json::object();
  j["project"] = p.project;
  j["path"] = p.path;
  j["repo"] = p.repo;
  j["branch"] = p.branch;
  j["commits"] = p.commits;
  j["uncommitted"] = p.uncommitted;
  // The key is present either way, with null when nothing blocks the backup.
  j["blocked"] = p.blocked ? to_json(*p.blocked) : json::Json(nullptr);
  return j;
}

json::Json to_json(const Plan& plan) {
  json::Json j = json::Json::object();
  // Both paths are turned into text for JSON, which may replace invalid bytes, so run_backup works
  // from the Plan itself and not from this form.
  j["path"] = text::path_text(plan.path);
  j["project"] = plan.project;
  j["owner"] = plan.owner;
  j["repo_name"] = plan.repo_name;
  j["branch"] = plan.branch;
  j["gh"] = text::path_text(plan.gh);
  j["reuse"] = plan.reuse;
  return j;
}

}  // namespace dustpail::backup
