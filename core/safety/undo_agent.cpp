/*
 * Undoes recent work in a git project by setting it aside: uncommitted changes go into a git
 * stash, and undone commits stay on a backup branch while the current branch moves back to the
 * parent of the oldest one. A plan is computed first, apply computes it again and stops if the two
 * disagree, and restore reverses the steps. The link between apply and restore is a record in
 * undo-agent.json, written before the first git step and updated as steps succeed, so a
 * half-finished undo can still be put back. Both edit that file through change_records, which
 * holds a lock from reading to writing.
 */
#include "core/safety/undo_agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/util.h"
#include "core/scan/git.h"

namespace dustpail::undo_agent {

using namespace std::chrono_literals;

namespace {

// Time limits of the git steps: the work tree's status, and the stash and reset that may
// touch every file; every other step is quick.
constexpr std::chrono::milliseconds kStep = 30s;
constexpr std::chrono::milliseconds kStatus = 120s;
constexpr std::chrono::milliseconds kWorkTree = 900s;

// Limits on what a plan lists. Entries past the first 500 are cut from the list but still counted
// in change_count.
constexpr std::size_t kMaxChanges = 500;
constexpr std::size_t kMaxCommits = 200;
constexpr std::size_t kMaxUntracked = 20'000;
// Above this many names git isn't asked which are ignored, since they would all go on one command
// line; ignored_in_the_way then returns the whole list.
constexpr std::size_t kMaxIgnoreCheck = 200;
constexpr std::size_t kNamedInNote = 3;
constexpr std::size_t kMaxAttributeFiles = 200;
constexpr std::size_t kSubjectChars = 120;
constexpr std::size_t kErrorChars = 160;

constexpr std::string_view kNotGit = "This isn't a git project, so there's no history to undo to.";
constexpr std::string_view kNested = "This folder is inside another git project; undo it there.";
constexpr std::string_view kFilters =
    "This project uses git filters (like Git LFS). Undo it with git yourself so those files come back right.";
constexpr std::string_view kFirstCommit =
    "These go back to the very first commit, which can't be undone. Only the uncommitted changes can.";
constexpr std::string_view kChanged = "The project changed since the preview. Nothing was undone; look again.";
constexpr std::string_view kCouldNotList = "(files git couldn't list)";

std::string one_value(std::string_view output) { return std::string(text::trim(output)); }

// A step whose failure only means "no answer".
std::string value_or_empty(const Result<std::string>& r) { return r ? one_value(*r) : std::string(); }

// Splits the output of git's -z options. Empty pieces are dropped, so the NUL that ends the last
// item adds nothing: "a\0b\0" gives "a" and "b". The loop runs while pos equals the size because
// that is where pos lands after a final NUL, and substr still accepts it.
std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto nul = text.find('\0', pos);
    const auto piece = text.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos);
    if (!piece.empty()) out.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return out;
}

// Resolves symlinks, so two spellings of one folder compare equal. The path must exist, otherwise
// there is no answer.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Uses lstat so that a symlink counts as present even when its target is gone: the link itself
// occupies the path.
bool entry_exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The attribute files that could name a filter, in the order they are searched.
std::vector<fs::path> attribute_files(const Env& env, const fs::path& dir) {
  // Paths are added without checking that they exist; names_a_filter gives false for a file it
  // can't read. If the listing of tracked files fails, the places added after the loop are still
  // searched.
  std::vector<fs::path> files;
  std::size_t tracked = 0;
  const auto listed = ok_t(env, dir, {"ls-files", "-z"}, kStep);
  for (const auto& path : split_nul(listed ? std::string_view(*listed) : std::string_view())) {
    if (tracked == kMaxAttributeFiles) break;
    if (path == ".gitattributes" || std::string_view(path).ends_with("/.gitattributes")) {
      files.push_back(dir / path);
      ++tracked;
    }
  }
  // Added whatever the listing gave, because a new .gitattributes that isn't tracked yet already
  // takes effect. A tracked one at the top is then searched twice, which doesn't change the
  // answer.
  files.push_back(dir / ".gitattributes");
  // The common directory is asked for because linked work trees share one info/attributes file. A
  // relative answer such as ".git" is relative to dir, where git ran.
  if (const auto common = ok_t(env, dir, {"rev-parse", "--git-common-dir"}, kStep)) {
    const fs::path c(one_value(*common));
    files.push_back((c.is_relative() ? dir / c : c) / "info" / "attributes");
  }
  // Plain "config --get" returns the value as written, so a leading "~/" has to be expanded here:
  // "~/.gitattributes" becomes ".gitattributes" under env.home. Without a home folder such a value
  // is skipped.
  if (const auto global = ok_t(env, dir, {"config", "--get", "core.attributesFile"}, kStep)) {
    const std::string value = one_value(*global);
    if (value.starts_with("~/")) {
      if (env.home) files.push_back(*env.home / value.substr(2));
    } else if (!value.empty()) {
      // git reads a relative value from the work tree, where it runs.
      const fs::path v(value);
      files.push_back(v.is_relative() ? dir / v : v);
    }
  }
  return files;
}

// A plain text search, not a parse of the attribute syntax: "*.psd filter=lfs" matches, and so
// does a commented-out line with the same text. A false match only blocks the undo.
bool names_a_filter(const fs::path& file) {
  // Only regular files: a FIFO or a device named here must not hang or flood the plan.
  const auto content = util::read_regular_file(file);
  return content && text::valid_utf8(*content) && content->find("filter=") != std::string::npos;
}

// Reads one line of the log format that plan asks for: hash, subject and commit time with 0x1f
// between them. A line with fewer than two separators, or whose time isn't a number, gives no
// commit, and plan skips it.
std::optional<Commit> parse_commit_line(std::string_view line) {
  constexpr char kUnit = '\x1f';
  const auto first = line.find(kUnit);
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(kUnit, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto third = line.find(kUnit, second + 1);
  const auto at_text = line.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                              : third - second - 1);
  const auto at = text::parse_i64(text::trim(at_text));
  if (!at) return std::nullopt;
  Commit c;
  c.sha = std::string(text::trim(line.substr(0, first)));
  // The subject is made printable first and cut afterwards, so the limit applies to the text as
  // shown.
  c.subject = text::take_scalars(util::printable(line.substr(first + 1, second - first - 1)), kSubjectChars);
  c.at = *at;
  return c;
}

// Names past the third are left out without a mark: five names give "a, b, c".
std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kNamedInNote; ++i) {
    if (i) out += ", ";
    out += util::printable(names[i]);
  }
  return out;
}

// The undo's time text: UTC "%Y%m%d-%H%M%S", or the decimal seconds outside the calendar.
std::string time_text(std::int64_t at) {
  if (auto t = time::utc_format(at, "%Y%m%d-%H%M%S")) return *t;
  return std::to_string(at);
}

// Saves the steps done so far before building the message, so restore can find them. A failure of
// that save is ignored, and the git step's error is the one reported.
std::string failed_step(const Env& env, const Record& r, const std::string& error) {
  (void)put(env, r);
  return fmt::format("{}. Nothing is lost: Put it back in DustPail restores what was done so far.", error);
}

// ---- Record file ---------------------------------------------------------------------------

Result<Record> read_record(const json::Json& v) {
  json::Fields f(v, "Record");
  Record r;
  r.path = f.required("path", json::read_text);
  r.branch = f.required("branch", json::read_text);
  r.head_before = f.required("head_before", json::read_text);
  r.base = f.optional("base", json::read_text);
  r.backup_branch = f.optional("backup_branch", json::read_text);
  r.stash = f.optional("stash", json::read_text);
  r.at = f.required("at", json::read_integer<std::int64_t>);
  if (auto ok = f.result(); !ok) return fail(ok.error());
  return r;
}

// No value means the bytes don't read as records, which differs from a valid empty list. save
// relies on the difference to decide whether to keep a copy of the old bytes, while records treats
// both as empty.
std::optional<std::vector<Record>> parse_records(std::string_view bytes) {
  if (!text::valid_utf8(bytes)) return std::nullopt;
  const auto doc = json::parse(bytes);
  if (!doc) return std::nullopt;
  auto list = json::list_of(read_record)(*doc);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace

json::Json to_json(const Commit& c) { return json::Json{{"sha", c.sha}, {"subject", c.subject}, {"at", c.at}}; }

json::Json to_json(const Plan& p) {
  json::Json commits = json::Json::array();
  for (const auto& c : p.commits) commits.push_back(to_json(c));
  return json::Json{
      {"path", p.path},
      {"branch", p.branch},
      {"head", p.head},
      {"changes", p.changes},
      {"change_count", p.change_count},
      {"commits", std::move(commits)},
      {"base", json::nullable(p.base)},
      {"commits_note", json::nullable(p.commits_note)},
      {"pushed", p.pushed},
      {"blocked", json::nullable(p.blocked)},
  };
}

// Written to the record file and read back by read_record, so the key names of the two must stay
// the same.
json::Json to_json(const Record& r) {
  return json::Json{
      {"path", r.path},
      {"branch", r.branch},
      {"head_before", r.head_before},
      {"base", json::nullable(r.base)},
      {"backup_branch", json::nullable(r.backup_branch)},
      {"stash", json::nullable(r.stash)},
      {"at", r.at},
  };
}

// ---- Plan ----------------------------------------------------------------------------------

Result<std::string> ok_t(const Env& env, const fs::path& dir, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  // Two failures are told apart: git that couldn't be run or timed out, and git that ran and
  // exited with a nonzero code. The second is reported with the subcommand and the first line of
  // its error output, made printable and cut to 160 characters.
  const auto r = git::git_out(env, dir, args, limit);
  if (!r) return fail("git couldn't run safely in this project (or took too long).");
  if (r->code != 0) {
    const auto lines = text::lines(r->err);
    const std::string first = lines.empty() ? std::string() : util::printable(lines.front());
    return fail(fmt::format("git {} failed: {}", args.empty() ? std::string() : args.front(),
                            text::take_scalars(first, kErrorChars)));
  }
  return r->out;
}

// The checks that plan and restore share. The first reason found is returned, and no value means
// the work may go on.
std::optional<std::string> blocked(const Env& env, const fs::path& dir) {
  const auto git_dir = ok_t(env, dir, {"rev-parse", "--absolute-git-dir"}, kStep);
  if (!git_dir) return std::string(kNotGit);

  const auto top = ok_t(env, dir, {"rev-parse", "--show-toplevel"}, kStep);
  if (!top) return std::string(kNested);
  // The folder has to be the top of its work tree, because stash and reset act on the whole tree.
  // For a folder "repo/sub" the top is "repo", so the two differ and it is blocked.
  if (canonical_or_none(one_value(*top)) != canonical_or_none(dir)) return std::string(kNested);

  static constexpr std::pair<std::string_view, std::string_view> kInProgress[] = {
      {"MERGE_HEAD", "a merge"},         {"rebase-merge", "a rebase"}, {"rebase-apply", "a rebase"},
      {"CHERRY_PICK_HEAD", "a cherry-pick"}, {"REVERT_HEAD", "a revert"},
  };
  // These entries sit directly in the git directory and exist while the operation is unfinished.
  // The path was asked for as absolute, so it needs no joining with dir.
  const fs::path gd(one_value(*git_dir));
  for (const auto& [entry, phrase] : kInProgress) {
    std::error_code ec;
    if (fs::exists(gd / entry, ec)) return fmt::format("git is in the middle of {}. Finish or abort it first.", phrase);
  }

  if (std::ranges::any_of(attribute_files(env, dir), names_a_filter)) return std::string(kFilters);
  return std::nullopt;
}

std::vector<std::string> parse_status(std::string_view nul_separated) {
  const auto pieces = split_nul(nul_separated);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.size() < 4) continue;
    if (piece[0] == 'C' || piece[0] == 'R' || piece[1] == 'C' || piece[1] == 'R') ++i;  // the old path
    entries.push_back(piece);
  }
  return entries;
}

// Finds files tracked at base, no longer tracked at HEAD, yet still on disk. Only the ignored ones
// matter: "stash push --include-untracked" moves other untracked files out of the way but leaves
// ignored files where they are, and the reset would then put the old version over them. Renames
// are turned off so that a moved file's old path is also listed as deleted.
std::vector<std::string> ignored_in_the_way(const Env& env, const fs::path& dir, std::string_view base) {
  const auto deleted = ok_t(env, dir,
                            {"diff", "--name-only", "--no-renames", "-z", "--diff-filter=D", std::string(base), "HEAD",
                             "--"},
                            kStep);
  // The placeholder makes the list non-empty, so when git gives no answer plan drops the commits
  // from the undo instead of assuming nothing is in the way.
  if (!deleted) return {std::string(kCouldNotList)};
  std::vector<std::string> names;
  for (auto& name : split_nul(*deleted)) {
    if (entry_exists_no_follow(dir / name)) names.push_back(std::move(name));
  }
  if (names.empty() || names.size() > kMaxIgnoreCheck) return names;

  std::vector<std::string> args = {"check-ignore", "--no-index", "--"};
  args.insert(args.end(), names.begin(), names.end());
  const auto r = git::git_out(env, dir, args, kStep);
  // check-ignore exits with 1 when none of the paths is ignored, which is an answer and not a
  // failure. On any other code all the names are returned, the cautious choice.
  if (!r || (r->code != 0 && r->code != 1)) return names;
  std::vector<std::string> ignored;
  for (const auto line : text::lines(r->out)) {
    if (!line.empty()) ignored.emplace_back(line);
  }
  return ignored;
}

Plan plan(const Env& env, const fs::path& dir, std::int64_t since) {
  Plan p;
  p.path = text::path_text(dir);

  if (auto b = blocked(env, dir)) {
    p.blocked = std::move(b);
    return p;
  }

  p.branch = value_or_empty(ok_t(env, dir, {"symbolic-ref", "--short", "-q", "HEAD"}, kStep));
  if (p.branch.empty()) {
    p.blocked = "No branch is checked out (detached HEAD).";
    return p;
  }
  p.head = value_or_empty(ok_t(env, dir, {"rev-parse", "--verify", "-q", "HEAD"}, kStep));
  if (p.head.empty()) {
    p.blocked = "There are no commits yet.";
    return p;
  }

  const auto status = ok_t(
      env, dir, {"status", "--porcelain", "-z", "--untracked-files=all", "--ignore-submodules=all"}, kStatus);
  auto entries = parse_status(status ? std::string_view(*status) : std::string_view());
  // Counted before the list is cut: with 750 changes, change_count is 750 and changes holds 500.
  // apply depends on this count to decide whether to stash.
  p.change_count = entries.size();
  const auto untracked = static_cast<std::size_t>(
      std::ranges::count_if(entries, [](const std::string& e) { return e.starts_with("??"); }));
  if (untracked > kMaxUntracked) {
    p.blocked = fmt::format(
        "{} new files, usually a node_modules folder with no .gitignore. Add a .gitignore first, then undo.", untracked);
    return p;
  }
  if (entries.size() > kMaxChanges) entries.resize(kMaxChanges);
  p.changes = std::move(entries);

  // The log comes newest first, so the last commit kept is the oldest. Following first parents
  // only keeps to the branch's own line, leaving out commits that a merge brought in.
  const auto log = ok_t(env, dir,
                        {"log", "--first-parent", fmt::format("--since={}", since), "--format=%H%x1f%s%x1f%ct", "HEAD",
                         "--"},
                        kStep);
  if (log) {
    for (const auto line : text::lines(*log)) {
      if (p.commits.size() == kMaxCommits) break;
      if (auto c = parse_commit_line(line)) p.commits.push_back(std::move(*c));
    }
  }

  if (!p.commits.empty()) {
    const std::string oldest = p.commits.back().sha;
    // The reset target is the parent of the oldest commit. The very first commit has none, so the
    // lookup fails and gives an empty string; base then stays unset and only uncommitted changes
    // can be undone.
    const std::string parent = value_or_empty(ok_t(env, dir, {"rev-parse", "--verify", "-q", oldest + "^1"}, kStep));
    if (parent.empty()) {
      p.commits_note = std::string(kFirstCommit);
    } else {
      p.base = parent;
      const auto in_the_way = ignored_in_the_way(env, dir, parent);
      if (!in_the_way.empty()) {
        const std::string_view pronoun = in_the_way.size() == 1 ? "it" : "them";
        p.commits_note = fmt::format(
            "These commits stopped tracking {}, and you have {} on disk now. Undoing them would put the old committed "
            "version back over {}, so DustPail only undoes the uncommitted changes here.",
            joined_names(in_the_way), pronoun, pronoun);
        // Without a base apply makes no backup branch and no reset. The commits stay in the plan
        // for display, with the note saying why they are kept.
        p.base.reset();
      }
      // Asks about the oldest commit: if a remote-tracking branch contains it, at least part of
      // the range has been pushed. This relies on what was last fetched or pushed, since the
      // command doesn't contact the remote.
      const auto containing = ok_t(env, dir, {"branch", "-r", "--contains", oldest}, kStep);
      p.pushed = containing && !containing->empty();
    }
  }

  // Blocked only when there is neither a change to stash nor a base to reset to. The note, when
  // there is one, explains it better than the general text.
  if (p.change_count == 0 && !p.base) p.blocked = p.commits_note.value_or("Nothing changed in that time.");
  return p;
}

// ---- Apply and put back ----------------------------------------------------------------------

Result<Record> apply(const Env& env, const Plan& kept, std::int64_t now) {
  // The oldest commit's own time is used as the start, so the same commits are found however much
  // later apply runs. If a preview starting at 1000 found its oldest commit at 1400, starting
  // again at 1400 still includes that commit. With no commits, starting at now keeps the range
  // empty.
  const std::int64_t moment = kept.commits.empty() ? now : kept.commits.back().at;
  const Plan fresh = plan(env, fs::path(kept.path), moment);

  if (fresh.head != kept.head || fresh.branch != kept.branch) return fail(std::string(kChanged));
  // With no base on either side only uncommitted changes are at stake, so there must be some. In
  // the other case the bases must be equal, which also catches one that has appeared or gone since
  // the preview.
  if (!fresh.base && !kept.base) {
    if (fresh.change_count == 0) return fail(fresh.blocked.value_or("Nothing to undo."));
  } else if (fresh.base != kept.base) {
    return fail(std::string(kChanged));
  }
  if (fresh.blocked) return fail(*fresh.blocked);

  const fs::path dir(kept.path);
  Record r;
  r.path = kept.path;
  r.branch = kept.branch;
  r.head_before = kept.head;
  r.base = fresh.base;
  r.at = now;
  const std::string when = time_text(now);

  // Written before git changes anything, so an undo that can't be recorded never starts. Later
  // calls replace this same record, because path and time stay the same.
  if (auto w = put(env, r); !w) return fail(w.error());

  // The branch is made at the old head before the reset, so the undone commits stay reachable by
  // name. It is recorded at once, so restore knows of it even if a later step fails.
  if (r.base) {
    const std::string backup = "dustpail/before-undo-" + when;
    if (auto s = ok_t(env, dir, {"branch", "--", backup, kept.head}, kStep); !s) return fail(failed_step(env, r, s.error()));
    r.backup_branch = backup;
    if (auto w = put(env, r); !w) return fail(w.error());
  }

  if (fresh.change_count > 0) {
    // "stash push" can succeed without saving anything, leaving the top stash as it was. Comparing
    // the ids before and after keeps an older stash of the user's from being recorded as this
    // undo's and later applied and dropped by restore.
    const auto before = ok_t(env, dir, {"rev-parse", "--verify", "-q", "refs/stash"}, kStep);
    const std::optional<std::string> stash_before =
        before ? std::optional<std::string>(one_value(*before)) : std::nullopt;
    const auto pushed =
        ok_t(env, dir, {"stash", "push", "--include-untracked", "-m", "DustPail undo " + when}, kWorkTree);
    if (!pushed) return fail(failed_step(env, r, pushed.error()));
    if (const auto after = ok_t(env, dir, {"rev-parse", "--verify", "-q", "refs/stash"}, kStep)) {
      const std::string id = one_value(*after);
      if (!stash_before || id != *stash_before) r.stash = id;
    }
    if (auto w = put(env, r); !w) return fail(w.error());
  }

  // Comes after the stash because "reset --keep" refuses when a file it must change has
  // uncommitted edits. The stash was also made on the old head, which is why restore moves the
  // branch back before applying it.
  if (r.base) {
    if (auto s = ok_t(env, dir, {"reset", "--keep", *r.base}, kWorkTree); !s) {
      return fail(failed_step(env, r, s.error()));
    }
  }

  if (auto w = put(env, r); !w) return fail(w.error());
  return r;
}

Result<std::string> restore(const Env& env, const fs::path& dir) {
  const auto found = last(env, dir);
  if (!found) return fail("Nothing to put back in this project.");
  const Record& r = *found;
  if (auto b = blocked(env, dir)) return fail(*b);

  if (value_or_empty(ok_t(env, dir, {"symbolic-ref", "--short", "-q", "HEAD"}, kStep)) != r.branch) {
    return fail(fmt::format("Switch back to the {} branch first.", r.branch));
  }
  // Untracked files aren't counted here, so new files made since the undo don't prevent putting it
  // back.
  const auto changed =
      value_or_empty(ok_t(env, dir, {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all"}, kStep));
  if (!changed.empty()) {
    return fail("There are new changes since the undo. Commit or stash them first, then put it back.");
  }

  const std::string head = value_or_empty(ok_t(env, dir, {"rev-parse", "--verify", "-q", "HEAD"}, kStep));
  // An undo that failed before its reset leaves HEAD at head_before, and nothing has to move. HEAD
  // at base means the reset happened and is reversed. Anywhere else, new commits exist: that stops
  // an undo with a backup branch, while one that only stashed changes goes on and applies the
  // stash on top of them.
  if (head != r.head_before) {
    if (r.base && head == *r.base) {
      if (auto s = ok_t(env, dir, {"reset", "--keep", r.head_before}, kWorkTree); !s) return fail(s.error());
    } else if (r.backup_branch) {
      return fail(fmt::format(
          "There are new commits since the undo, so DustPail won't move the branch. Your earlier commits are safe on "
          "the branch {}.",
          *r.backup_branch));
    }
  }

  std::string note;
  if (r.stash) {
    const std::string list = value_or_empty(ok_t(env, dir, {"stash", "list", "--format=%H"}, kStep));
    // The stash is recorded by hash, but "stash drop" takes a place in the list, so the hash is
    // looked up. The list is newest first: a match on its third line gives position 2 and drops
    // stash@{2}.
    std::optional<std::size_t> position;
    const auto lines = text::lines(list);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (text::trim(lines[i]) == *r.stash) {
        position = i;
        break;
      }
    }
    if (!position) {
      note = " The stashed changes were already taken out of git's stash.";
    } else {
      // Tries first to bring back what was staged as staged. If that fails, the plain form brings
      // the changes back without that distinction. If both fail, the stash and the record are
      // kept, because the drop and the record's removal come later.
      if (!ok_t(env, dir, {"stash", "apply", "--index", *r.stash}, kWorkTree)) {
        if (auto plain = ok_t(env, dir, {"stash", "apply", *r.stash}, kWorkTree); !plain) {
          return fail(fmt::format("{}. Your changes are still in git's stash (\"DustPail undo\").", plain.error()));
        }
      }
      (void)ok_t(env, dir, {"stash", "drop", fmt::format("stash@{{{}}}", *position)}, kStep);
    }
  }
  // With a backup branch recorded, this point is reached only when HEAD is at head_before. The
  // branch itself then holds those commits, so the backup can be deleted by force without losing
  // them.
  if (r.backup_branch) (void)ok_t(env, dir, {"branch", "-D", "--", *r.backup_branch}, kStep);

  // Removed last, so an earlier failure leaves the record for another try. Only this undo's entry
  // goes; an older one of the same project becomes the next that last finds.
  const auto dropped = change_records(env, [&](std::vector<Record>& list) {
    std::erase_if(list, [&](const Record& x) { return x.path == r.path && x.at == r.at; });
  });
  if (!dropped) return fail(dropped.error());
  return fmt::format("Put back: the commits and changes are where they were.{}", note);
}

// ---- Record file -----------------------------------------------------------------------------

std::optional<fs::path> log_path(const Env& env) { return state::file(env, "undo-agent.json"); }

// A missing, unreadable or malformed file gives an empty list, with no error. Writing such a list
// back is guarded in save, not here.
std::vector<Record> records(const Env& env) {
  const auto path = log_path(env);
  if (!path) return {};
  const auto content = state::read_private(*path);
  if (!content) return {};
  return parse_records(*content).value_or(std::vector<Record>{});
}

Result<void> save(const Env& env, const std::vector<Record>& list) {
  const auto path = log_path(env);
  if (!path) return fail("No DustPail data folder.");
  // A file that can't be read may still name stashes and backup branches of earlier undos: it
  // is never written over.
  const auto file = state::read_state_file(env, *path, state::kNoLimit, state::LinkRule::Refuse);
  if (file.state == state::FileState::Unreadable) {
    return fail(fmt::format("Couldn't write the undo record: DustPail can't read {} ({}). Move it aside, then try "
                            "again.",
                            text::path_text(*path), file.why));
  }
  // A file of the user's that doesn't read as records still names stashes and backup branches
  // of earlier undos: keep its bytes aside before replacing it.
  if (const auto& old = file.bytes; !old.empty() && !parse_records(old)) {
    // If the copy can't be made, the old file stays in place and the save fails.
    if (!state::keep_bad_copy(env, *path, old)) return fail("Couldn't write the undo record.");
  }
  json::Json doc = json::Json::array();
  for (const auto& r : list) doc.push_back(to_json(r));
  if (!state::write_private(*path, json::pretty(doc))) return fail("Couldn't write the undo record.");
  return {};
}

// The lock is held until return, covering the read, the change and the write. Without it two runs
// could read the same list, and the later write would lose the other's record.
Result<void> change_records(const Env& env, const std::function<void(std::vector<Record>&)>& change) {
  const auto held = state::lock_change(env, "undo-agent.json");
  if (!held) return fail(held.error());
  auto list = records(env);
  change(list);
  return save(env, list);
}

// Path and time together identify a record, so saving one again replaces it. It goes to the end of
// the list, which is the order last depends on.
Result<void> put(const Env& env, const Record& record) {
  return change_records(env, [&](std::vector<Record>& list) {
    std::erase_if(list, [&](const Record& x) { return x.path == record.path && x.at == record.at; });
    list.push_back(record);
  });
}

// Searches from the end, so the most recently saved undo of the project wins. Paths are compared
// as text without resolving links, so dir must be spelled as it was when the plan was made.
std::optional<Record> last(const Env& env, const fs::path& dir) {
  const std::string path = text::path_text(dir);
  const auto list = records(env);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

}  // namespace dustpail::undo_agent
