#include "core/clean/cache_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/cache_exec.h"
#include "core/clean/journal.h"
#include "core/clean/run.h"
#include "core/platform/words.h"
#include "core/scan/size.h"

namespace dustpail::caches {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A cache that lost more than this while the disk gained less than half of it gets the
// sentence that explains the gap.
constexpr std::uint64_t kGapWorthTelling = 100'000'000;
constexpr std::string_view kDockerId = "docker";
constexpr std::string_view kBunId = "bun";
constexpr std::string_view kManifest = "{\"name\":\"dustpail-run\",\"private\":true}\n";
constexpr std::string_view kToolError = "The tool reported an error";
constexpr std::string_view kStoppedDetail = "Cancelled before it finished";
std::string docker_done() {
  return fmt::format("Freed inside Docker's disk image; {} gets it back as Docker trims it", platform::words().system);
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Available bytes of the volume holding the home folder.
std::optional<std::uint64_t> disk_available(const Env& env) {
  if (!env.home) return std::nullopt;
  const auto usage = util::disk_usage(*env.home);
  if (!usage) return std::nullopt;
  return usage->second;
}

// The cache folder to measure: the job's path when it is a folder, links followed.
std::optional<fs::path> measured_folder(const Job& job) {
  if (!job.path || job.path->find('\0') != std::string::npos) return std::nullopt;
  char* resolved = ::realpath(job.path->c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path folder(resolved);
  std::free(resolved);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

std::uint64_t folder_bytes(const fs::path& folder) {
  const size::Sizer sizer;
  return sizer.size_path(folder);
}

// The log's end lines in file order. A line that isn't valid UTF-8 or doesn't read (a
// half-written last line among them) costs only itself.
std::vector<LogLine> end_lines(const Env& env) {
  std::vector<LogLine> out;
  const auto path = log_path(env);
  if (!path) return out;
  const auto bytes = state::read_private_bytes(*path);
  if (!bytes) return out;
  for (const std::string_view text : text::lines(*bytes)) {
    if (!text::valid_utf8(text)) continue;
    auto doc = json::parse(text);
    if (!doc) continue;
    auto line = log_line_from_json(*doc);
    if (line && line->phase == kEnd) out.push_back(std::move(*line));
  }
  return out;
}

// The log's lines that count: end lines whose ok is true.
std::vector<LogLine> counted_lines(const Env& env) {
  auto out = end_lines(env);
  std::erase_if(out, [](const LogLine& line) { return line.ok != true; });
  return out;
}

// Brings the saved scan's global findings down to what each job left of its cache. Nothing when
// that worked or there was nothing to change; else the sentence that says the scan still counts
// the cleared caches.
std::optional<std::string> lower_saved_scan(const Env& env, const std::vector<Outcome>& outcomes) {
  // Docker's figure is freed inside its disk image, not from the cache the scan measured.
  auto report = state::read_cache(env);
  if (!report) return std::nullopt;
  bool changed = false;
  for (const auto& o : outcomes) {
    if (o.id == kDockerId) continue;
    const Cache* row = find(o.id);
    if (!row) continue;
    if (const auto at = finding_for(*report, *row)) {
      auto& bytes = report->global_findings[*at].bytes;
      const std::uint64_t left = left_in_finding(bytes, o);
      changed = changed || left != bytes;
      bytes = left;
    }
  }
  if (!changed) return std::nullopt;
  return state::save_changed_cache(env, *report, "counts the caches that were cleared");
}

// ---- One job's steps ----------------------------------------------------------------------

// Before the tool runs: the tool checked again (it may have changed since the plan), its run
// folder (with a package manifest for Bun, which looks for one there) and the start line. The
// reason it can't run otherwise.
Result<RunDir> prepare(const Env& env, const Job& job, std::string_view run_id, const fs::path& log_file) {
  if (auto trusted = util::trusted_bin(job.program); !trusted) return fail(trusted.error());
  auto run_dir = RunDir::make(env);
  if (!run_dir) return fail(run_dir.error());
  if (job.id == kBunId) {
    if (auto w = state::write_private(run_dir->path() / "package.json", kManifest); !w) return fail(w.error().text);
  }
  const LogLine start{.ts = env.now(), .run = std::string(run_id), .id = job.id, .phase = std::string(kStart),
                      .detail = job.shown};
  if (auto w = log(log_file, start); !w) return fail(fmt::format("can't write the log ({})", w.error()));
  return run_dir;
}

// The cache folder's size (0 without a folder) and the disk's available bytes, before or after
// the tool's run; the disk is read nearer to the run.
struct Reading {
  std::uint64_t folder = 0;
  std::optional<std::uint64_t> disk;
  size::Objects objects;  // the folder's, to tell what left it
};
enum class Order { FolderFirst, DiskFirst };

Reading reading(const Env& env, const std::optional<fs::path>& folder, Order order) {
  Reading r;
  if (order == Order::DiskFirst) r.disk = disk_available(env);
  if (folder) {
    r.folder = folder_bytes(*folder);
    r.objects = size::objects(*folder);
  }
  if (order == Order::FolderFirst) r.disk = disk_available(env);
  return r;
}

// What the job's commands came to: whether all ran well, else the sentence that says why not,
// and Docker's own figure of what it reclaimed.
struct Commands {
  bool ok = true;
  std::string detail;
  std::optional<std::uint64_t> docker_figure;
};

// Runs the job's commands in order in the run folder; the first that fails ends the run.
Commands run_commands(const Env& env, const Job& job, const fs::path& cwd) {
  Commands out;
  const bool docker = job.id == kDockerId;
  for (const auto& args : job.commands) {
    const Ran ran = exec(env, job.program, args, job.limit, cwd);
    if (docker) {
      for (const auto line : text::lines(ran.text)) {
        if (auto n = docker_freed(line)) out.docker_figure = util::add_capped(out.docker_figure.value_or(0), *n);
      }
    }
    if (ran.timed_out && env.stopped()) {
      out.detail = kStoppedDetail;
    } else if (ran.timed_out) {
      out.detail = fmt::format("Stopped after {} minutes with no answer",
                               std::chrono::duration_cast<std::chrono::minutes>(job.limit).count());
    } else if (!ran.ok) {
      out.detail = util::last_line(ran.text);
      if (out.detail.empty()) out.detail = kToolError;
    } else {
      continue;
    }
    out.ok = false;
    break;
  }
  return out;
}

// The outcome from the commands and the readings around them: what was freed, whether the
// cache was really cleared, and the sentence for the user.
void settle(Outcome& out, const Job& job, const Commands& commands, bool measured, const Reading& before,
            const Reading& after) {
  const bool docker = job.id == kDockerId;
  const std::uint64_t loss = minus(before.folder, after.folder);
  std::optional<std::uint64_t> gain;
  if (before.disk && after.disk) gain = minus(*after.disk, *before.disk);
  out.ok = commands.ok;
  out.detail = commands.detail;
  if (measured) {
    out.folder_before = before.folder;
    out.folder_after = after.folder;
  }
  if (docker) out.freed = commands.docker_figure;
  // Only what the disk got back: files that left the cache and had no link outside it (a package
  // store's files linked into projects stay on the disk), never what others wrote meanwhile.
  else if (measured) out.freed = size::gone_whole(before.objects, after.objects);
  if (!out.ok) return;
  // A tool can end well and leave its cache as it was (pip 23's purge keeps the http-v2
  // folder newer pips fill): a clearing that took at most a hundredth of the folder didn't
  // clear it.
  if (measured && !docker && after.folder > 0 && loss < before.folder / 100 + 1) {
    out.ok = false;
    out.left_as_it_was = after.folder;
    out.detail = fmt::format("The tool ran, but {} of the cache is still there.", util::human_bytes(after.folder));
  } else if (docker) {
    out.detail = docker_done();
  } else if (measured && gain && loss > kGapWorthTelling && util::add_capped(*gain, *gain) < loss) {
    out.detail = fmt::format("Cleared {}; your disk gained {} (the rest was shared with projects or kept by snapshots)",
                             util::human_bytes(loss), util::human_bytes(*gain));
  } else {
    out.detail = "Done";
  }
}

}  // namespace

json::Json to_json(const Outcome& o) {
  json::Json j = json::Json::object();
  j["id"] = o.id;
  j["label"] = o.label;
  j["ok"] = o.ok;
  j["freed"] = json::nullable(o.freed);
  j["detail"] = o.detail;
  return j;
}

json::Json to_json(const LogLine& l) {
  json::Json j = json::Json::object();
  j["ts"] = time::rfc3339_offset(l.ts);
  j["run"] = l.run;
  j["id"] = l.id;
  j["phase"] = l.phase;
  j["ok"] = json::nullable(l.ok);
  j["freed"] = json::nullable(l.freed);
  j["detail"] = json::nullable(l.detail);
  json::put_if(j, "left", l.left);
  return j;
}

Result<LogLine> log_line_from_json(const json::Json& v) {
  json::Fields f(v, "LogLine");
  LogLine l;
  l.ts = f.required("ts", json::read_time);
  l.run = f.required("run", json::read_text);
  l.id = f.required("id", json::read_text);
  l.phase = f.required("phase", json::read_text);
  l.ok = f.optional("ok", json::read_flag);
  l.freed = f.optional("freed", json::read_integer<std::uint64_t>);
  l.detail = f.optional("detail", json::read_text);
  l.left = f.optional("left", json::read_integer<std::uint64_t>);
  if (auto r = f.result(); !r) return fail(r.error());
  return l;
}

json::Json to_json(const CacheRun& r) {
  json::Json j = json::Json::object();
  j["run"] = r.run;
  j["ts"] = time::rfc3339_offset(r.ts);
  j["ids"] = r.ids;
  j["freed"] = r.freed;
  return j;
}

Outcome run(const Env& env, const Job& job, std::string_view run_id, const fs::path& log_file) {
  Outcome out{.id = job.id, .label = job.label};
  auto run_dir = prepare(env, job, run_id, log_file);
  if (!run_dir) {
    out.detail = fmt::format("Not run: {}", run_dir.error());
    return out;
  }
  const auto folder = measured_folder(job);
  const Reading before = reading(env, folder, Order::FolderFirst);
  const Commands done = run_commands(env, job, run_dir->path());
  const Reading after = reading(env, folder, Order::DiskFirst);
  settle(out, job, done, folder.has_value(), before, after);
  // A lost end line changes nothing about what happened.
  (void)log(log_file, LogLine{.ts = env.now(), .run = std::string(run_id), .id = job.id, .phase = std::string(kEnd),
                              .ok = out.ok, .freed = out.freed, .detail = out.detail, .left = out.left_as_it_was});
  return out;
}

std::uint64_t left_in_finding(std::uint64_t finding_bytes, const Outcome& outcome) {
  if (outcome.folder_before && outcome.folder_after) {
    const std::uint64_t lost = minus(*outcome.folder_before, *outcome.folder_after);
    return std::min(*outcome.folder_after, minus(finding_bytes, lost));
  }
  if (outcome.ok && outcome.freed) return minus(finding_bytes, *outcome.freed);
  return finding_bytes;
}

Result<void> log(const fs::path& log_file, const LogLine& line) {
  auto r = state::append_line(log_file, json::compact(to_json(line)) + "\n", state::Sync::No);
  if (!r) return fail(r.error().text);
  return {};
}

Result<fs::path> log_path(const Env& env) { return state::locate(env, "caches.jsonl"); }

std::uint64_t freed_total(const Env& env) {
  std::uint64_t total = 0;
  for (const auto& line : counted_lines(env)) total = util::add_capped(total, line.freed.value_or(0));
  return total;
}

std::vector<CacheRun> runs(const Env& env) {
  std::vector<CacheRun> out;
  for (auto& line : counted_lines(env)) {
    // A clearing that gave nothing back (the cache was empty already) is no event of the history.
    if (line.freed == std::uint64_t{0}) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const CacheRun& r) { return r.run == line.run; });
    if (it == out.end()) {
      out.push_back(CacheRun{.run = std::move(line.run), .ts = line.ts, .ids = {}, .freed = 0});
      it = std::prev(out.end());
    }
    it->ids.push_back(std::move(line.id));
    it->freed = util::add_capped(it->freed, line.freed.value_or(0));
  }
  std::stable_sort(out.begin(), out.end(), [](const CacheRun& a, const CacheRun& b) { return a.ts > b.ts; });
  return out;
}

std::optional<std::uint64_t> left_as_it_was(const Env& env, std::string_view id) {
  std::optional<std::uint64_t> out;
  for (const auto& line : end_lines(env)) {
    if (line.id == id) out = line.ok == true ? std::nullopt : line.left;
  }
  return out;
}

std::optional<std::uint64_t> docker_freed(std::string_view line) {
  std::string_view rest = text::trim(line);
  bool matched = false;
  for (const std::string_view prefix : {"Total reclaimed space:", "Total:"}) {
    if (rest.starts_with(prefix)) {
      rest = text::trim(rest.substr(prefix.size()));
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
  if (n == 0 || n == rest.size()) return std::nullopt;
  double number = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, number);
  if (ec != std::errc() || end != rest.data() + n) return std::nullopt;

  std::string unit(text::trim(rest.substr(n)));
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  double scale = 0;
  if (unit == "b") scale = 1;
  else if (unit == "kb") scale = 1e3;
  else if (unit == "mb") scale = 1e6;
  else if (unit == "gb") scale = 1e9;
  else if (unit == "tb") scale = 1e12;
  else return std::nullopt;

  const double bytes = number * scale;
  if (!(bytes >= 0)) return 0;
  if (bytes >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(bytes);
}

JobResult<Cleared> clear(const Env& env, const std::vector<Job>& jobs, const ClearProgressFn& progress,
                         const ClearStartFn& started) {
  auto held = state::lock(env);
  if (!held) return std::unexpected(held.error());
  const auto path = log_path(env);
  if (!path) return job_fail(JobError::Kind::Other, path.error());

  Cleared out;
  out.run = clean::new_run_id(env);
  bool progress_failed = false;
  for (const auto& job : jobs) {
    if (env.stopped()) break;
    if (started) {
      try {
        started(job);
      } catch (...) {
        progress_failed = true;
        break;
      }
    }
    out.outcomes.push_back(run(env, job, out.run, *path));
    if (!progress) continue;
    try {
      progress(out.outcomes.back());
    } catch (...) {
      progress_failed = true;
      break;
    }
  }
  out.scan_warning = lower_saved_scan(env, out.outcomes);
  const auto& warning = out.scan_warning;
  if (progress_failed) return job_fail(JobError::Kind::Other, state::with_warning(kFaultSentence, warning));
  if (env.stopped()) return job_fail(JobError::Kind::Cancelled, state::with_warning(kCancelledSentence, warning));
  return out;
}

}  // namespace dustpail::caches
