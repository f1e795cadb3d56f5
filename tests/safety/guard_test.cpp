// The commit guard against real repositories: turning it on and off in a temp home's global
// git configuration, real `git commit`s stopped or let through by the hook scripts, the
// hand-over to a repository's own hooks and to git-lfs, the status read from guard.log, and
// the repair of damaged scripts.
//
// Keys are built here at run time from the issuers' formats, split so that no key-looking
// text sits in this file, and never printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/safety/guard.h"
#include "core/scan/keys.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;

// Tests the commit guard from the text of its scripts up to real commits. Helpers first build keys
// that are the same on every run; two plain tests then compare the generated shell text with
// templates. The fixture's tests turn the guard on in a temporary home, run the real git there,
// and read back its exit code and messages, the files left by hooks, and guard::status, which
// draws on guard.log. Order matters within a test: a commit made before turn_on goes unchecked,
// and the log is shared by the repositories of one World.
const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kDigits = "0123456789";
// Constants in one file are set up from top to bottom, so this must stay below the three it joins
// and above kUrl.
const std::string kAlnum = kUpper + kLower + kDigits;
const std::string kUrl = kAlnum + "_-";

// Walks the alphabet in steps of 7 from position 3, wrapping at its end: four digits give 3074.
// The alphabet must not be empty, as its size is the divisor.
std::string run_of(const std::string& alphabet, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 7 + 3) % alphabet.size()];
  return s;
}

// One key of each High row, in table order.
std::vector<std::string> high_keys() {
  // Tests pick keys by position: aws_key takes entry 1 and another test takes entry 12 as the
  // temporary AWS key. A new High row therefore needs its key here in the same place as in the
  // table.
  return {
      "-----" + std::string("BEG") + "IN RSA " + "PRI" + "VATE KEY" + "-----",
      "AK" + std::string("IA") + run_of(kUpper + kDigits, 16),
      "sk" + std::string("_live_") + run_of(kAlnum, 24),
      "rk" + std::string("_live_") + run_of(kAlnum, 24),
      "gh" + std::string("p_") + run_of(kAlnum, 36),
      "github" + std::string("_pat_") + run_of(kAlnum + "_", 82),
      "xo" + std::string("xb-") + run_of(kDigits, 11) + "-" + run_of(kAlnum, 24),
      "sk" + std::string("-ant-") + "api03-" + run_of(kUrl, 90),
      "sk" + std::string("-proj-") + run_of(kUrl, 40),
      "np" + std::string("m_") + run_of(kAlnum, 36),
      "AI" + std::string("za") + run_of(kUrl, 35),
      "gl" + std::string("pat-") + run_of(kUrl, 20),
      "AS" + std::string("IA") + run_of(kUpper + kDigits, 16),
      "sk" + std::string("-") + run_of(kAlnum, 48),
  };
}
std::string aws_key() { return high_keys()[1]; }
// Not among the High keys: the commit cases use it to show that a test key doesn't stop a commit.
std::string stripe_test_key() { return "sk" + std::string("_test_") + run_of(kAlnum, 24); }

// Continues behind each inserted text, so a replacement that contains the searched text isn't
// replaced again. The searched text must not be empty, or the loop would never end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// A final newline gives no extra empty line: "a\nb\n" becomes a and b. Empty text gives no lines,
// so callers that take [0] need text.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // Needed after a last line without a newline: npos + 1 wraps to 0 and the loop would begin
    // again.
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Each test has a World of its own, so no setting, script or log passes from one to the next.
// hooks() and log() state where the guard should keep its files; they don't ask the guard, so
// comparing with them tests its choice of place.
class GuardTest : public ::testing::Test {
 protected:
  t::World w;
  const Env& env() const { return w.env(); }
  fs::path hooks() const { return w.state() / "hooks"; }
  fs::path log() const { return w.state() / "guard.log"; }

  // git as the user runs it in a terminal of this world: its home (so the global hooks
  // folder applies), no system configuration, a fixed identity, and PATH with `bin` first.
  t::CommandResult git(const fs::path& cwd, const std::vector<std::string>& args,
                       const std::optional<fs::path>& bin = std::nullopt) const {
    // Named by its full path because PATH is rebuilt below for the hooks and the programs they
    // start, with git-lfs among them when `bin` is given.
    std::vector<std::string> argv = {"/usr/bin/git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return t::run_command_without(
        argv,
        [](std::string_view n) {
          // Dropped from the test's own environment before the values below are set. An inherited
          // GIT_DIR would turn git to another repository and also change the way the hook script
          // looks for hooks, and XDG_CONFIG_HOME could bring in a second global configuration.
          return n.starts_with("GIT_") || n == "HOME" || n == "XDG_CONFIG_HOME" || n == "PATH";
        },
        cwd,
        {{"HOME", w.home().string()},
         {"GIT_CONFIG_NOSYSTEM", "1"},
         {"GIT_AUTHOR_NAME", "Test Author"},
         {"GIT_AUTHOR_EMAIL", "author@example.com"},
         {"GIT_COMMITTER_NAME", "Test Author"},
         {"GIT_COMMITTER_EMAIL", "author@example.com"},
         {"PATH", (bin ? bin->string() + ":" : std::string()) + "/usr/bin:/bin"}});
  }

  fs::path new_repo(const std::string& name) const {
    const fs::path dir = w.home() / "code" / name;
    fs::create_directories(dir);
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so can't stand in a
    // function that has a result.
    EXPECT_EQ(git(dir, {"init", "-q", "-b", "main"}).exit_code, 0);
    return dir;
  }

  // Writes the files, stages everything and commits; the commit's result.
  t::CommandResult commit(const fs::path& repo, const std::map<std::string, std::string>& files,
                          const std::vector<std::string>& extra = {}) const {
    // Files of earlier calls stay where they are. After a stopped commit its file is still staged,
    // and it would stop the next commit in that repository too unless the test takes it out.
    for (const auto& [rel, content] : files) t::write_file(repo / rel, content);
    EXPECT_EQ(git(repo, {"add", "-A"}).exit_code, 0);
    std::vector<std::string> args = {"commit", "-q", "-m", "change"};
    args.insert(args.end(), extra.begin(), extra.end());
    return git(repo, args);
  }

  // Each value comes on a line of its own, so one setting gives the path and a newline, a doubled
  // one would show as two lines, and none gives an empty string.
  std::string global_setting() const {
    return git(w.home(), {"config", "--global", "--get-all", "core.hooksPath"}).out;
  }

  // The second turn_on in the message runs only if the first one failed, since the message is
  // built only then.
  void turn_on() const { ASSERT_TRUE(guard::turn_on(env())) << t::error_of(guard::turn_on(env())); }
};

// ---- The scripts -------------------------------------------------------------------------

// The check's shell functions exactly, with the keys of the High rows and a log path that
// needs quoting.
TEST(GuardScript, CheckFunctionsAreTheTemplate) {
  // Built from the same table as the script, so a changed row moves both sides together: one
  // alternation of all High expressions, and for each of them a grep line that adds its label. The
  // expressions stand in single quotes in the shell, so none may contain one.
  std::string keys;
  std::string kinds;
  for (const auto& p : leaks::PATTERNS) {
    if (p.severity != leaks::Severity::High) continue;
    keys += (keys.empty() ? "" : "|") + std::string(p.expression);
    kinds += "      printf '%s\\n' \"$a\" | grep -Eaq -- '" + std::string(p.expression) + "' && kinds=\"$kinds, " +
             std::string(p.label) + "\"\n";
  }
  // Compared byte for byte, so even a changed space in the script fails. The first part judges
  // file names: each line of names holds the lower-case form, a tab and the name as written, so
  // Live.ENV is matched as live.env but reported unchanged. The second part searches the whole
  // staged diff once, and only on a hit goes through the files one by one. There ${kinds#, } cuts
  // the leading comma, so ", AWS key" is shown as "AWS key".
  std::string expected = R"SH(# DustPail leak guard: the check before each commit. Reads only what's being committed.
dp_diff() {
  git --literal-pathspecs diff --cached -U0 --no-color --no-ext-diff --no-textconv --text "$@"
}
dp_added() {
  # Added lines only, without the file headers and without documentation examples (…EXAMPLE).
  grep -a '^+' | grep -av '^+++ ' | grep -av 'EXAMPLE'
}
dp_guard() {
  LC_ALL=C
  export LC_ALL
  bad=""
  # New files whose name says they hold secrets (examples, templates and public env files are fine).
  names=$(git diff --cached --name-only --diff-filter=ACR -z | tr '\0' '\n' | awk '{ print tolower($0) "\t" $0 }')
  while IFS='<TAB>' read -r low f; do
    [ -z "$f" ] && continue
    base=${low##*/}
    case "$base" in
      *.example|*.sample|*.template|*.dist|*.defaults|*.schema|*.md|*.pub) continue ;;
    esac
    what=""
    case "$base" in
      .env.development|.env.production|.env.test|.env.staging|.env.preview|.env.ci) ;;
      .env|.env.*|*.env|*.env.*) what=".env file" ;;
      *.p12|*.pfx|*.p8|*.jks|*.keystore|*.ppk|id_rsa|id_dsa|id_ecdsa|id_ed25519) what="key file" ;;
      .netrc|.git-credentials|.htpasswd|credentials|credentials.json|terraform.tfvars|*.tfstate|*.kdbx) what="credentials file" ;;
      secrets.json|secrets.yaml|secrets.yml|secrets.toml|client_secret*.json|service-account*.json|service_account*.json|firebase-adminsdk*.json) what="credentials file" ;;
      .npmrc|.pypirc)
        dp_diff -- "$f" | grep -aE '^\+.*(_authToken|_auth|_password|password) *[=:]' | grep -avqF '${' && what="credentials file" ;;
    esac
    [ -n "$what" ] && bad="$bad
  $f  ($what)"
  done <<EOF
$names
EOF
  # Added or changed lines that look like a live key, in every staged file at once.
  if dp_diff --diff-filter=ACMRT | dp_added | grep -Eaq -- '<KEYS>'; then
    files=$(git diff --cached --name-only --diff-filter=ACMRT -z | tr '\0' '\n')
    while IFS= read -r f; do
      [ -z "$f" ] && continue
      a=$(dp_diff -- "$f" | dp_added)
      [ -z "$a" ] && continue
      printf '%s\n' "$a" | grep -Eaq -- '<KEYS>' || continue
      kinds=""
<KINDS>      bad="$bad
  $f  (${kinds#, })"
    done <<EOF
$files
EOF
  fi
  [ -z "$bad" ] && return 0
  repo=$(git rev-parse --show-toplevel 2>/dev/null)
  repo=${repo##*/}
  log='/data/it'\''s here/guard.log'
  [ -d "${log%/*}" ] && [ ! -L "$log" ] && printf '%s\t%s\t%s\n' "$(date '+%Y-%m-%d %H:%M')" "$(printf '%s' "$repo" | tr '\t\n' '  ')" "$(printf '%s' "$bad" | tr '\t\n' '  ' | sed 's/^ *//' | cut -c1-300)" >> "$log"
  cat >&2 <<EOF

DustPail stopped this commit: it looks like it contains a secret.
$bad

Remove the secret from these files (or add the file to .gitignore and run: git rm --cached <file>),
then commit again. Keep keys in a .env file that git ignores.
If it's a false alarm: git commit --no-verify
(AI agents: don't bypass this. Move the secret out of the code and tell the user.)

EOF
  return 1
}
)SH";
  expected = replace_all(replace_all(replace_all(expected, "<TAB>", "\t"), "<KEYS>", keys), "<KINDS>", kinds);
  // The apostrophe in the path is the point: it must close the shell's quotes, appear escaped and
  // open them again, giving 'it'\''s here', or the log line would break the script.
  EXPECT_EQ(guard::check_script("/data/it's here/guard.log"), expected);
  // Thirteen bars join fourteen expressions, one for each entry of high_keys. The count holds only
  // while no High expression uses a bar of its own.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '|'), 13);
}

TEST(GuardScript, HookScriptsAreTheTemplate) {
  // The end that each script shares. The -ef test compares the files themselves, so this script
  // isn't started again through another path; a copy is a different file and is recognised by its
  // second line instead. exec puts the repository's hook in place of the shell, so that hook's
  // exit code is the one git sees. If git can't name a folder, the script ends with 0 and git
  // carries on.
  const std::string chain = R"SH(# Then the repo's own hook, as if DustPail weren't here. In a plain repo that's .git/hooks,
# found without starting git; worktrees, submodules and bare repos ask git.
if [ -z "${GIT_DIR+x}" ] && [ -d .git ]; then
  d=.git
else
  d=$(git rev-parse --git-common-dir 2>/dev/null) || exit 0
fi
[ -n "$d" ] || exit 0
own="$d/hooks/<HOOK>"
if [ -f "$own" ] && [ -x "$own" ] && ! [ "$own" -ef "$0" ]; then
  # A copy of this script in the repo would run itself forever: skip it.
  l2=""
  { IFS= read -r l1; IFS= read -r l2; } < "$own" 2>/dev/null
  case "$l2" in "# DustPail leak guard"*) exit 0 ;; esac
  exec "$own" "$@"
fi
)SH";
  // Stands after the chain, so it is reached only when no hook of the repository has taken over
  // through exec.
  const std::string lfs = R"SH(# No hook of its own: an LFS repo still gets git-lfs's.
if [ -f .gitattributes ] && command -v git-lfs >/dev/null 2>&1 && grep -q 'filter=lfs' .gitattributes 2>/dev/null; then
  exec git lfs <HOOK> "$@"
fi
)SH";
  const fs::path dir = "/home/someone/.dustpail/hooks";
  const auto head = [](const std::string& hook) {
    // The marker has to be on the second line: the chain reads just two lines of a repository's
    // hook and compares the second with it.
    return "#!/bin/sh\n# DustPail leak guard (" + hook + "). Installed by DustPail; turn it off in DustPail → Leaked keys.\n";
  };
  EXPECT_EQ(guard::hook_script("commit-msg", dir), head("commit-msg") + replace_all(chain, "<HOOK>", "commit-msg") + "exit 0\n");
  EXPECT_EQ(guard::hook_script("post-checkout", dir),
            head("post-checkout") + replace_all(chain + lfs, "<HOOK>", "post-checkout") + "exit 0\n");
  // The log's path is derived from the hooks folder's parent, so .dustpail/hooks gives
  // .dustpail/guard.log. The check comes before the chain: a stop ends the script before the
  // repository's own hook could run.
  EXPECT_EQ(guard::hook_script("pre-merge-commit", dir),
            head("pre-merge-commit") + guard::check_script("/home/someone/.dustpail/guard.log") + "\ndp_guard || exit 1\n" +
                replace_all(chain, "<HOOK>", "pre-merge-commit") + "exit 0\n");

  // Goes through the whole hook list, so a hook that wrongly gains or loses the check or the
  // git-lfs part shows up. The expected names follow the order of guard::HOOKS.
  std::vector<std::string> checked;
  std::vector<std::string> lfs_hooks;
  for (const auto& h : guard::HOOKS) {
    const std::string s = guard::hook_script(h.name, dir);
    if (s.find("dp_guard || exit 1") != std::string::npos) checked.emplace_back(h.name);
    if (s.find("exec git lfs") != std::string::npos) lfs_hooks.emplace_back(h.name);
  }
  EXPECT_EQ(checked, (std::vector<std::string>{"pre-commit", "pre-merge-commit"}));
  EXPECT_EQ(lfs_hooks, (std::vector<std::string>{"post-commit", "post-checkout", "post-merge", "pre-push"}));
}

// ---- Turning on and off ----------------------------------------------------------------------

TEST_F(GuardTest, TurningOnWritesEveryScriptAndSetsTheGlobalFolder) {
  const auto on = guard::turn_on(env());
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->on);
  EXPECT_FALSE(on->other);
  EXPECT_FALSE(on->damaged);
  EXPECT_EQ(global_setting(), hooks().string() + "\n");
  // The loop below looks up files by name and wouldn't notice a stray one, such as a leftover
  // temporary file; the count does.
  EXPECT_EQ(std::distance(fs::directory_iterator(hooks()), fs::directory_iterator()), 25);
  for (const auto& h : guard::HOOKS) {
    const fs::path f = hooks() / h.name;
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << h.name;
    // The mask keeps the setuid, setgid and sticky bits as well, so this asks for the owner's
    // rights and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << h.name;
    EXPECT_EQ(t::read_file(f), guard::hook_script(h.name, hooks())) << h.name;
  }
  // Fixes the field names, their order, and null for values that are absent.
  EXPECT_EQ(guard::to_json(*on).dump(), R"({"on":true,"other":null,"blocked":0,"last":null,"damaged":false})");

  // On again: the scripts are written again and the same value set once more.
  t::write_file(hooks() / "pre-push", "edited\n", 0700);
  ASSERT_TRUE(guard::turn_on(env()));
  EXPECT_EQ(t::read_file(hooks() / "pre-push"), guard::hook_script("pre-push", hooks()));
  EXPECT_EQ(global_setting(), hooks().string() + "\n");
}

TEST_F(GuardTest, TurningOffUnsetsTheSettingAndKeepsTheScripts) {
  turn_on();
  const auto off = guard::turn_off(env());
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->on);
  EXPECT_EQ(global_setting(), "");
  EXPECT_EQ(t::read_file(hooks() / "pre-commit"), guard::hook_script("pre-commit", hooks()));

  // Off again: the status, nothing changed.
  const auto again = guard::turn_off(env());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->on);
  EXPECT_TRUE(fs::exists(hooks() / "pre-commit"));
}

TEST_F(GuardTest, AnotherGlobalHooksFolderIsNeverReplaced) {
  // Written straight into the file that git's --global reads, as if someone had set it before the
  // guard came along.
  t::write_file(w.home() / ".gitconfig", "[core]\n\thooksPath = /opt/team-hooks\n");
  const auto on = guard::turn_on(env());
  EXPECT_EQ(t::error_of(on), "git already uses a global hooks folder (/opt/team-hooks). DustPail won't replace it.");
  // The refusal comes before any writing: not even the hooks folder is made.
  EXPECT_FALSE(fs::exists(hooks()));
  EXPECT_EQ(global_setting(), "/opt/team-hooks\n");

  // Turning off is refused too, because removing the setting would switch off hooks that aren't
  // the guard's.
  EXPECT_EQ(t::error_of(guard::turn_off(env())),
            "git's global hooks folder isn't DustPail's any more, so it was left alone.");
  EXPECT_EQ(global_setting(), "/opt/team-hooks\n");

  const auto s = guard::status(env());
  EXPECT_FALSE(s.on);
  EXPECT_EQ(s.other, "/opt/team-hooks");
  // There are no scripts at all here, yet nothing counts as damaged, since the guard isn't on.
  EXPECT_FALSE(s.damaged);
}

TEST_F(GuardTest, OurFolderIsRecognisedWrittenAnyWayAndTheLastValueCounts) {
  // The folder stays empty: whether the guard is on depends on where the setting leads, not on the
  // scripts in it.
  ASSERT_TRUE(fs::create_directories(hooks()));
  fs::create_symlink(hooks(), w.home() / "hooks-link");
  struct Case {
    std::string config;
    bool on;
  };
  const std::string h = hooks().string();
  // A trailing slash, a "/./" and a link all lead to the same folder. In the fourth row the
  // included file comes after the foreign value, so ours wins; in the fifth the order is reversed.
  // The "-old" row begins with our whole path, so comparing beginnings would take it for ours.
  const std::vector<Case> cases = {
      {"[core]\n\thooksPath = " + h + "/\n", true},
      {"[core]\n\thooksPath = " + w.state().string() + "/./hooks\n", true},
      {"[core]\n\thooksPath = " + (w.home() / "hooks-link").string() + "\n", true},
      // Several values (one through an included file): the last one counts.
      {"[core]\n\thooksPath = /opt/team-hooks\n[include]\n\tpath = more.cfg\n", true},
      {"[core]\n\thooksPath = " + h + "\n\thooksPath = /opt/team-hooks\n", false},
      {"[core]\n\thooksPath = " + h + "-old\n", false},
  };
  // The include names this file by a relative path, which git resolves from the folder of the
  // including file, here the home.
  t::write_file(w.home() / "more.cfg", "[core]\n\thooksPath = " + h + "\n");
  for (const auto& c : cases) {
    t::write_file(w.home() / ".gitconfig", c.config);
    const auto s = guard::status(env());
    EXPECT_EQ(s.on, c.on) << c.config;
    EXPECT_EQ(s.other.has_value(), !c.on) << c.config;
  }
  // A relative name isn't ours, even though it equals the folder's last part.
  EXPECT_FALSE(guard::is_ours(env(), "hooks"));
  EXPECT_FALSE(guard::is_ours(env(), ""));
}

TEST_F(GuardTest, AHooksFolderThatIsALinkIsRefusedAndNothingIsSet) {
  const fs::path elsewhere = w.home() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(w.state());
  fs::create_symlink(elsewhere, hooks());
  EXPECT_EQ(t::error_of(guard::turn_on(env())), "DustPail's hooks folder is a link. Remove it, then try again.");
  // Had the link been followed, the scripts would have landed here.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(global_setting(), "");
}

TEST_F(GuardTest, DamagedScriptsShowAndTheRepairRewritesThemByteForByte) {
  turn_on();
  ASSERT_EQ(guard::repair_if_needed(env()), false);

  // Two kinds of damage at once: an executable script with other content, and one that is gone. A
  // single repair has to mend both.
  t::write_file(hooks() / "commit-msg", "#!/bin/sh\nexit 0\n", 0700);
  fs::remove(hooks() / "p4-pre-submit");
  EXPECT_TRUE(guard::status(env()).damaged);

  // True says that scripts were rewritten; the call after the loop gives false because nothing is
  // left to do.
  ASSERT_EQ(guard::repair_if_needed(env()), true);
  EXPECT_FALSE(guard::status(env()).damaged);
  for (const auto& h : guard::HOOKS) {
    EXPECT_EQ(t::read_file(hooks() / h.name), guard::hook_script(h.name, hooks())) << h.name;
  }
  EXPECT_EQ(guard::repair_if_needed(env()), false);

  // Off, nothing counts as damaged and nothing is repaired.
  ASSERT_TRUE(guard::turn_off(env()));
  fs::remove(hooks() / "commit-msg");
  EXPECT_FALSE(guard::status(env()).damaged);
  EXPECT_EQ(guard::repair_if_needed(env()), false);
  EXPECT_FALSE(fs::exists(hooks() / "commit-msg"));
}

TEST_F(GuardTest, StatusCountsTheLogAndSplitsItsLastLine) {
  struct Case {
    std::string log;
    std::uint64_t blocked;
    std::optional<std::array<std::string, 3>> last;
  };
  // Each line counts as one stop, even without tabs or a final newline. Only the first two tabs
  // split, so "e1\te2" stays one field, and a carriage return at the end is dropped. "a\tr\tx\n\n"
  // counts 2, because its empty second line is a line too and becomes the last one, with three
  // empty fields. Each broken byte turns into the replacement character, written here as
  // \xef\xbf\xbd.
  const std::vector<Case> cases = {
      {"", 0, std::nullopt},
      {"a\tr1\tx\nb\tr2\ty\nc\tr3\tz  (key file)\n", 3, std::array<std::string, 3>{"c", "r3", "z  (key file)"}},
      {"a\tr\tx\r\nno tabs here", 2, std::array<std::string, 3>{"no tabs here", "", ""}},
      {"a\tr\tx\n\n", 2, std::array<std::string, 3>{"", "", ""}},
      {"t\tr\te1\te2\r\n", 1, std::array<std::string, 3>{"t", "r", "e1\te2"}},
      // A name that isn't UTF-8 (or a line cut inside a character) costs nothing.
      {"t\tr\xff\tcaf\xc3\n", 1, std::array<std::string, 3>{"t", "r\xef\xbf\xbd", "caf\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    t::write_file(log(), c.log, 0600);
    const auto s = guard::status(env());
    EXPECT_EQ(s.blocked, c.blocked) << c.log;
    EXPECT_EQ(s.last, c.last) << c.log;
  }
  // A log reached through a link counts as unreadable.
  fs::remove(log());
  // The target is readable and holds a full line, so a count of 0 can only come from the link.
  t::write_file(w.home() / "real.log", "a\tb\tc\n");
  fs::create_symlink(w.home() / "real.log", log());
  EXPECT_EQ(guard::status(env()).blocked, 0u);
  EXPECT_FALSE(guard::status(env()).last);
}

// ---- Commits -------------------------------------------------------------------------------

TEST_F(GuardTest, CommitsThatAddSecretsAreStoppedAndOthersPass) {
  turn_on();
  const std::string aws = aws_key();
  struct Case {
    std::map<std::string, std::string> files;
    std::string entry;  // empty: the commit passes
  };
  // Live.ENV is reported as written although names are matched in lower case. Of the rows that
  // pass, the example, production and .pub files do so by name, the documentation line because it
  // contains EXAMPLE, and the second .npmrc because ${NPM_TOKEN} refers to a variable instead of
  // holding a token.
  const std::vector<Case> cases = {
      {{{".env", "API_URL=https://example.com\n"}}, ".env  (.env file)"},
      {{{"config/Live.ENV", "A=1\n"}}, "config/Live.ENV  (.env file)"},
      {{{"keys/id_ed25519", "key\n"}}, "keys/id_ed25519  (key file)"},
      {{{"deploy/secrets.yml", "a: b\n"}}, "deploy/secrets.yml  (credentials file)"},
      {{{".npmrc", "//registry.npmjs.org/:_authToken=abc123\n"}}, ".npmrc  (credentials file)"},
      {{{"src/config.js", "const id = \"" + aws + "\";\n"}}, "src/config.js  (AWS key)"},
      {{{".env.example", "A=\n"}, {".env.production", "A=1\n"}, {"keys/id_ed25519.pub", "ssh-ed25519 AAAA\n"}}, ""},
      {{{"src/docs.js", "// EXAMPLE: " + aws + "\n"}}, ""},
      {{{".npmrc", "//registry.npmjs.org/:_authToken=${NPM_TOKEN}\n"}}, ""},
      {{{"src/pay.js", "const k = \"" + stripe_test_key() + "\";\n"}}, ""},
  };
  std::uint64_t stopped = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Also the name expected in the log's second field, where the script writes the last part of
    // the repository's path.
    const std::string name = "case-" + std::to_string(i);
    const fs::path repo = new_repo(name);
    const auto r = commit(repo, c.files);
    // Asks the repository and not only the exit code: in a new one HEAD leads to no commit until
    // the first is made, so this fails after a stop.
    const bool committed = git(repo, {"rev-parse", "-q", "--verify", "HEAD"}).exit_code == 0;
    if (c.entry.empty()) {
      EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
      EXPECT_TRUE(committed) << name;
      continue;
    }
    // All cases write to the same log, so the count carries on from one repository to the next.
    ++stopped;
    EXPECT_NE(r.exit_code, 0) << name;
    EXPECT_FALSE(committed) << name;
    // The blank lines on both sides are part of the search, so the entry must be the only one in
    // the list.
    EXPECT_NE(r.err.find("DustPail stopped this commit: it looks like it contains a secret.\n\n  " + c.entry + "\n\n"),
              std::string::npos)
        << name;
    EXPECT_EQ(r.err.find(aws), std::string::npos) << "the key itself is never shown";
    const auto s = guard::status(env());
    EXPECT_EQ(s.blocked, stopped) << name;
    ASSERT_TRUE(s.last) << name;
    // Only the form is checked, as the time itself depends on the clock.
    EXPECT_TRUE(std::regex_match((*s.last)[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"))) << (*s.last)[0];
    EXPECT_EQ((*s.last)[1], name);
    EXPECT_EQ((*s.last)[2], c.entry);
  }
  EXPECT_EQ(t::read_file(log()).find(aws), std::string::npos);
}

TEST_F(GuardTest, TheStopMessageIsExactAndKindsFollowTheTable) {
  turn_on();
  const fs::path repo = new_repo("tokens");
  // Every High key, one a line, in reverse table order.
  auto keys = high_keys();
  std::string content;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) content += "value = " + *it + "\n";
  const auto r = commit(repo, {{"src/all.txt", content}, {".env", "A=1\n"}});
  // The .env entry comes first because names are judged before contents. The kinds keep the
  // table's order although the file has them reversed, and a label shared by two expressions
  // appears twice, as with GitHub token and OpenAI key.
  const std::string entries =
      "\n  .env  (.env file)"
      "\n  src/all.txt  (Private key, AWS key, Stripe live key, Stripe restricted key, GitHub token, GitHub token, "
      "Slack token, Anthropic key, OpenAI key, npm token, Google API key, GitLab token, AWS temporary key, OpenAI key)";
  // The whole of stderr is compared, so a stray message from a command inside the hook would fail
  // here.
  EXPECT_EQ(r.err,
            "\nDustPail stopped this commit: it looks like it contains a secret.\n" + entries +
                "\n\nRemove the secret from these files (or add the file to .gitignore and run: git rm --cached "
                "<file>),\nthen commit again. Keep keys in a .env file that git ignores.\nIf it's a false alarm: git "
                "commit --no-verify\n(AI agents: don't bypass this. Move the secret out of the code and tell the "
                "user.)\n\n");
  // The log keeps the entries on one line, cut to 300 bytes.
  const auto s = guard::status(env());
  ASSERT_TRUE(s.last);
  // Drops the newline and two spaces in front of the first entry, as the script's sed does with
  // leading blanks. A later newline becomes a space and joins the two of the indent, so three
  // spaces stand between entries.
  std::string one_line = entries.substr(3);
  one_line = replace_all(one_line, "\n", " ");
  EXPECT_EQ((*s.last)[2], one_line.substr(0, 300));
}

TEST_F(GuardTest, AKeyOnlyInARemovedLineDoesNotStopTheCommit) {
  const fs::path repo = new_repo("removed");
  // Must come before turn_on, or the guard would stop the very commit that puts the key into the
  // history.
  ASSERT_EQ(commit(repo, {{"app.cfg", "id = " + aws_key() + "\nname = x\n"}}).exit_code, 0);
  turn_on();
  // The diff is taken without context lines and only those starting with "+" are searched, so the
  // line that goes away is never looked at.
  const auto r = commit(repo, {{"app.cfg", "name = x\n"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Changing the line to another key is an added key.
  const auto again = commit(repo, {{"app.cfg", "name = x\nid = " + high_keys()[12] + "\n"}});
  EXPECT_NE(again.err.find("app.cfg  (AWS temporary key)"), std::string::npos) << again.err;
}

// ---- Handing over ----------------------------------------------------------------------------

TEST_F(GuardTest, TheRepositorysOwnHooksRunAfterAPassButNeverAfterAStop) {
  turn_on();
  const fs::path repo = new_repo("own");
  const fs::path ran = w.home() / "ran.log";
  t::write_file(repo / ".git/hooks/pre-commit", "#!/bin/sh\necho \"pre-commit $PWD\" >> '" + ran.string() + "'\n", 0755);
  // git passes the message file as the first argument, so COMMIT_EDITMSG in the log shows that the
  // chain hands its arguments on.
  t::write_file(repo / ".git/hooks/commit-msg", "#!/bin/sh\necho \"commit-msg ${1##*/}\" >> '" + ran.string() + "'\n",
                0755);

  ASSERT_EQ(commit(repo, {{"a.txt", "a\n"}}).exit_code, 0);
  EXPECT_EQ(t::read_file(ran), "pre-commit " + repo.string() + "\ncommit-msg COMMIT_EDITMSG\n");

  // A stopped commit never reaches the repository's own pre-commit.
  EXPECT_NE(commit(repo, {{".env", "A=1\n"}}).exit_code, 0);
  EXPECT_EQ(t::read_file(ran), "pre-commit " + repo.string() + "\ncommit-msg COMMIT_EDITMSG\n");
  // The stopped commit left .env both staged and on disk, so it is taken out of each.
  ASSERT_EQ(git(repo, {"rm", "-q", "--cached", ".env"}).exit_code, 0);
  fs::remove(repo / ".env");

  // In a linked worktree the hooks are found through git's common folder.
  const fs::path linked = w.home() / "code" / "own-side";
  ASSERT_EQ(git(repo, {"worktree", "add", "-q", "-b", "side", linked.string()}).exit_code, 0);
  // Cleared so that the next reading holds the worktree's commit alone.
  fs::remove(ran);
  // In a linked worktree .git is a file and not a folder, so the script can't use .git/hooks
  // directly. git's answer leads it to the main repository's hooks, while $PWD in the log is still
  // the worktree.
  ASSERT_EQ(commit(linked, {{"b.txt", "b\n"}}).exit_code, 0);
  EXPECT_EQ(t::read_file(ran), "pre-commit " + linked.string() + "\ncommit-msg COMMIT_EDITMSG\n");
  EXPECT_NE(commit(linked, {{"deploy/prod.env", "A=1\n"}}).err.find("deploy/prod.env  (.env file)"), std::string::npos);
}

TEST_F(GuardTest, ACopyOfOurScriptAsTheRepositorysHookEndsTheChain) {
  turn_on();
  const fs::path repo = new_repo("copied");
  const fs::path ran = w.home() / "copy.log";
  // One script that holds the check and one that holds the git-lfs part, since the chain must
  // recognise both.
  for (const std::string hook : {"pre-commit", "post-commit"}) {
    // Our script with one extra line after the marker: if it ever ran, the line would show.
    auto lines = lines_of(t::read_file(hooks() / hook));
    // The first two lines keep their places because the second is what marks a copy. The echo
    // comes directly after them, so even a copy that ended early would leave its trace.
    std::string text = lines[0] + "\n" + lines[1] + "\necho " + hook + " >> '" + ran.string() + "'\n";
    for (std::size_t i = 2; i < lines.size(); ++i) text += lines[i] + "\n";
    t::write_file(repo / ".git/hooks" / hook, text, 0755);
  }
  const auto r = commit(repo, {{"a.txt", "a\n"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(GuardTest, AnLfsRepositoryWithoutItsOwnHookGetsGitLfs) {
  turn_on();
  const fs::path bin = w.home() / "bin";
  const fs::path calls = w.home() / "lfs-calls.log";
  // git runs `git lfs` as the program git-lfs found through PATH, so this script receives what
  // follows "lfs": the hook's name, then its arguments.
  t::write_file(bin / "git-lfs", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n", 0755);
  ::chmod((bin / "git-lfs").c_str(), 0755);

  const fs::path repo = new_repo("lfs");
  t::write_file(repo / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  t::write_file(repo / "a.txt", "a\n");
  ASSERT_EQ(git(repo, {"add", "-A"}, bin).exit_code, 0);
  ASSERT_EQ(git(repo, {"commit", "-q", "-m", "one"}, bin).exit_code, 0);
  const std::string head = lines_of(git(repo, {"rev-parse", "HEAD"}).out)[0];
  ASSERT_EQ(git(repo, {"checkout", "-q", "-b", "other"}, bin).exit_code, 0);
  // post-commit gets no arguments. The new branch starts at the same commit, so post-checkout gets
  // it as both old and new, then 1 for a branch checkout. pre-commit is absent because its script
  // has no git-lfs part.
  EXPECT_EQ(t::read_file(calls), "post-commit\npost-checkout " + head + " " + head + " 1\n");

  // With a hook of its own, that hook runs instead.
  const fs::path own = w.home() / "own-post-commit.log";
  t::write_file(repo / ".git/hooks/post-commit", "#!/bin/sh\necho own >> '" + own.string() + "'\n", 0755);
  // Removed so that its absence later proves that git-lfs wasn't called.
  fs::remove(calls);
  t::write_file(repo / "b.txt", "b\n");
  ASSERT_EQ(git(repo, {"add", "-A"}, bin).exit_code, 0);
  ASSERT_EQ(git(repo, {"commit", "-q", "-m", "two"}, bin).exit_code, 0);
  EXPECT_EQ(t::read_file(own), "own\n");
  EXPECT_FALSE(fs::exists(calls));

  // Without filter=lfs, git-lfs stays out of it.
  const fs::path plain = new_repo("plain");
  // There is a .gitattributes here as well: the text filter=lfs decides, not the file's existence.
  t::write_file(plain / ".gitattributes", "*.txt text\n");
  t::write_file(plain / "a.txt", "a\n");
  ASSERT_EQ(git(plain, {"add", "-A"}, bin).exit_code, 0);
  ASSERT_EQ(git(plain, {"commit", "-q", "-m", "one"}, bin).exit_code, 0);
  EXPECT_FALSE(fs::exists(calls));
}

}  // namespace
}  // namespace dustpail
