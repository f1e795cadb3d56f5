#include "core/scan/git.h"

#include "core/scan/git_private.h"

#include "core/scan/git_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::git {
namespace {

constexpr std::chrono::milliseconds kWorktreeRemoveFloor = std::chrono::seconds(900);
constexpr std::chrono::milliseconds kDirtyLimit = std::chrono::seconds(8);
constexpr std::size_t kCheckIgnoreBatch = 200;
constexpr std::int64_t kWeekSecs = 604800;
constexpr std::size_t kWeeks = 26;

std::atomic<std::uint64_t> started{0};

// Settings that switch off everything git could run or fetch on our behalf, whatever the
// repository or the user configured. core.quotePath=false keeps non-ASCII path names
// readable in every listing we parse.
constexpr std::array<std::string_view, 17> kFixedSettings = {
    "core.fsmonitor=false",
    "core.hooksPath=/dev/null",
    "core.pager=cat",
    "core.sshCommand=",
    "core.askPass=",
    "core.alternateRefsCommand=",
    "core.useReplaceRefs=false",
    "diff.external=",
    "log.showSignature=false",
    "gpg.program=",
    "gpg.ssh.program=",
    "gpg.x509.program=",
    "gpg.openpgp.program=",
    "credential.helper=",
    "uploadpack.packObjectsHook=",
    "protocol.allow=never",
    "core.quotePath=false",
};

// Configuration keys whose values name programs (or switch them on), and the value that
// neutralises each. A key of "*" matches any key of the section.
struct Neutral {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};
constexpr std::array<Neutral, 27> kNeutral = {{
    {"core", "pager", ""},
    {"core", "editor", ""},
    {"core", "askpass", ""},
    {"core", "gitproxy", ""},
    {"core", "fsmonitor", "false"},
    {"core", "hookspath", "/dev/null"},
    {"core", "sshcommand", ""},
    {"core", "alternaterefscommand", ""},
    {"diff", "command", ""},
    {"diff", "textconv", ""},
    {"diff", "external", ""},
    {"merge", "driver", ""},
    {"pager", "*", "cat"},
    {"filter", "clean", ""},
    {"filter", "smudge", ""},
    {"filter", "process", ""},
    {"filter", "required", "false"},
    {"sequence", "editor", ""},
    {"difftool", "cmd", ""},
    {"difftool", "path", ""},
    {"mergetool", "cmd", ""},
    {"mergetool", "path", ""},
    {"credential", "helper", ""},
    {"uploadpack", "packobjectshook", ""},
    {"log", "showsignature", "false"},
    {"gpg", "program", ""},
    {"ssh", "variant", ""},
}};

std::size_t count_non_blank_lines(std::string_view s) {
  std::size_t n = 0;
  for (const auto line : text::lines(s)) {
    if (!text::trim(line).empty()) ++n;
  }
  return n;
}

const Neutral* neutral_for(std::string_view lowered_name) {
  const auto first = lowered_name.find('.');
  if (first == std::string_view::npos) return nullptr;
  const auto last = lowered_name.rfind('.');
  const std::string_view section = lowered_name.substr(0, first);
  const std::string_view key = lowered_name.substr(last + 1);
  for (const auto& n : kNeutral) {
    if (n.section == section && (n.key == "*" || n.key == key)) return &n;
  }
  return nullptr;
}

void add_entry(Overrides& list, std::string entry) {
  for (std::size_t i = 1; i < list.size(); i += 2) {
    if (list[i] == entry) return;
  }
  list.emplace_back("-c");
  list.push_back(std::move(entry));
}

void put_env(EnvVars& env, std::string name, std::string value) {
  std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
  env.emplace_back(std::move(name), std::move(value));
}

std::string clean_output(std::string_view bytes) { return std::string(text::trim_end(text::lossy(bytes))); }

// Whether git would block or misread the file a core.attributesFile or core.excludesFile value
// names (or the default one when `value` is nothing): a FIFO there makes git wait for a writer
// whenever it looks at attributes or ignore rules, e.g. a status that checks a file's content.
// A missing file is fine; git passes over it.
bool names_unreadable_file(const Env& env, const fs::path& folder, std::optional<std::string_view> value,
                           std::string_view default_name) {
  const auto home = env.var("HOME");
  fs::path target;
  if (!value) {
    const auto xdg = env.var("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) {
      target = fs::path(*xdg) / "git" / std::string(default_name);
    } else if (home && !home->empty()) {
      target = fs::path(*home) / ".config" / "git" / std::string(default_name);
    } else {
      return false;
    }
  } else if (value->starts_with("~/")) {
    if (!home || home->empty()) return false;
    target = fs::path(*home) / std::string(value->substr(2));
  } else if (value->empty()) {
    return false;
  } else {
    target = folder / std::string(*value);  // an absolute value stays as it is
  }
  struct stat st{};
  return ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

// ---- Runner ----------------------------------------------------------------------------

std::uint64_t processes_started() { return started.load(std::memory_order_relaxed); }

std::chrono::milliseconds time_limit(const Env& env, const Args& args) {
  std::chrono::milliseconds limit = env.git_timeout;
  if (args.size() >= 2 && args[0] == "worktree" && args[1] == "remove") limit = std::max(limit, kWorktreeRemoveFloor);
  return limit;
}

spawn::Options command(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args) {
  spawn::Options o;
  o.program = env.git.native();
  o.stop = env.stop;
  for (const auto setting : kFixedSettings) {
    o.args.emplace_back("-c");
    o.args.emplace_back(setting);
  }
  o.args.insert(o.args.end(), overrides.begin(), overrides.end());
  o.args.emplace_back("-C");
  o.args.push_back(repo.native());
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.drop_env = [](std::string_view name) { return name.starts_with("GIT_"); };
  o.set_env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_NO_REPLACE_OBJECTS", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
  return o;
}

std::optional<spawn::Outcome> start(const spawn::Options& options) {
  started.fetch_add(1, std::memory_order_relaxed);
  return spawn::run(options);
}

namespace {

// One git run with its raw output, for `raw_full` and for the configuration listing, which
// must see the names' bytes exactly as git printed them.
std::optional<spawn::Outcome> run_git(const Env& world, const fs::path& repo, const Overrides& overrides,
                                      const Args& args, std::chrono::milliseconds limit, const EnvVars& extra_env,
                                      const Chunks* on_stdout = nullptr,
                                      std::optional<spawn::Clock::time_point> deadline = std::nullopt) {
  spawn::Options o = command(world, repo, overrides, args);
  // The caller's pairs first, then ours, so ours win; the configuration-passing variables
  // never reach git, whoever set them.
  EnvVars env;
  for (const auto& [k, v] : extra_env) put_env(env, k, v);
  for (auto& [k, v] : o.set_env) put_env(env, k, v);
  put_env(env, "GIT_PAGER", "cat");
  std::erase_if(env, [](const auto& kv) { return kv.first == "GIT_CONFIG_PARAMETERS" || kv.first == "GIT_CONFIG_COUNT"; });
  o.set_env = std::move(env);
  o.capture_stderr = on_stdout == nullptr;
  o.deadline = spawn::deadline_after(limit);
  if (deadline && (!o.deadline || *deadline < *o.deadline)) o.deadline = deadline;
  if (on_stdout) o.on_stdout = *on_stdout;
  return start(o);
}

}  // namespace

std::optional<Output> raw_full(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args,
                               std::chrono::milliseconds limit, const EnvVars& extra_env) {
  const auto r = run_git(env, repo, overrides, args, limit, extra_env);
  if (!r || r->timed_out) return std::nullopt;
  Output out;
  out.out = clean_output(r->out);
  out.err = clean_output(r->err);
  out.code = r->term_signal != 0 ? -1 : r->exit_code;
  return out;
}

std::optional<std::string> raw(const Env& env, const fs::path& repo, const Overrides& overrides, const Args& args) {
  const auto out = raw_full(env, repo, overrides, args, time_limit(env, args), {});
  if (!out || out->code != 0) return std::nullopt;
  return out->out;
}

Args with_safe_flags(Args args) {
  if (!args.empty() && (args[0] == "show" || args[0] == "log")) {
    args.insert(args.begin() + 1, "--no-show-signature");
  }
  return args;
}

namespace {

// The configuration files a listing in `folder` reads, or could read once they appear: the
// system and global files, the repository's own and its worktree's, every file an entry came
// from, and every file an include names (with HEAD when an include depends on the branch).
// Nothing when that set can't be known for sure, and the listing is then not kept.
std::optional<Watched> config_files(const Env& env, const fs::path& folder,
                                    const std::vector<std::pair<std::string_view, std::string_view>>& origins_and_values,
                                    const std::vector<std::string>& keys) {
  const auto dirs = git_dirs(folder);
  if (!dirs) return std::nullopt;  // git would look further up; only repository folders are kept
  Watched w;
  // The program answers too: another git put in its place (an upgrade, a wrapper) lists again.
  w.add(env.git);
  w.add(folder / ".git");
  w.add(dirs->git_dir / "commondir");
  w.add(dirs->common_dir / "config");
  w.add(dirs->git_dir / "config.worktree");
  w.add("/etc/gitconfig");
  const auto home = env.var("HOME");
  if (!home || home->empty()) return std::nullopt;
  w.add(fs::path(*home) / ".gitconfig");
  const auto xdg = env.var("XDG_CONFIG_HOME");
  const fs::path xdg_dir = xdg && !xdg->empty() ? fs::path(*xdg) : fs::path(*home) / ".config";
  w.add(xdg_dir / "git" / "config");
  w.add(xdg_dir / "git" / "ignore");
  w.add(xdg_dir / "git" / "attributes");

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view origin = origins_and_values[i].first;
    const std::string_view value = origins_and_values[i].second;
    fs::path origin_file;
    if (origin.starts_with("file:")) {
      origin_file = fs::path(std::string(origin.substr(5)));
      if (origin_file.is_relative()) origin_file = folder / origin_file;
      w.add(origin_file);
    }
    const std::string& k = keys[i];
    // Git works from another folder than this one, and relative origins would mislead.
    if (k == "core.worktree") return std::nullopt;
    const bool include = k == "include.path" || (k.starts_with("includeif.") && k.ends_with(".path"));
    const bool named_file = k == "core.excludesfile" || k == "core.attributesfile";
    if (!include && !named_file) continue;
    if (k.starts_with("includeif.")) w.add(dirs->git_dir / "HEAD");
    fs::path target;
    if (value.starts_with("~/")) {
      target = fs::path(*home) / std::string(value.substr(2));
    } else if (value.starts_with("~") || value.starts_with("%(") || value.empty()) {
      return std::nullopt;
    } else if (fs::path(std::string(value)).is_absolute()) {
      target = fs::path(std::string(value));
    } else if (include && !origin_file.empty()) {
      target = origin_file.parent_path() / std::string(value);
    } else if (named_file) {
      target = folder / std::string(value);
    } else {
      return std::nullopt;
    }
    w.add(target);
  }
  return w;
}

// A configuration listing's overrides, and the files it depends on when they can be known.
struct Listed {
  Overrides overrides;
  std::optional<Watched> watched;
};

// Lists the folder's configuration and makes its overrides.
std::optional<Listed> list_config(const Env& env, const fs::path& folder) {
  const Args args = {"config", "-z", "--show-origin", "--list"};
  const auto listing = run_git(env, folder, {}, args, time_limit(env, args), {});
  if (!listing || !listing->exited_ok()) return std::nullopt;
  Listed out;
  Overrides& list = out.overrides;
  // Each entry: origin NUL name [LF value] NUL.
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  std::vector<std::string> keys;
  // The last value of core.attributesFile and of core.excludesFile (git uses the last one).
  std::array<std::optional<std::string_view>, 2> named;
  std::string_view rest(listing->out);
  const auto next = [&rest] {
    const auto nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return piece;
  };
  while (!rest.empty()) {
    const std::string_view origin = next();
    const std::string_view entry = next();
    const auto lf = entry.find('\n');
    const std::string_view printed = entry.substr(0, lf);
    const std::string_view value = lf == std::string_view::npos ? std::string_view() : entry.substr(lf + 1);
    if (printed.empty()) continue;

    const std::string lowered = text::lower(text::lossy(printed));
    entries.emplace_back(origin, value);
    keys.push_back(lowered);
    if (lowered == "core.attributesfile" || lowered == "core.excludesfile") {
      named[lowered == "core.excludesfile"] = value;
    }
    const Neutral* neutral = neutral_for(lowered);
    if (!neutral) continue;
    // A name we can't hand back to git exactly as it stands can't be neutralised.
    if (!text::valid_utf8(printed) || printed.find('=') != std::string_view::npos || text::has_control(printed)) {
      return std::nullopt;
    }
    add_entry(list, std::string(printed) + "=" + std::string(neutral->value));
    if (lowered.starts_with("filter.")) {
      const std::string driver(printed.substr(0, printed.rfind('.')));
      for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"}) add_entry(list, driver + key);
    }
  }
  // Such a file is read as an empty one instead.
  if (names_unreadable_file(env, folder, named[0], "attributes")) add_entry(list, "core.attributesFile=/dev/null");
  if (names_unreadable_file(env, folder, named[1], "ignore")) add_entry(list, "core.excludesFile=/dev/null");
  if (env.git_cache) out.watched = config_files(env, folder, entries, keys);
  return out;
}

}  // namespace

std::optional<Overrides> driver_overrides(const Env& env, const fs::path& folder) {
  Cache* cache = env.git_cache.get();
  if (cache) {
    if (auto kept = cache->listing(env.git, folder)) return std::move(kept->overrides);
  }
  // The files are looked at before the listing, so a change while git reads them shows up as a
  // change at the next use.
  std::optional<Watched> before;
  if (cache) before = config_files(env, folder, {}, {});
  auto listed = list_config(env, folder);
  if (!listed) return std::nullopt;
  if (cache && before && listed->watched) {
    // Files known before the listing keep the state they had then.
    for (auto& [path, sig] : listed->watched->files) {
      for (const auto& [p0, s0] : before->files) {
        if (p0 == path) sig = s0;
      }
    }
    cache->keep_listing(env.git, folder, Cache::Listing{listed->overrides, std::move(*listed->watched)});
  }
  return std::move(listed->overrides);
}

bool settings_safe(const Env& env, const fs::path& repo) { return driver_overrides(env, repo).has_value(); }

std::optional<std::string> git(const Env& env, const fs::path& repo, const Args& args) {
  const auto overrides = driver_overrides(env, repo);
  if (!overrides) return std::nullopt;
  return raw(env, repo, *overrides, with_safe_flags(args));
}

std::optional<Output> git_out(const Env& env, const fs::path& repo, const Args& args, std::chrono::milliseconds limit) {
  const auto overrides = driver_overrides(env, repo);
  if (!overrides) return std::nullopt;
  return raw_full(env, repo, *overrides, with_safe_flags(args), limit, {});
}

std::optional<int> git_stream(const Env& env, const fs::path& repo, const Args& args,
                              spawn::Clock::time_point deadline, const Chunks& on_stdout) {
  const auto overrides = driver_overrides(env, repo);
  if (!overrides) return std::nullopt;
  const Args safe = with_safe_flags(args);
  const auto r = run_git(env, repo, *overrides, safe, time_limit(env, safe), {}, &on_stdout, deadline);
  if (!r || r->timed_out) return std::nullopt;
  return r->term_signal != 0 ? -1 : r->exit_code;
}

std::optional<std::string> git_in_contexts(const Env& env, const fs::path& repo, const std::vector<fs::path>& contexts,
                                           const Args& args) {
  Overrides merged;
  for (const auto& context : contexts) {
    const auto overrides = driver_overrides(env, context);
    if (!overrides) return std::nullopt;
    for (std::size_t i = 0; i + 1 < overrides->size(); i += 2) {
      bool seen = false;
      for (std::size_t j = 0; j + 1 < merged.size(); j += 2) {
        if (merged[j] == (*overrides)[i] && merged[j + 1] == (*overrides)[i + 1]) {
          seen = true;
          break;
        }
      }
      if (!seen) {
        merged.push_back((*overrides)[i]);
        merged.push_back((*overrides)[i + 1]);
      }
    }
  }
  return raw(env, repo, merged, with_safe_flags(args));
}

// ---- Facts -----------------------------------------------------------------------------

std::vector<std::uint16_t> weekly_buckets(const std::vector<std::int64_t>& times) {
  if (times.empty()) return {};
  const std::int64_t anchor = *std::max_element(times.begin(), times.end());
  std::vector<std::uint16_t> weeks(kWeeks, 0);
  for (const std::int64_t t : times) {
    // anchor >= t, so the difference fits in 64 unsigned bits.
    const std::uint64_t age = static_cast<std::uint64_t>(anchor) - static_cast<std::uint64_t>(t);
    const std::uint64_t index = age / static_cast<std::uint64_t>(kWeekSecs);
    if (index >= kWeeks) continue;
    auto& count = weeks[kWeeks - 1 - index];
    if (count < std::numeric_limits<std::uint16_t>::max()) ++count;
  }
  return weeks;
}

bool is_linked_worktree(const fs::path& dir) {
  struct stat st{};
  if (::stat((dir / ".git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A linked worktree's ".git" file points to its entry below the repository's "worktrees"
  // folder, which names the shared folder in "commondir". A submodule's points to the
  // superproject's "modules" folder, a repository of its own. When the pointer can't be read,
  // it is taken for a linked worktree, as before.
  const auto dirs = git_dirs(dir);
  if (!dirs) return true;
  return ::stat((dirs->git_dir / "commondir").c_str(), &st) == 0;
}

namespace {

// The runs of one fact gathering, which note whether every one of them answered: a run that
// couldn't start, passed its limit, was stopped, was ended by a signal or failed (git couldn't
// read what it was asked about: objects of a `--shared` clone whose source is away, a damaged
// repository) gives its fact's fallback, which is no answer about the repository. A run whose
// failure is itself the answer (no upstream to compare with) says so.
struct FactRuns {
  const Env& env;
  const fs::path& dir;
  bool whole = true;

  // The whole result of a run; nothing (and not whole) when it didn't end on its own.
  std::optional<Output> full(const Args& args, std::optional<std::chrono::milliseconds> limit = {}) {
    const auto overrides = driver_overrides(env, dir);
    if (!overrides) {
      whole = false;
      return std::nullopt;
    }
    const Args safe = with_safe_flags(args);
    auto out = raw_full(env, dir, *overrides, safe, limit ? *limit : time_limit(env, safe), {});
    if (!out || out->code == -1) {
      whole = false;
      return std::nullopt;
    }
    return out;
  }

  // The output of a run that succeeded; a failed run makes the facts not whole.
  std::optional<std::string> operator()(const Args& args, std::optional<std::chrono::milliseconds> limit = {}) {
    auto out = full(args, limit);
    if (out && out->code != 0) whole = false;
    if (!out || out->code != 0) return std::nullopt;
    return std::move(out->out);
  }

  // The output of a run whose failure is an answer too (nothing then).
  std::optional<std::string> may_fail(const Args& args) {
    auto out = full(args);
    if (!out || out->code != 0) return std::nullopt;
    return std::move(out->out);
  }
};

// Whether HEAD names a commit (a branch with commits, or a detached HEAD), not a branch yet to
// be born. An answer that can't be had counts as born, and the facts as not whole.
bool head_born(FactRuns& run) {
  const auto head = run.full({"rev-parse", "--verify", "--quiet", "HEAD"});
  if (head && head->code == 1) return false;
  if (!head || head->code != 0) run.whole = false;
  return true;
}

std::uint32_t count_dirty(FactRuns& run) {
  const auto changed = run({"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all"}, kDirtyLimit);
  if (!changed) return 1;
  const auto untracked =
      run({"ls-files", "--others", "--exclude-standard", "--directory", "--no-empty-directory"}, kDirtyLimit);
  if (!untracked) return 1;
  const std::size_t n = count_non_blank_lines(*changed) + count_non_blank_lines(*untracked);
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The next NUL-ended record of a log, its line ends trimmed; `rest` moves past it.
std::string_view take_log_record(std::string_view& rest) {
  const auto nul = rest.find('\0');
  std::string_view record = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  while (!record.empty() && (record.front() == '\r' || record.front() == '\n')) record.remove_prefix(1);
  while (!record.empty() && (record.back() == '\r' || record.back() == '\n')) record.remove_suffix(1);
  return record;
}

// The text of `record` up to its next unit separator; `record` moves past it.
std::string_view take_log_field(std::string_view& record) {
  const auto us = record.find('\x1f');
  const std::string_view field = record.substr(0, us);
  record = us == std::string_view::npos ? std::string_view() : record.substr(us + 1);
  return field;
}

// Reads one log of up to 1000 commits: the recent commits (its first 30), the weekly rhythm,
// and, when it ends before 1000 (so it holds the whole history), the count and the roots too.
// Answers whether it held the whole history.
bool read_recent_log(FactRuns& git, GitInfo& gi) {
  const auto log = git.full(
      {"log", "-z", "-1000", "--format=%ct%x1f%P%x1f%H%x1f%s%x1f%(trailers:key=Co-authored-by,valueonly,separator=%x2C)"});
  // A log fails in a repository without commits, which is an answer; in one whose HEAD names a
  // commit, it failed to read the history.
  if (log && log->code != 0 && head_born(git)) git.whole = false;
  if (!log || log->code != 0) return false;
  std::size_t listed = 0;
  std::vector<std::int64_t> times;
  std::vector<std::pair<std::string, std::int64_t>> roots;
  std::string_view rest(log->out);
  while (!rest.empty()) {
    std::string_view record = take_log_record(rest);
    if (record.empty()) continue;
    ++listed;
    const std::string_view time_text = take_log_field(record);
    const std::string_view parents = take_log_field(record);
    const std::string_view hash = take_log_field(record);
    const auto time = text::parse_i64(text::trim(time_text));
    if (time) times.push_back(*time);
    if (parents.empty() && !hash.empty()) {
      roots.emplace_back(hash, text::parse_i64(time_text).value_or(std::numeric_limits<std::int64_t>::max()));
    }
    if (listed > 30 || !time) continue;
    const std::string_view subject = take_log_field(record);
    gi.commits.push_back(Commit{*time, util::printable(subject), std::string(record)});
  }
  if (gi.commits.empty()) return false;
  gi.weekly = weekly_buckets(times);
  if (listed >= 1000) return false;
  gi.commit_count = static_cast<std::uint32_t>(listed);
  for (auto& [hash, t] : roots) {
    gi.roots.push_back(std::move(hash));
    gi.first_commit_at = gi.first_commit_at ? std::min(*gi.first_commit_at, t) : t;
  }
  std::sort(gi.roots.begin(), gi.roots.end());
  return true;
}

// The commit count and the root commits of a history longer than the log read.
void read_history_ends(FactRuns& git, GitInfo& gi) {
  if (const auto count = git({"rev-list", "--count", "HEAD"})) {
    gi.commit_count = text::parse_u32(*count).value_or(0);
  }
  const auto roots = git({"log", "--max-parents=0", "--format=%H%x1f%ct", "HEAD"});
  if (!roots) return;
  for (const auto line : text::lines(*roots)) {
    const auto us = line.find('\x1f');
    if (us == std::string_view::npos) continue;
    gi.roots.emplace_back(line.substr(0, us));
    std::string_view time_text = line.substr(us + 1);
    time_text = time_text.substr(0, time_text.find('\x1f'));
    const std::int64_t t = text::parse_i64(time_text).value_or(std::numeric_limits<std::int64_t>::max());
    gi.first_commit_at = gi.first_commit_at ? std::min(*gi.first_commit_at, t) : t;
  }
  std::sort(gi.roots.begin(), gi.roots.end());
}

// Whether HEAD holds commits its upstream lacks. Without an upstream the comparison fails, and
// the remote branches answer instead.
bool head_unpushed(FactRuns& git) {
  if (const auto ahead = git.may_fail({"rev-list", "--count", "@{u}..HEAD"})) return text::trim(*ahead) != "0";
  const auto containing = git({"branch", "-r", "--contains", "HEAD"});
  return !containing || text::trim(*containing).empty();
}

}  // namespace

GitInfo info(const Env& env, const fs::path& dir) {
  bool complete = true;
  return info(env, dir, complete);
}

GitInfo info(const Env& env, const fs::path& dir, bool& complete) {
  FactRuns git{env, dir};
  FactRuns status{env, dir};  // the dirty count, whose fallback is an answer of its own
  GitInfo gi;
  complete = true;
  struct stat st{};
  if (::stat((dir / ".git").c_str(), &st) != 0) return gi;
  gi.git = true;
  gi.linked_worktree = S_ISREG(st.st_mode) && is_linked_worktree(dir);
  const bool full_history = read_recent_log(git, gi);
  if (!gi.commits.empty() && !full_history) read_history_ends(git, gi);
  gi.dirty_files = count_dirty(status);
  const auto remotes = git({"remote"});
  gi.has_remote = remotes && !remotes->empty();
  if (!gi.commits.empty()) gi.unpushed = head_unpushed(git);
  gi.unread = !git.whole;
  if (gi.unread) gi.unpushed = true;
  complete = git.whole && status.whole;
  return gi;
}

std::uint32_t count_dirty(const Env& env, const fs::path& dir) {
  FactRuns run{env, dir};
  return count_dirty(run);
}

std::optional<std::string> default_branch(const Env& env, const fs::path& repo) {
  if (auto head = git(env, repo, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"})) {
    std::string_view name(*head);
    while (name.starts_with("origin/")) name.remove_prefix(7);
    return std::string(name);
  }
  for (const char* candidate : {"main", "master"}) {
    if (git(env, repo, {"rev-parse", "--verify", "--quiet", candidate})) return std::string(candidate);
  }
  return std::nullopt;
}

bool safe_branch(std::string_view name) {
  if (name.empty() || name.starts_with('-') || name.find("..") != std::string_view::npos) return false;
  if (!text::valid_utf8(name)) return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = text::next_scalar(name, pos);
    if (text::is_white_space(c) || text::is_control(c)) return false;
    if (c < 0x80 && std::string_view("*:?[\\^~").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> hidden_changes(const Env& env, const fs::path& repo) {
  const auto out = git(env, repo, {"ls-files", "-v"});
  if (!out) return std::nullopt;
  std::vector<std::string> hidden;
  for (const auto line : text::lines(*out)) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    const char tag = line.front();
    if (tag != 'S' && !(tag >= 'a' && tag <= 'z')) continue;
    hidden.emplace_back(text::trim(line.substr(space)));
  }
  return hidden;
}

std::optional<std::vector<std::string>> ignored_entries(const Env& env, const fs::path& repo) {
  const auto out = git(env, repo, {"status", "--porcelain", "--ignored", "--untracked-files=normal", "--ignore-submodules=all"});
  if (!out) return std::nullopt;
  std::vector<std::string> entries;
  for (auto line : text::lines(*out)) {
    if (!line.starts_with("!! ")) continue;
    line.remove_prefix(3);
    while (line.starts_with('"')) line.remove_prefix(1);
    while (line.ends_with('"')) line.remove_suffix(1);
    entries.emplace_back(line);
  }
  return entries;
}

IgnoreAnswer check_ignore(const Env& env, const fs::path& repo, const std::vector<std::string>& paths) {
  IgnoreAnswer answer;
  for (std::size_t at = 0; at < paths.size(); at += kCheckIgnoreBatch) {
    Args args = {"check-ignore", "--"};
    const std::size_t end = std::min(paths.size(), at + kCheckIgnoreBatch);
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(at), paths.begin() + static_cast<std::ptrdiff_t>(end));
    // Exit status 1 says that none of them is ignored.
    const auto out = git_out(env, repo, args, time_limit(env, args));
    if (!out || (out->code != 0 && out->code != 1)) answer.answered = false;
    if (!out || out->code != 0) continue;
    for (const auto line : text::lines(out->out)) {
      std::string_view entry = text::trim(line);
      while (entry.ends_with('/')) entry.remove_suffix(1);
      if (!entry.empty()) answer.ignored.emplace(entry);
    }
  }
  return answer;
}

std::set<std::string> ignored(const Env& env, const fs::path& repo, const std::vector<std::string>& paths) {
  return check_ignore(env, repo, paths).ignored;
}

Result<std::optional<fs::path>> repo_root(const Env& env, const fs::path& dir) {
  std::error_code ec;
  fs::path start = fs::absolute(dir, ec);
  if (ec) start = dir;
  fs::path probe = start;
  bool found = false;
  for (;;) {
    struct stat st{};
    if (::lstat((probe / ".git").c_str(), &st) == 0) {
      found = true;
      break;
    }
    const fs::path parent = probe.parent_path();
    if (parent == probe || parent.empty()) break;
    probe = parent;
  }
  if (!found) return std::optional<fs::path>();

  // The way up from `dir` ("../..") rather than the top folder's name: git's output is read
  // as text, which can't tell a name that isn't valid UTF-8 from its look-alike.
  const auto up = git(env, dir, {"rev-parse", "--show-cdup"});
  if (!up) return fail("it's inside a git repo that can't be read safely");
  const fs::path canonical = fs::canonical(start / std::string(text::trim(*up)), ec);
  if (ec) return std::optional<fs::path>();
  return std::optional<fs::path>(canonical);
}

Result<void> record_remote(const Env& env, const fs::path& repo, std::string_view url, std::string_view branch,
                           std::string_view revision) {
  const auto overrides = driver_overrides(env, repo);
  if (!overrides) return fail("this repo's settings can't be changed safely");
  const auto remotes = raw(env, repo, *overrides, {"remote"});
  if (!remotes || !text::trim(*remotes).empty()) {
    return fail("found a remote added in the meantime, so it left the settings alone");
  }
  if (!safe_branch(branch)) return fail("couldn't write it into the project");
  const std::string b(branch);
  const std::vector<Args> steps = {
      {"config", "remote.origin.url", std::string(url)},
      {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
      {"config", "branch." + b + ".remote", "origin"},
      {"config", "branch." + b + ".merge", "refs/heads/" + b},
      {"update-ref", "refs/remotes/origin/" + b, std::string(revision)},
  };
  for (const auto& step : steps) {
    if (!raw(env, repo, *overrides, step)) return fail("couldn't write it into the project");
  }
  return {};
}

}  // namespace dustpail::git
