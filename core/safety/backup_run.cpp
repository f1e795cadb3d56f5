// The backup run: the checks once more, the repository made or reused, the upload, the log
// line, the recorded remote and the saved scan brought up to date.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/safety/backup.h"
#include "core/scan/git.h"

namespace dustpail::backup {
namespace {

using namespace std::chrono_literals;

// The hosting service's web host; the program writes no other.
constexpr std::string_view kHost = "https://github.com/";
// Creating gets three times as long as a question, since it changes something on the service.
constexpr auto kCreateLimit = 60s;
constexpr std::string_view kLogName = "backups.jsonl";

// Makes the repository, or checks that the reused one is still an empty backup of ours.
Result<void> make_repo(const Env& env, const Plan& plan, const fs::path& tool, const std::string& full) {
  // Time passes between preview and run, so a repository that was empty then is looked at again;
  // pushing into one that has since been filled would mix two histories.
  if (plan.reuse) {
    const auto state = repo_state(env, tool, plan.owner, plan.repo_name);
    if (!state) return fail(state.error());
    if (*state != RepoState::Reusable) return fail("That repo isn't empty any more. Look at it again.");
    return {};
  }
  // The description does more than inform: repo_state recognises the repository by it, both in the
  // check below and when a later preview looks for one to reuse.
  const auto out = run(env, tool,
                       {"repo", "create", full, "--private", "--description", backup_description(),
                        "--disable-wiki"},
                       kCreateLimit);
  // The service may have made the repository even though gh ran out of time. It would then be
  // empty and carry our description, so the next preview can find it as Reusable.
  if (!out) return fail("GitHub didn't answer. Nothing was uploaded.");
  if (out->code != 0) return fail(fmt::format("GitHub didn't make the repo: {}", last_line(out->err)));
  // A success code from gh isn't taken as proof. The new repository is read back and must be
  // private and empty before the caller uploads anything.
  const auto state = repo_state(env, tool, plan.owner, plan.repo_name);
  if (!state) return fail(state.error());
  if (*state != RepoState::Reusable) {
    return fail(fmt::format("GitHub made {}, but it isn't a private, empty repo. Nothing was uploaded.", full));
  }
  return {};
}

}  // namespace

std::string push_address(std::string_view full_name) { return fmt::format("{}{}.git", kHost, full_name); }

std::string web_address(std::string_view full_name) { return fmt::format("{}{}", kHost, full_name); }

// The leading "!" makes git run the rest as a shell command, so the path has to be quoted. A quote
// inside it closes the string, adds an escaped quote and opens it again: /opt/it's/gh becomes
// '/opt/it'\''s/gh'.
std::string credential_helper(const fs::path& tool) {
  std::string quoted = text::path_text(tool);
  text::replace_all(quoted, "'", "'\\''");
  return fmt::format("!'{}' auth git-credential", quoted);
}

Result<std::string> push_to_host(const git::Isolated& copy, std::string_view address, std::string_view helper) {
  return copy.push(address, helper);
}

Push local_push(const Env& env, const fs::path& bare) {
  // The returned function holds env by reference, so the Env must outlive it; the bare path is
  // copied. The address and the helper are ignored, as a local folder needs neither.
  return [&env, bare](const git::Isolated& copy, std::string_view, std::string_view) -> Result<std::string> {
    using namespace std::chrono_literals;
    const std::string ref = fmt::format("refs/heads/{}", copy.branch());
    // The -c setting allows git's local file transport for this one command, and --no-verify skips
    // a pre-push hook. The same ref on both sides keeps the branch's name.
    const auto pushed = git::git_out(
        env, copy.bare(),
        {"-c", "protocol.file.allow=always", "push", "-q", "--no-verify", "--", bare.native(), ref + ":" + ref}, 600s);
    if (!pushed || pushed->code != 0) return fail("git couldn't push into the bare repository.");
    // The id is read from the copy, which holds the same commit that was just pushed.
    const auto id = git::git(env, copy.bare(), {"rev-parse", "--verify", ref + "^{commit}"});
    if (!id) return fail("git couldn't read the pushed commit.");
    return *id;
  };
}

// Local checks come first, then the tool, then the repository, and the upload last, so a refusal
// by an early step leaves the service untouched. After the upload, a failure can only be reported,
// not undone.
Result<Done> run_backup(const Env& env, const Plan& plan, const Push& push) {
  const auto facts = repo_facts(env, plan.path);
  if (!facts) return fail(facts.error());
  if (facts->branch != plan.branch) return fail("The branch changed since the preview. Look at it again.");
  const auto state = state::secure_dir(env);
  if (!state) return fail(state.error());

  // Dropped on every way out, which removes its work folder.
  std::optional<git::Isolated> copy;
  {
    auto checked = checked_copy(env, plan.path, plan.branch, *state);
    if (!checked) return fail(checked.error());
    // The preview's result isn't relied on: commits made since then are in this new copy and are
    // searched too.
    if (!checked->second.empty()) {
      return fail(fmt::format("Stopped: {} now looks like it holds secrets. Nothing was uploaded.",
                              checked->second.front()));
    }
    // Moved out of the block because the work folder must last until the push.
    copy.emplace(std::move(checked->first));
  }

  // From here on the path just checked is used, for the repository questions and for the
  // credential helper, not the one stored in the plan.
  const auto tool = util::trusted_bin(plan.gh);
  if (!tool) return fail("GitHub's gh tool changed since the preview. Look at it again.");

  const std::string full = fmt::format("{}/{}", plan.owner, plan.repo_name);
  if (auto made = make_repo(env, plan, *tool, full); !made) return fail(made.error());

  const std::string address = push_address(full);
  const auto pushed = push(*copy, address, credential_helper(*tool));
  // The push result stands on its own, so the work folder can go now, before either outcome is
  // handled.
  copy.reset();
  if (!pushed) {
    // Trying again works because the repository is still empty and has our description: a new
    // preview finds it Reusable and sets reuse in its plan.
    return fail(fmt::format("The private repo {} was made, but the upload failed: {}. Try again: DustPail will use "
                            "the same repo.",
                            full, text::clause(pushed.error())));
  }

  // Logged as soon as the upload has succeeded and before the project is touched, so a remote that
  // can't be recorded still leaves a trace of the backup.
  log(env, plan, full);

  const std::string web = web_address(full);
  // The upload is already done, so the message says so and gives the command to finish by hand.
  // Running the backup again wouldn't help, as the repository is no longer empty.
  if (auto recorded = git::record_remote(env, plan.path, address, plan.branch, *pushed); !recorded) {
    return fail(fmt::format("Backed up to {}, but DustPail {}. Add it yourself: git remote add origin {}", web,
                            recorded.error(), address));
  }
  // The saved scan now shows the project with a remote and nothing unpushed. While another
  // process holds the lock it stays as it was, until the next scan.
  (void)state::update_cache(env, [&](model::ScanReport& report) {
    const auto it = std::ranges::find_if(report.projects,
                                         [&](const model::Project& p) { return util::same_path(p.path, plan.path); });
    // A project that isn't in the saved scan is left out, not added.
    if (it == report.projects.end()) return false;
    it->flags.unpushed = false;
    it->flags.has_remote = true;
    return true;
  });
  return Done{web, full};
}

void log(const Env& env, const Plan& plan, std::string_view full_name) {
  const auto file = state::file(env, kLogName);
  if (!file) return;
  json::Json line = json::Json::object();  // keys in sorted order
  line["branch"] = plan.branch;
  // The folder is logged, not the project's name, so two projects with the same name can be told
  // apart.
  line["project"] = text::path_text(plan.path);
  line["repo"] = std::string(full_name);
  line["ts"] = time::rfc3339_offset(env.now());
  (void)state::append_line(*file, json::compact(line) + "\n", state::Sync::Yes);
}

json::Json to_json(const Done& d) {
  json::Json j = json::Json::object();
  j["url"] = d.url;
  j["repo"] = d.repo;
  return j;
}

}  // namespace dustpail::backup
