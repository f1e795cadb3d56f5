/*
 * Copies one branch of a repository into a bare clone inside a work folder of its own, then
 * searches that copy's history or pushes it to GitHub. `Isolated::copy` must succeed first; the
 * later calls run git in the clone through `run`, which shuts out the user's and the system's git
 * configuration. The object owns the work folder: moving hands it on, and destroying or
 * overwriting the object removes it.
 */
#include "core/scan/isolated.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/base/remove.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/git_private.h"

namespace dustpail::git {
namespace {

// The closing slash ends the host name, so a longer host that merely starts the same way doesn't
// match.
constexpr std::string_view kHostPrefix = "https://github.com/";

// Each limit covers one git call: 10 minutes to clone, 30 to push over the network, 5 for a log
// and 30 seconds for a check.
constexpr std::chrono::milliseconds kCloneLimit = std::chrono::seconds(600);
constexpr std::chrono::milliseconds kPushLimit = std::chrono::seconds(1800);
constexpr std::chrono::milliseconds kListLimit = std::chrono::seconds(300);
constexpr std::chrono::milliseconds kVerifyLimit = std::chrono::seconds(30);

// The full name keeps git from picking a tag of the same name: "main" becomes "refs/heads/main".
std::string ref_of(std::string_view branch) { return fmt::format("refs/heads/{}", branch); }

// After the prefix, "a/b.git" passes, while "a/b" lacks the ending and "a/b/c.git" has a slash too
// many. The allowed characters leave out ":", "@", "?" and "%", so no port, login, query or escape
// fits in.
bool address_allowed(std::string_view url) {
  if (!url.starts_with(kHostPrefix)) return false;
  const std::string_view rest = url.substr(kHostPrefix.size());
  if (rest.size() < 4 || !rest.ends_with(".git") || std::count(rest.begin(), rest.end(), '/') != 1) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '/';
  });
}

// A name part no other copy of this process uses, and unlikely to be left over from an
// earlier process with the same pid.
std::string unique_suffix() {
  static std::atomic<std::uint64_t> serial{0};
  return fmt::format("{}-{}-{}", static_cast<std::uint32_t>(::getpid()),
                     std::chrono::steady_clock::now().time_since_epoch().count(), serial.fetch_add(1));
}

}  // namespace

// `work_` is exchanged for an empty path because that is how `discard` knows there is nothing to
// remove. A path merely moved from has no promised value, and the old object might then delete the
// folder.
Isolated::Isolated(Isolated&& other) noexcept
    : env_(std::move(other.env_)),
      work_(std::exchange(other.work_, {})),
      bare_(std::move(other.bare_)),
      templates_(std::move(other.templates_)),
      branch_(std::move(other.branch_)) {}

// The old folder goes before `work_` is overwritten, as nothing else remembers it. Without the
// self check, assigning an object to itself would delete its own folder.
Isolated& Isolated::operator=(Isolated&& other) noexcept {
  if (this != &other) {
    discard();
    env_ = std::move(other.env_);
    work_ = std::exchange(other.work_, {});
    bare_ = std::move(other.bare_);
    templates_ = std::move(other.templates_);
    branch_ = std::move(other.branch_);
  }
  return *this;
}

Isolated::~Isolated() { discard(); }

// An empty `work_` means that no folder is owned. It is cleared at the end, so a second call does
// nothing.
void Isolated::discard() noexcept {
  if (work_.empty()) return;
  // Removed as every folder tree is: links inside are removed, never followed, and no other
  // file system mounted in there is entered.
  (void)remove::tree(work_);
  work_.clear();
}

// Runs git in `folder` with the given settings and only the given transport protocols. A result
// from `raw_full` is needed to go on; a non-zero exit code becomes a failure that carries the last
// line of git's error output.
Result<Output> Isolated::run(const Env& env, const fs::path& templates, const fs::path& folder,
                             const std::vector<std::string>& settings, std::string_view protocols, const Args& args,
                             std::chrono::milliseconds limit) {
  Overrides config = {"-c", "core.attributesFile=/dev/null"};
  // Each setting needs a "-c" of its own: "a=b" becomes the two arguments "-c" and "a=b".
  for (const auto& s : settings) {
    config.emplace_back("-c");
    config.push_back(s);
  }
  const std::string& template_text = templates.native();
  // Global and system configuration are switched off, and the template folder is an empty one, so
  // no hooks are copied in from a template. GIT_ALLOW_PROTOCOL refuses the protocols it doesn't
  // list: "file" for local work, "https" for the push.
  const EnvVars vars = {
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_TEMPLATE_DIR", text::valid_utf8(template_text) ? template_text : "/nonexistent"},
      {"GIT_ALLOW_PROTOCOL", std::string(protocols)},
      {"GIT_ATTR_NOSYSTEM", "1"},
  };
  auto out = raw_full(env, folder, config, args, limit, vars);
  if (!out) return fail("git took too long and was stopped.");
  if (out->code != 0) {
    std::string line = util::last_line(out->err);
    return fail(line.empty() ? std::string("git failed.") : std::move(line));
  }
  return std::move(*out);
}

Result<Isolated> Isolated::copy(const Env& env, const fs::path& repo_given, const std::string& branch,
                                const fs::path& base) {
  // Checked before anything is created, since the name becomes part of git's arguments.
  if (!safe_branch(branch)) return fail("This branch name can't be uploaded safely.");

  // git runs with "-C" in the working folder, so relative paths would point elsewhere.
  std::error_code ec;
  const fs::path repo = std::filesystem::absolute(repo_given, ec);
  if (ec) return fail("This project's folder name can't be used.");
  const fs::path base_dir = std::filesystem::absolute(base, ec);
  if (ec) return fail("DustPail couldn't make its working folder.");
  const fs::path work = base_dir / fmt::format("backup-{}", unique_suffix());
  (void)remove::tree(work);  // a left-over of an earlier run with the same name
  const fs::path templates = work / "empty";
  // Creates the work folder too, as the parent of "empty".
  std::filesystem::create_directories(templates, ec);
  if (ec) return fail("DustPail couldn't make its working folder.");

  // From here on `iso` owns the work folder, so each early return below removes it.
  Isolated iso;
  iso.env_ = env;
  iso.work_ = work;
  iso.bare_ = work / "copy.git";
  iso.templates_ = templates;
  iso.branch_ = branch;

  if (!text::valid_utf8(repo.native())) return fail("This project's folder name can't be used.");
  if (!text::valid_utf8(iso.bare_.native())) return fail("Odd folder name.");

  // A bare clone checks out no files. With a single branch and no tags, the copy holds that
  // branch's history alone, and "--" keeps the paths from being read as options.
  auto cloned = run(env, iso.templates_, iso.work_, {"protocol.file.allow=always"}, "file",
                    {"clone", "--bare", "--local", "--quiet", "--no-tags", "--single-branch", "--branch", branch, "--",
                     repo.native(), iso.bare_.native()},
                    kCloneLimit);
  if (!cloned) return std::unexpected(std::move(cloned.error()));

  // Clone's "--branch" also takes the name of a tag, so this confirms that the copy has a branch
  // of that name and that it leads to a commit.
  if (!run(env, iso.templates_, iso.bare_, {}, "file",
           {"rev-parse", "--verify", "--quiet", ref_of(branch) + "^{commit}"}, kVerifyLimit)) {
    return fail("That branch couldn't be copied.");
  }
  return iso;
}

// Returns the full id of the branch's commit, read from the local copy after the push succeeded.
Result<std::string> Isolated::push(std::string_view url, std::string_view helper) const {
  if (!address_allowed(url)) {
    return fail(fmt::format("Only a secure web address on GitHub ({}owner/name.git) can be used.", kHostPrefix));
  }
  const std::string ref = ref_of(branch_);
  // The empty helper clears the list of helpers and must come first; only the one given here is
  // then asked. Redirects are off so that git stays at the address just checked. The refspec has
  // no leading "+", so a push that would drop commits from the remote branch is refused.
  auto pushed = run(env_, templates_, bare_,
                    {"protocol.https.allow=always", "credential.helper=", fmt::format("credential.helper={}", helper),
                     "http.followRedirects=false"},
                    "https", {"push", "-q", "--no-verify", "--", std::string(url), ref + ":" + ref}, kPushLimit);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  auto id = run(env_, templates_, bare_, {}, "file", {"rev-parse", "--verify", ref + "^{commit}"}, kVerifyLimit);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::string(text::trim(id->out));
}

Result<Output> Isolated::log(const Args& args) const {
  // The branch goes before the caller's arguments, which end in "--": what follows that mark is
  // taken as a path.
  Args full = {"log", ref_of(branch_)};
  full.insert(full.end(), args.begin(), args.end());
  return run(env_, templates_, bare_, {}, "file", full, kListLimit);
}

Result<std::vector<std::string>> Isolated::names() const {
  // "-m" compares a merge with each of its parents, so files changed only by a merge are listed
  // too. "--no-renames" shows a renamed file under its old name as well as its new one.
  auto out = log({"-m", "--name-only", "--format=", "-z", "--no-renames", "--"});
  if (!out) return std::unexpected(std::move(out.error()));
  return files(out->out);
}

Result<std::vector<std::string>> Isolated::content_matches(std::string_view pattern) const {
  // "-G" looks at added and removed lines, so text that was deleted later is still found; "--text"
  // has binary files searched as well.
  auto out = log({"-m", "--text", "-E", fmt::format("-G{}", pattern), "--name-only", "--format=", "-z",
                  "--no-renames", "--"});
  if (!out) return std::unexpected(std::move(out.error()));
  return files(out->out);
}

Result<std::vector<std::string>> Isolated::message_matches(std::string_view pattern) const {
  // Gives one label for each matching commit, with its short id, such as "commit message 1a2b3c4".
  auto out = log({"-E", fmt::format("--grep={}", pattern), "--format=%h", "--"});
  if (!out) return std::unexpected(std::move(out.error()));
  std::vector<std::string> labels;
  for (const auto line : text::lines(out->out)) {
    if (!line.empty()) labels.push_back(fmt::format("commit message {}", line));
  }
  return labels;
}

std::vector<std::string> Isolated::files(std::string_view listing) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // A listing that ends in a separator leaves `start` equal to the size; that last round finds an
  // empty piece, drops it and stops.
  while (start <= listing.size()) {
    // The length 2 is needed: without it the text would end at its leading NUL and hold no
    // separators.
    const auto end = listing.find_first_of(std::string_view("\0\n", 2), start);
    const std::string_view piece =
        listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // `unique` removes only neighbours that are equal, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  return pieces;
}

}  // namespace dustpail::git
