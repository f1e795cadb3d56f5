// The hosting service's tool: lookup, safe runs and the questions asked of it.
#include "core/safety/backup.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/spawn.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/words.h"

namespace dustpail::backup {
namespace {

using namespace std::chrono_literals;

// How long each question below may keep gh busy. Past it run gives nothing, so a stalled
// connection reads as no answer instead of holding the caller.
constexpr auto kAskLimit = 20s;

// Variables that could point gh at another host, repository, configuration or token.
constexpr std::array<std::string_view, 6> kRemoved = {"GH_REPO",  "GH_HOST",  "GH_TOKEN", "GITHUB_TOKEN",
                                                      "GH_ENTERPRISE_TOKEN", "GH_CONFIG_DIR"};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// all_of holds for an empty string, so emptiness is refused separately. gh_user leans on this to
// reject a run that exits with 0 but prints nothing.
bool name_chars(std::string_view s) { return !s.empty() && s.size() <= 100 && std::ranges::all_of(s, name_char); }

// Trimming takes off the newline that ends a tool's output, so repo_visibility can compare the
// whole answer with "true" or "false".
std::string tidy(std::string_view bytes) { return std::string(text::trim(text::lossy(bytes))); }

}  // namespace

// name_chars goes first, so front() is never called on an empty string. Since "/" is not an
// allowed character and ".." begins with a dot, a name that passes stays one segment of an API
// path.
bool safe_name(std::string_view s) { return name_chars(s) && s.front() != '.'; }

std::optional<fs::path> find_gh(const Env& env) {
  const auto found = util::find_tool(env, "gh");
  if (!found) return std::nullopt;
  auto trusted = util::trusted_bin(*found);
  if (!trusted) return std::nullopt;
  return std::move(*trusted);
}

std::optional<GhOutput> run(const Env& env, const fs::path& tool, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit) {
  std::vector<fs::path> dirs = env.tool_dirs;
  dirs.emplace_back("/usr/bin");
  dirs.emplace_back("/bin");
  const std::string path = util::child_path(fs::path(), dirs);
  // Checked before anything is started: without a PATH of its own the child has nothing to find
  // git or other helpers with.
  if (path.empty()) return std::nullopt;
  if (!env.home) return std::nullopt;

  spawn::Options o;
  o.program = tool.native();
  o.args = args;
  o.cwd = *env.home;
  // The child sees the program's own variables (as the Env holds them), never the removed ones.
  o.clear_env = true;
  const std::vector<std::pair<std::string, std::string>> ours = {
      {"HOME", env.home->native()}, {"PATH", path}, {"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"},
      {"NO_COLOR", "1"}};
  // A variable set in ours is skipped here, so each of those names reaches the child once, with
  // our value. A HOME in env.vars, for example, gives way to env.home.
  for (const auto& [name, value] : env.vars) {
    if (std::ranges::find(kRemoved, name) != kRemoved.end()) continue;
    if (std::ranges::any_of(ours, [&](const auto& kv) { return kv.first == name; })) continue;
    o.set_env.emplace_back(name, value);
  }
  o.set_env.insert(o.set_env.end(), ours.begin(), ours.end());
  o.capture_stdout = true;
  o.capture_stderr = true;
  // At the deadline the spawn primitive kills the tool's whole process group, so nothing it
  // started outlives the limit.
  o.deadline = spawn::deadline_after(limit);

  const auto r = spawn::run(o);
  // Only a run that didn't finish becomes nothing. A run that ended with an error still returns
  // its output, which repo_state needs to tell a missing repository from other failures.
  if (!r || r->timed_out) return std::nullopt;
  // A killed tool has no exit status of its own; -1 makes the callers' test for a code other than
  // 0 count it as a failure.
  return GhOutput{tidy(r->out), tidy(r->err), r->term_signal != 0 ? -1 : r->exit_code};
}

std::optional<std::string> gh_user(const Env& env, const fs::path& tool) {
  const auto out = run(env, tool, {"api", "user", "--jq", ".login"}, kAskLimit);
  if (!out || out->code != 0 || !name_chars(out->out)) return std::nullopt;
  return out->out;
}

std::optional<bool> repo_visibility(const Env& env, const fs::path& tool, std::string_view owner,
                                    std::string_view repo) {
  // Both names are pasted into the API path below, where a "/" or "?" would ask a different
  // question.
  if (!safe_name(owner) || !safe_name(repo)) return std::nullopt;
  const auto out =
      run(env, tool, {"api", "--method", "GET", fmt::format("repos/{}/{}", owner, repo), "--jq", ".private"}, kAskLimit);
  if (!out || out->code != 0) return std::nullopt;
  // The question is about .private but the answer is about being public, so the value is turned
  // round: "true" from gh returns false here.
  if (out->out == "true") return false;
  if (out->out == "false") return true;
  return std::nullopt;
}

Result<RepoState> repo_state(const Env& env, const fs::path& tool, std::string_view owner, std::string_view repo) {
  const auto out = run(env, tool, {"repo", "view", fmt::format("{}/{}", owner, repo), "--json", "isEmpty,description,isPrivate"},
                       kAskLimit);
  if (!out) return fail("GitHub didn't answer. Check your connection and try again.");
  if (out->code != 0) {
    const std::string lowered = text::lower(out->err);
    // Missing lets the preview offer the name as free, so only these two phrases lead to it. Any
    // other error, such as a failed login, has to stay an error or it would pass for a free name.
    if (lowered.find("could not resolve") != std::string::npos || lowered.find("not found") != std::string::npos) {
      return RepoState::Missing;
    }
    return fail(fmt::format("GitHub said: {}", last_line(out->err)));
  }
  // A key that appears twice doesn't make the answer unusable; its last value counts.
  const auto parsed = json::parse(out->out, {.duplicates = json::Duplicates::KeepLast});
  if (!parsed) return fail("GitHub's answer didn't make sense.");
  const json::Json& v = *parsed;
  // Presence and type are tested before the value is read, so a missing key, a null or the text
  // "true" all count as not true.
  const auto is_true = [&](const char* key) { return v.contains(key) && v[key].is_boolean() && v[key].get<bool>(); };
  // Every condition must hold before a repository may receive an upload. One that is empty and
  // private but described differently is Taken, because someone may have made it for another
  // purpose.
  if (v.is_object() && is_true("isEmpty") && is_true("isPrivate") && v.contains("description") &&
      v["description"].is_string() && is_backup_description(v["description"].get_ref<const std::string&>())) {
    return RepoState::Reusable;
  }
  return RepoState::Taken;
}

std::string backup_description() {
  // is_backup_description compares with this text exactly, so changing the wording or the
  // machine's word means repositories created with the old text are no longer reusable unless the
  // old text is accepted there too.
  return fmt::format("Backed up from my {} by DustPail", platform::words().machine);
}

bool is_backup_description(std::string_view description) {
  return description == backup_description() || description == "Backed up from my Mac by DustPail";
}

std::string last_line(std::string_view output) { return util::last_line(output); }

std::string_view state_text(RepoState state) {
  switch (state) {
    case RepoState::Missing:
      return "missing";
    case RepoState::Reusable:
      return "reusable";
    case RepoState::Taken:
      return "taken";
  }
  // Reached only by a value outside the enumeration, which gets the text of the state that forbids
  // using the name.
  return "taken";
}

}  // namespace dustpail::backup
