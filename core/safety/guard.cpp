/*
 * Generates one sh script per entry of a hook table, writes the scripts into a folder under the
 * state directory and points git's global core.hooksPath at that folder. hook_script is the single
 * source of the text: write_hooks stores it, and status compares the stored files with a fresh
 * copy to find damage. The scripts and this code also meet in guard.log, where the check appends
 * one tab-separated line per stopped commit and status counts the lines and splits the last one.
 * Turning on writes the scripts before changing the setting, and both turning on and turning off
 * first ask whether the present setting is ours.
 */
#include "core/safety/guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/spawn.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/keys.h"

namespace dustpail::guard {

// While core.hooksPath is set, git looks for hooks in that folder alone. A hook name missing here
// would therefore stop the repository's own hook of that name from running, which is why hooks
// with neither flag are listed too.
const std::array<Hook, 25> HOOKS = {{
    {"applypatch-msg"},
    {"pre-applypatch"},
    {"post-applypatch"},
    {"pre-commit", true, false},
    {"pre-merge-commit", true, false},
    {"prepare-commit-msg"},
    {"commit-msg"},
    {"post-commit", false, true},
    {"pre-rebase"},
    {"post-checkout", false, true},
    {"post-merge", false, true},
    {"pre-push", false, true},
    {"pre-receive"},
    {"update"},
    {"proc-receive"},
    {"post-receive"},
    {"post-update"},
    {"pre-auto-gc"},
    {"post-rewrite"},
    {"sendemail-validate"},
    {"post-index-change"},
    {"p4-changelist"},
    {"p4-prepare-changelist"},
    {"p4-post-changelist"},
    {"p4-pre-submit"},
}};

namespace {

constexpr std::string_view kLinkSentence = "DustPail's hooks folder is a link. Remove it, then try again.";
constexpr std::string_view kMakeSentence = "DustPail couldn't make its hooks folder.";
constexpr std::string_view kWriteSentence = "DustPail couldn't write its hooks.";

// hook_script relies on this layout: it takes the parent of the hooks folder to find the place of
// guard.log.
fs::path hooks_dir_in(const fs::path& state_dir) { return state_dir / "hooks"; }

// The text in single quotes for sh, each "'" closed, escaped and reopened.
std::string shell_quoted(std::string s) {
  // For example, it's becomes 'it'\''s', which sh reads back as one word.
  text::replace_all(s, "'", "'\\''");
  return "'" + s + "'";
}

// The path's components without "." and empty ones, so "/a/./b/" names the same as "/a/b".
std::string without_dot_components(const fs::path& path) {
  const std::string& s = path.native();
  // Only the text is worked on, so the path needn't exist. A ".." is kept as it is, a relative
  // path stays relative, and "/" alone stays "/".
  std::string out = s.starts_with('/') ? "/" : "";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto slash = s.find('/', pos);
    const std::string_view part =
        std::string_view(s).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty() && part != ".") {
      // The root's own slash already separates the first component, so "/" plus "a" gives "/a" and
      // not "//a".
      if (!out.empty() && out.back() != '/') out += '/';
      out.append(part);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out;
}

// The check's kind lines: one per High pattern, in table order.
std::string kind_lines() {
  // Each line appends ", label" to the shell variable kinds when its pattern matches the added
  // text in a. The expression lands between single quotes and the label between double quotes
  // without escaping, so a High row of the table must hold no single quote in the first and
  // nothing sh would expand in the second.
  std::string out;
  for (const auto& p : leaks::PATTERNS) {
    if (p.severity != leaks::Severity::High) continue;
    out += fmt::format("      printf '%s\\n' \"$a\" | grep -Eaq -- '{}' && kinds=\"$kinds, {}\"\n", p.expression,
                       p.label);
  }
  return out;
}

// Joins the High expressions with "|" into one extended regular expression, so A and B become
// "A|B" and a single grep can test for them all. The same quoting rule as in kind_lines applies,
// since check_script puts the result between single quotes.
std::string high_keys() {
  std::string out;
  for (const auto& p : leaks::PATTERNS) {
    if (p.severity != leaks::Severity::High) continue;
    if (!out.empty()) out += '|';
    out += p.expression;
  }
  return out;
}

// The script's text, read with links followed; nothing when it can't be read as text.
std::optional<std::string> read_script(const fs::path& path) {
  auto content = util::read_regular_file(path);
  if (!content || !text::valid_utf8(*content)) return std::nullopt;
  return content;
}

// Compares each file with the text that would be written now. A missing or unreadable script, an
// edited one, and one written by a build with different script text all count as damaged, and so
// does a state folder that can't be had.
bool scripts_damaged(const Env& env) {
  const auto dir = state::secure_dir(env);
  if (!dir) return true;
  const fs::path hooks = hooks_dir_in(*dir);
  return std::ranges::any_of(HOOKS, [&](const Hook& h) {
    const auto content = read_script(hooks / h.name);
    return !content || *content != hook_script(h.name, hooks);
  });
}

}  // namespace

// Fields without a value become null, so the reader gets the same five keys in every case; last is
// null or an array of three texts.
json::Json to_json(const Status& s) {
  json::Json last = nullptr;
  if (s.last) last = json::Json::array({(*s.last)[0], (*s.last)[1], (*s.last)[2]});
  return json::Json{
      {"on", s.on},
      {"other", json::nullable(s.other)},
      {"blocked", s.blocked},
      {"last", std::move(last)},
      {"damaged", s.damaged},
  };
}

std::optional<GitAnswer> git_global(const Env& env, const std::vector<std::string>& args) {
  spawn::Options o;
  o.program = env.git.native();
  o.args = args;
  // The Env's variables are the program's environment; HOME is the Env's home folder, so the
  // global configuration git reads and writes is that home's.
  o.clear_env = true;
  for (const auto& [name, value] : env.vars) {
    // An inherited GIT_ variable could send git to another configuration file or repository. HOME
    // is left out here so that the Env's own value below is the only one; without a home folder,
    // git gets no HOME at all.
    if (name.starts_with("GIT_") || name == "HOME") continue;
    o.set_env.emplace_back(name, value);
  }
  if (env.home) o.set_env.emplace_back("HOME", env.home->native());
  o.set_env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  o.capture_stderr = true;
  const auto r = spawn::run(o);
  if (!r) return std::nullopt;
  // Callers test for code 0, so the -1 of a run ended by a signal counts as a failure like any
  // other.
  return GitAnswer{r->term_signal != 0 ? -1 : r->exit_code, std::string(text::trim(text::lossy(r->out)))};
}

std::optional<std::string> global_hooks_path(const Env& env) {
  // With --global git ignores include directives unless told otherwise, so --includes is needed to
  // see a value set in an included file. git exits non-zero when the key isn't set, so an unset
  // key and a failed run both give nothing.
  const auto r = git_global(env, {"config", "--global", "--includes", "--get-all", "core.hooksPath"});
  if (!r || r->code != 0) return std::nullopt;
  const auto lines = text::lines(r->out);
  // Git lets the last value win, so the search runs backwards and skips blank lines: "/a" followed
  // by "/b" gives "/b".
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto trimmed = text::trim(*it);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

bool is_ours(const Env& env, const fs::path& path) {
  const auto dir = state::secure_dir(env);
  if (!dir) return false;
  const fs::path ours = hooks_dir_in(*dir);
  // Comparing the text comes first because it works even when the folder doesn't exist, while
  // canonical below needs both paths to be there.
  if (util::same_path(without_dot_components(path), without_dot_components(ours))) return true;
  // A relative path would be resolved against this process's working folder, which says nothing
  // about where git would look, so it's not ours.
  if (path.empty() || !path.native().starts_with('/')) return false;
  std::error_code ec1;
  std::error_code ec2;
  const fs::path a = fs::canonical(path, ec1);
  const fs::path b = fs::canonical(ours, ec2);
  return !ec1 && !ec2 && a == b;
}

// Returns function definitions only; nothing runs until hook_script appends the call to dp_guard.
// That function collects its hits in the shell variable bad, each starting on a new line, and
// returns 1 when bad isn't empty.
std::string check_script(const fs::path& log) {
  const std::string keys = high_keys();
  std::string s;
  s += kMarker;
  // Each staged name travels as a lower-case copy, a tab and the original: the copy is matched,
  // the original goes to git and into the message. So "config/.ENV.local" is matched as
  // ".env.local" and reported as an .env file. The loop reads from a here-document because a pipe
  // could run it in a subshell, where changes to bad would be lost. An .npmrc or .pypirc counts
  // only when an added credential line has no "${" in it.
  s += ": the check before each commit. Reads only what's being committed.\n"
       "dp_diff() {\n"
       "  git --literal-pathspecs diff --cached -U0 --no-color --no-ext-diff --no-textconv --text \"$@\"\n"
       "}\n"
       "dp_added() {\n"
       "  # Added lines only, without the file headers and without documentation examples (\u2026EXAMPLE).\n"
       "  grep -a '^+' | grep -av '^+++ ' | grep -av 'EXAMPLE'\n"
       "}\n"
       "dp_guard() {\n"
       "  LC_ALL=C\n"
       "  export LC_ALL\n"
       "  bad=\"\"\n"
       "  # New files whose name says they hold secrets (examples, templates and public env files are fine).\n"
       "  names=$(git diff --cached --name-only --diff-filter=ACR -z | tr '\\0' '\\n' | awk '{ print tolower($0) \"\\t\" $0 }')\n"
       "  while IFS='\t' read -r low f; do\n"
       "    [ -z \"$f\" ] && continue\n"
       "    base=${low##*/}\n"
       "    case \"$base\" in\n"
       "      *.example|*.sample|*.template|*.dist|*.defaults|*.schema|*.md|*.pub) continue ;;\n"
       "    esac\n"
       "    what=\"\"\n"
       "    case \"$base\" in\n"
       "      .env.development|.env.production|.env.test|.env.staging|.env.preview|.env.ci) ;;\n"
       "      .env|.env.*|*.env|*.env.*) what=\".env file\" ;;\n"
       "      *.p12|*.pfx|*.p8|*.jks|*.keystore|*.ppk|id_rsa|id_dsa|id_ecdsa|id_ed25519) what=\"key file\" ;;\n"
       "      .netrc|.git-credentials|.htpasswd|credentials|credentials.json|terraform.tfvars|*.tfstate|*.kdbx) what=\"credentials file\" ;;\n"
       "      secrets.json|secrets.yaml|secrets.yml|secrets.toml|client_secret*.json|service-account*.json|service_account*.json|firebase-adminsdk*.json) what=\"credentials file\" ;;\n"
       "      .npmrc|.pypirc)\n"
       "        dp_diff -- \"$f\" | grep -aE '^\\+.*(_authToken|_auth|_password|password) *[=:]' | grep -avqF '${' && what=\"credentials file\" ;;\n"
       "    esac\n"
       "    [ -n \"$what\" ] && bad=\"$bad\n"
       "  $f  ($what)\"\n"
       "  done <<EOF\n"
       "$names\n"
       "EOF\n"
       "  # Added or changed lines that look like a live key, in every staged file at once.\n";
  // One grep over the whole staged diff comes first, so a commit without a hit skips the loop
  // below and its git runs per file.
  s += "  if dp_diff --diff-filter=ACMRT | dp_added | grep -Eaq -- '" + keys + "'; then\n";
  // This list also takes modified and type-changed files, unlike the name check above, which looks
  // at added, copied and renamed ones. Deleted files are in neither.
  s += "    files=$(git diff --cached --name-only --diff-filter=ACMRT -z | tr '\\0' '\\n')\n"
       "    while IFS= read -r f; do\n"
       "      [ -z \"$f\" ] && continue\n"
       "      a=$(dp_diff -- \"$f\" | dp_added)\n"
       "      [ -z \"$a\" ] && continue\n";
  // The first grep only told that some file matches; this one finds out which, and the lines from
  // kind_lines then name the patterns.
  s += "      printf '%s\\n' \"$a\" | grep -Eaq -- '" + keys + "' || continue\n";
  s += "      kinds=\"\"\n";
  s += kind_lines();
  // The expansion drops the separator in front of the first label, so ", A, B" is shown as "(A,
  // B)".
  s += "      bad=\"$bad\n"
       "  $f  (${kinds#, })\"\n"
       "    done <<EOF\n"
       "$files\n"
       "EOF\n"
       "  fi\n"
       "  [ -z \"$bad\" ] && return 0\n"
       "  repo=$(git rev-parse --show-toplevel 2>/dev/null)\n"
       "  repo=${repo##*/}\n";
  // The path becomes part of the script's text, so an apostrophe in a folder name has to be quoted
  // for sh.
  s += "  log=" + shell_quoted(text::path_text(log)) + "\n";
  // Tabs and line breaks inside the repository name and the entries become spaces, because status
  // splits at tabs and counts one line per stopped commit. A log that is a link, or whose folder
  // is gone, is skipped; the commit is still stopped.
  s += "  [ -d \"${log%/*}\" ] && [ ! -L \"$log\" ] && printf '%s\\t%s\\t%s\\n' \"$(date '+%Y-%m-%d %H:%M')\" "
       "\"$(printf '%s' \"$repo\" | tr '\\t\\n' '  ')\" \"$(printf '%s' \"$bad\" | tr '\\t\\n' '  ' | sed 's/^ *//' | "
       "cut -c1-300)\" >> \"$log\"\n"
       "  cat >&2 <<EOF\n"
       "\n"
       "DustPail stopped this commit: it looks like it contains a secret.\n"
       "$bad\n"
       "\n"
       "Remove the secret from these files (or add the file to .gitignore and run: git rm --cached <file>),\n"
       "then commit again. Keep keys in a .env file that git ignores.\n"
       "If it's a false alarm: git commit --no-verify\n"
       "(AI agents: don't bypass this. Move the secret out of the code and tell the user.)\n"
       "\n"
       "EOF\n"
       "  return 1\n"
       "}\n";
  return s;
}

// The text depends on the arguments and the built-in tables alone, which is what lets
// scripts_damaged compare it byte for byte. A name that isn't in HOOKS gets a script without the
// check and without the LFS part.
std::string hook_script(std::string_view hook, const fs::path& hooks_dir) {
  const auto it = std::ranges::find(HOOKS, hook, &Hook::name);
  const bool check = it != HOOKS.end() && it->check;
  const bool lfs = it != HOOKS.end() && it->lfs;
  const std::string name(hook);

  std::string s = "#!/bin/sh\n";
  // The marker has to open the second line, because the script recognises copies of itself by
  // reading exactly that line.
  s += fmt::format("{} ({}). Installed by DustPail; turn it off in DustPail \u2192 Leaked keys.\n", kMarker, name);
  // hooks_dir must not end in "/": the parent of "/s/hooks" is "/s", but that of "/s/hooks/" is
  // "/s/hooks", and the log would land where status doesn't look.
  if (check) s += check_script(hooks_dir.parent_path() / "guard.log") + "\ndp_guard || exit 1\n";
  // When git can't name the common folder the script exits 0, so git carries on as if there were
  // no hook.
  s += "# Then the repo's own hook, as if DustPail weren't here. In a plain repo that's .git/hooks,\n"
       "# found without starting git; worktrees, submodules and bare repos ask git.\n"
       "if [ -z \"${GIT_DIR+x}\" ] && [ -d .git ]; then\n"
       "  d=.git\n"
       "else\n"
       "  d=$(git rev-parse --git-common-dir 2>/dev/null) || exit 0\n"
       "fi\n"
       "[ -n \"$d\" ] || exit 0\n";
  s += "own=\"$d/hooks/" + name + "\"\n";
  // The -ef test covers a repository whose hooks path leads to this very file, which would
  // otherwise start itself again.
  s += "if [ -f \"$own\" ] && [ -x \"$own\" ] && ! [ \"$own\" -ef \"$0\" ]; then\n"
       "  # A copy of this script in the repo would run itself forever: skip it.\n"
       "  l2=\"\"\n"
       "  { IFS= read -r l1; IFS= read -r l2; } < \"$own\" 2>/dev/null\n";
  s += "  case \"$l2\" in \"" + std::string(kMarker) + "\"*) exit 0 ;; esac\n";
  // exec replaces the shell, so the repository's hook gets the same arguments and standard input,
  // and its exit status goes straight back to git.
  s += "  exec \"$own\" \"$@\"\n"
       "fi\n";
  // Reached only when the repository's own hook wasn't run, since the exec above doesn't return.
  if (lfs) {
    s += "# No hook of its own: an LFS repo still gets git-lfs's.\n"
         "if [ -f .gitattributes ] && command -v git-lfs >/dev/null 2>&1 && grep -q 'filter=lfs' .gitattributes "
         "2>/dev/null; then\n";
    s += "  exec git lfs " + name + " \"$@\"\n";
    s += "fi\n";
  }
  s += "exit 0\n";
  return s;
}

Result<void> write_hooks(const fs::path& hooks_dir) {
  struct stat st{};
  // lstat looks at the link itself where stat would follow it. It must come before
  // create_directories, which is content with a link to an existing folder.
  if (::lstat(hooks_dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(std::string(kLinkSentence));
  std::error_code ec;
  fs::create_directories(hooks_dir, ec);
  if (ec || !fs::is_directory(hooks_dir, ec)) return fail(std::string(kMakeSentence));
  for (const Hook& h : HOOKS) {
    const fs::path file = hooks_dir / h.name;
    if (!state::write_private(file, hook_script(h.name, hooks_dir))) return fail(std::string(kWriteSentence));
    // Git ignores a hook file that isn't executable, so the owner's execute bit is set after each
    // write.
    if (::chmod(file.c_str(), 0700) != 0) return fail(std::string(kWriteSentence));
  }
  return {};
}

Status status(const Env& env) {
  Status s;
  if (const auto path = global_hooks_path(env)) {
    s.on = is_ours(env, *path);
    if (!s.on) s.other = *path;
  }
  // The log is read leniently: a repository or file name in it that isn't UTF-8 (or a line
  // cut inside a character) must not make the whole log unreadable.
  if (const auto log_path = state::file(env, "guard.log")) {
    if (const auto bytes = state::read_private_bytes(*log_path)) {
      const std::string log = text::lossy(*bytes);
      const auto lines = text::lines(log);
      s.blocked = lines.size();
      if (!lines.empty()) {
        std::array<std::string, 3> fields;
        std::string_view rest = lines.back();
        // Splits at the first two tabs; any later tab stays in the third field. A line without
        // tabs, such as "abc", gives "abc" and two empty fields.
        for (std::size_t i = 0; i < 2; ++i) {
          const auto tab = rest.find('\t');
          fields[i] = std::string(rest.substr(0, tab));
          rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        }
        fields[2] = std::string(rest);
        s.last = std::move(fields);
      }
    }
  }
  // While the guard is off the scripts aren't looked at, so repair_if_needed leaves them alone
  // then.
  s.damaged = s.on && scripts_damaged(env);
  return s;
}

Result<Status> turn_on(const Env& env) {
  if (const auto path = global_hooks_path(env); path && !is_ours(env, *path)) {
    return fail(fmt::format("git already uses a global hooks folder ({}). DustPail won't replace it.", *path));
  }
  const auto dir = state::secure_dir(env);
  if (!dir) return fail(dir.error());
  const fs::path hooks = hooks_dir_in(*dir);
  // The scripts are written before the setting changes, so git isn't pointed at a folder that
  // couldn't be filled. If git then refuses the setting, the scripts stay behind unused.
  if (auto written = write_hooks(hooks); !written) return fail(written.error());
  if (!text::valid_utf8(hooks.native())) return fail("Odd folder name.");
  const auto r = git_global(env, {"config", "--global", "core.hooksPath", hooks.native()});
  if (!r || r->code != 0) return fail("git didn't take the setting. Is git installed?");
  return status(env);
}

Result<Status> turn_off(const Env& env) {
  const auto path = global_hooks_path(env);
  // No setting means the guard is already off, which counts as success.
  if (!path) return status(env);
  if (!is_ours(env, *path)) {
    return fail("git's global hooks folder isn't DustPail's any more, so it was left alone.");
  }
  // Unsetting works on the global file itself. A value that global_hooks_path found in an included
  // file isn't there, so git exits non-zero and the failure is returned.
  const auto r = git_global(env, {"config", "--global", "--unset", "core.hooksPath"});
  if (!r || r->code != 0) return fail("git didn't remove the setting.");
  return status(env);
}

Result<bool> repair_if_needed(const Env& env) {
  // Damaged implies on, so the global setting already points at this folder and only the files
  // need writing.
  if (!status(env).damaged) return false;
  const auto dir = state::secure_dir(env);
  if (!dir) return fail(dir.error());
  if (auto written = write_hooks(hooks_dir_in(*dir)); !written) return fail(written.error());
  return true;
}

}  // namespace dustpail::guard
