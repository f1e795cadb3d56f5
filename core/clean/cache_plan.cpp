/*
 * Turns the cache ids a user picked into jobs that are ready to run. plan() makes one run folder
 * and hands the table row of each distinct id to plan_one(), which finds the tool, puts it through
 * check(), completes the arguments and works out a size. The first step that fails ends that id
 * with a sentence, which plan() files under skipped before going on to the next id. unclearable()
 * drives the same plan_one() over a report's findings and keeps only the failures, so both give
 * the same reasons. Within one id the order counts: the Docker host or the simulator list must be
 * known before the arguments are built.
 */
#include "core/clean/cache_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/cache_exec.h"
#include "core/clean/cache_run.h"
#include "core/platform/platform.h"
#include "core/scan/size.h"

namespace dustpail::caches {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUnknown = "DustPail doesn't know how to clear this";
constexpr std::string_view kCorepack = "Yarn is managed by Corepack, which keeps caches per project";
constexpr std::string_view kYarnBerry = "Yarn 2 and later keep their cache in each project";
constexpr std::string_view kNoDeveloperTools = "Xcode's developer tools aren't installed";
constexpr std::string_view kDockerNotSetUp = "Docker isn't set up";
constexpr std::string_view kDockerElsewhere = "Docker points at another machine, so DustPail leaves it alone";
constexpr std::string_view kDockerNotRunning = "Docker isn't running";
constexpr std::string_view kNotSocket = "Docker's address isn't a local socket";
constexpr std::string_view kForeignSocket = "Docker's socket belongs to another user";
constexpr std::string_view kOpenSocketFolder = "Docker's socket sits in a folder anyone can change";
constexpr std::string_view kNoSimList = "Xcode didn't list its simulators";
constexpr std::string_view kBadSimList = "Xcode's simulator list wasn't readable";
constexpr std::string_view kNoSims = "No old simulators to delete";

// Whether a cache holds enough more than its tool left of it last time for a clearing to be
// worth trying again: a hundredth more, and a megabyte at least.
bool grown_since(std::uint64_t bytes, std::uint64_t left) {
  // With 500,000,000 bytes left, a hundredth is 5,000,000, so the cache must pass 505,000,000.
  // With 20,000,000 left, the megabyte floor applies and it must pass 21,000,000. Reaching the
  // bound exactly isn't enough.
  return bytes > util::add_capped(left, std::max<std::uint64_t>(left / 100, 1'000'000));
}

// What a check says of a tool whose answer didn't come in time: nothing about the tool itself.
std::string no_answer(const fs::path& tool) { return fmt::format("{} didn't answer in time", tool.filename().string()); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits of either case.
bool canonical_udid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// "com.apple.CoreSimulator.SimRuntime.iOS-17-2" -> "iOS 17 2".
std::string readable_runtime(std::string_view key) {
  // A key without a dot is used whole.
  const auto dot = key.rfind('.');
  std::string out(dot == std::string_view::npos ? key : key.substr(dot + 1));
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

// Keeps a failed question apart from an empty answer: a failed run or unreadable text is an error,
// while a document without a devices object gives an empty list, for which plan_one() has its own
// reason. Entries of an unexpected shape are dropped one by one and don't spoil the rest.
Result<std::vector<Sim>> list_simulators(const Env& env, const fs::path& xcrun, const fs::path& cwd) {
  const Ran ran = exec(env, xcrun, {"simctl", "list", "devices", "unavailable", "-j"}, 60s, cwd);
  if (!ran.ok) return fail(std::string(kNoSimList));
  // Text printed before the first brace is cut off, and the parser is told to ignore what follows
  // the document.
  const auto brace = ran.text.find('{');
  if (brace == std::string::npos) return fail(std::string(kBadSimList));
  auto doc = json::parse(std::string_view(ran.text).substr(brace),
                         {.duplicates = json::Duplicates::KeepLast, .ignore_trailing = true});
  if (!doc) return fail(std::string(kBadSimList));

  std::vector<Sim> sims;
  const auto devices = doc->find("devices");
  if (devices == doc->end() || !devices->is_object()) return sims;
  // These views and pointers borrow from doc, which must stay alive and unchanged while they are
  // used.
  std::vector<std::pair<std::string_view, const json::Json*>> runtimes;
  for (const auto& [key, list] : devices->items()) runtimes.emplace_back(key, &list);
  // Sorting by key fixes the order of the runtimes. It compares text, not versions, so iOS-17-2
  // comes before iOS-9-0. Devices of one runtime keep the order Xcode gave them.
  std::stable_sort(runtimes.begin(), runtimes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, list] : runtimes) {
    if (!list->is_array()) continue;
    for (const auto& device : *list) {
      if (!device.is_object()) continue;
      const auto udid = device.find("udid");
      const auto available = device.find("isAvailable");
      // The strict form matters because the id later becomes a folder name in simulator_bytes()
      // and a command argument in plan_one(). A value that passes holds no slash and starts with a
      // hexadecimal digit, so it can't lead to another folder or be read as an option.
      if (udid == device.end() || !udid->is_string() || !canonical_udid(udid->get_ref<const std::string&>())) continue;
      // Only a device that plainly says isAvailable is false gets through. A missing flag or one
      // of another type leaves the device out, so nothing is put up for deletion on a guess.
      if (available == device.end() || !available->is_boolean() || available->get<bool>()) continue;
      Sim sim;
      sim.udid = udid->get<std::string>();
      const auto name = device.find("name");
      sim.name = name != device.end() && name->is_string() ? util::printable(name->get_ref<const std::string&>())
                                                           : std::string("Simulator");
      sim.runtime = readable_runtime(key);
      const auto why = device.find("availabilityError");
      if (why != device.end() && why->is_string()) sim.why = util::printable(why->get_ref<const std::string&>());
      sims.push_back(std::move(sim));
    }
  }
  return sims;
}

// The simulators' folders measured, one fresh sizer each; 0 without a home folder.
std::uint64_t simulator_bytes(const Env& env, const std::vector<Sim>& sims) {
  if (!env.home) return 0;
  const fs::path devices = *env.home / "Library/Developer/CoreSimulator/Devices";
  std::uint64_t total = 0;
  for (const auto& sim : sims) {
    const size::Sizer sizer;
    total = util::add_capped(total, sizer.size_path(devices / sim.udid));
  }
  return total;
}

// Builds the job for one table row, or gives the reason it can't be cleared now. The report may be
// null; kinds that take their size from the scan then get no path and 0 bytes.
Result<Job> plan_one(const Env& env, const Cache& row, const fs::path& cwd, const model::ScanReport* report,
                     std::chrono::milliseconds answer_limit = kAnswerLimit) {
  auto found = util::find_in(env.tool_dirs, row.program);
  if (!found) return fail(found.error());
  // A stub in /usr/bin can be there without the developer tools behind it, so finding the program
  // proves little until those are checked. Rows of kind XcodeTools skip this because their own
  // check, next, asks the same question.
  if (platform::system_bin_holds_stubs() && util::path_under(*found, "/usr/bin") && row.kind != Kind::XcodeTools) {
    if (auto tools = check(env, Kind::XcodeTools, *found, cwd, answer_limit); !tools) return fail(tools.error());
  }
  auto checked = check(env, row.kind, *found, cwd, answer_limit);
  if (!checked) return fail(checked.error());
  // Refers into checked, which has to outlive it. It holds a value for Docker only.
  const std::optional<std::string>& host = *checked;

  Job job;
  if (row.kind == Kind::Simulators) {
    auto sims = list_simulators(env, *found, cwd);
    if (!sims) return fail(sims.error());
    // Stopping here keeps the commands below from being built with no simulator ids in them.
    if (sims->empty()) return fail(std::string(kNoSims));
    job.sims = std::move(*sims);
  }

  for (const auto& words : row.commands) {
    std::vector<std::string> args;
    // Docker takes -H as a global option, so it has to stand before the subcommand. Naming the
    // host pins the run to the socket that was checked, even if the current context changes
    // between plan and run.
    if (host) args = {"-H", *host};
    args.insert(args.end(), words.begin(), words.end());
    if (row.kind == Kind::Simulators) {
      // The ids are fixed at planning time, so the run names just the simulators listed in the
      // job.
      for (const auto& sim : job.sims) args.push_back(sim.udid);
    }
    // The && matches how the commands are run: in order, with the first failure ending the job.
    if (!job.shown.empty()) job.shown += " && ";
    job.shown += shown(row.program, args);
    // This empties args, so shown() has to read it first.
    job.commands.push_back(std::move(args));
  }

  job.id = row.id;
  job.label = row.label;
  job.keeps = caches::note_text(row);
  job.program = *found;
  job.limit = row.timeout;
  const model::Finding* finding = nullptr;
  if (report) {
    if (const auto at = finding_for(*report, row)) finding = &report->global_findings[*at];
  }
  switch (row.kind) {
    case Kind::Docker:
      // Docker gets neither path nor bytes. Without a path the run measures no folder and relies
      // on the figure Docker prints itself.
      break;
    case Kind::Simulators:
      // Measured now from the simulators in the job; a finding in the report isn't used, and path
      // stays empty.
      job.bytes = simulator_bytes(env, job.sims);
      break;
    default:
      if (finding) {
        job.path = finding->path;
        job.bytes = finding->bytes;
      }
      // A tool that ended well and left its cache as it was can't clear it (Debian's pip
      // keeps the http-v2 folder newer pips fill): it isn't offered again until the cache grew.
      if (const auto left = left_as_it_was(env, row.id); left && !grown_since(job.bytes, *left)) {
        // The last end line logged for this id decides, so a later run that clears the cache lifts
        // the refusal. Without a finding, bytes is 0, which never counts as grown, so a recorded
        // leftover refuses the job then too.
        return fail(fmt::format("{} can't clear what's left of it ({})", row.program, util::human_bytes(*left)));
      }
  }
  return job;
}

}  // namespace

json::Json to_json(const Sim& sim) {
  json::Json j = json::Json::object();
  j["udid"] = sim.udid;
  j["name"] = sim.name;
  j["runtime"] = sim.runtime;
  j["why"] = sim.why;
  return j;
}

json::Json to_json(const Job& job) {
  json::Json j = json::Json::object();
  j["id"] = job.id;
  j["label"] = job.label;
  j["keeps"] = job.keeps;
  j["shown"] = job.shown;
  // Null when the scan gave no folder, and for Docker and simulator jobs.
  j["path"] = json::nullable(job.path);
  j["bytes"] = job.bytes;
  if (!job.sims.empty()) {
    json::Json sims = json::Json::array();
    for (const auto& s : job.sims) sims.push_back(to_json(s));
    j["sims"] = std::move(sims);
  }
  return j;
}

// Docker jobs add 0, since plan_one() sets no figure for them.
std::uint64_t Plan::bytes() const {
  std::uint64_t total = 0;
  for (const auto& job : jobs) total = util::add_capped(total, job.bytes);
  return total;
}

json::Json to_json(const Plan& plan) {
  json::Json jobs = json::Json::array();
  for (const auto& job : plan.jobs) jobs.push_back(to_json(job));
  json::Json skipped = json::Json::array();
  for (const auto& [name, reason] : plan.skipped) skipped.push_back(json::Json::array({name, reason}));
  json::Json j = json::Json::object();
  j["jobs"] = std::move(jobs);
  j["skipped"] = std::move(skipped);
  j["bytes"] = plan.bytes();
  return j;
}

// Arguments are joined by plain spaces without quoting, so the result is for reading and for the
// log, not for a shell. The run uses the argument lists in Job::commands.
std::string shown(std::string_view program, const std::vector<std::string>& args) {
  const auto joined = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += args[i];
    }
    return out;
  };
  // Ten arguments are shown in full; eleven become the first five and "(6 more)". A Docker host
  // counts as two of them, -H and the address.
  if (args.size() <= 10) return fmt::format("{} {}", program, joined(args.size()));
  return fmt::format("{} {} \u2026 ({} more)", program, joined(5), args.size() - 5);
}

// An empty optional in a success means the tool passed and there is no host to add. The tool
// argument plays no part for XcodeTools, which asks xcode-select instead.
Result<std::optional<std::string>> check(const Env& env, Kind kind, const fs::path& tool, const fs::path& cwd,
                                         std::chrono::milliseconds answer_limit) {
  switch (kind) {
    case Kind::Plain:
    case Kind::Simulators:
      return std::nullopt;
    case Kind::Yarn: {
      // Following the links shows a Corepack yarn by its real path, before anything is run.
      // realpath() allocates the buffer, so it is copied and then freed here.
      char* resolved = ::realpath(tool.c_str(), nullptr);
      if (!resolved) return fail(std::string(kCorepack));
      const std::string real(resolved);
      std::free(resolved);
      if (real.find("corepack") != std::string::npos) return fail(std::string(kCorepack));
      const Ran ran = exec(env, tool, {"--version"}, answer_limit, cwd);
      // Tested before the version, or a slow tool would be reported as Yarn 2 or later.
      if (ran.timed_out) return fail(no_answer(tool));
      // The dot is part of the test: 1.22.22 passes, while 3.6.1 and a made-up 10.0.0 don't.
      if (!ran.ok || !text::trim(ran.text).starts_with("1.")) return fail(std::string(kYarnBerry));
      return std::nullopt;
    }
    case Kind::XcodeTools: {
      const std::string select = util::system_tool(env, "xcode-select");
      // A result without a slash is a bare name, not a path, and is taken to mean the tool isn't
      // there.
      if (select.find('/') == std::string::npos) return fail(std::string(kNoDeveloperTools));
      const Ran ran = exec(env, select, {"-p"}, 10s, cwd);
      if (ran.timed_out) return fail(no_answer(select));
      const std::string folder(text::trim(ran.text));
      struct stat st{};
      // The printed folder has to exist as a directory, since the setting can outlast the folder.
      // The NUL test comes before stat(), which would otherwise see the path cut off at that byte.
      if (!ran.ok || folder.empty() || folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 ||
          !S_ISDIR(st.st_mode)) {
        return fail(std::string(kNoDeveloperTools));
      }
      return std::nullopt;
    }
    case Kind::Docker: {
      auto host = docker_host(env, tool, cwd);
      if (!host) return fail(host.error());
      return std::optional<std::string>(std::move(*host));
    }
  }
  return std::nullopt;
}

Result<std::string> docker_host(const Env& env, const fs::path& docker, const fs::path& cwd) {
  const Ran context = exec(env, docker, {"context", "inspect", "--format", "{{.Endpoints.docker.Host}}"}, 15s, cwd);
  if (context.timed_out) return fail(no_answer(docker));
  if (!context.ok) return fail(std::string(kDockerNotSetUp));
  const auto lines = text::lines(context.text);
  const std::string host(lines.empty() ? std::string_view() : text::trim(lines.front()));
  constexpr std::string_view kScheme = "unix://";
  if (!host.starts_with(kScheme)) return fail(std::string(kDockerElsewhere));
  const std::string socket = host.substr(kScheme.size());

  struct stat st{};
  // stat() follows links, so the type and owner tests below look at the link's target.
  if (socket.find('\0') != std::string::npos || ::stat(socket.c_str(), &st) != 0) {
    return fail(std::string(kDockerNotRunning));
  }
  if (!S_ISSOCK(st.st_mode)) return fail(std::string(kNotSocket));
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fail(std::string(kForeignSocket));
  if (const fs::path parent = fs::path(socket).parent_path(); !parent.empty()) {
    struct stat ps{};
    if (::stat(parent.c_str(), &ps) != 0) return fail(os_error_text(errno));
    // Where anyone may write and the sticky bit is missing, another user could swap the socket for
    // their own. Mode 1777 passes, 0777 doesn't.
    if ((ps.st_mode & S_IWOTH) && !(ps.st_mode & S_ISVTX)) return fail(std::string(kOpenSocketFolder));
  }

  // Asked through the checked host itself, so the answer comes from the socket the job will use.
  // Reading a context needs no daemon, which is why a stopped one shows up only here.
  const Ran info = exec(env, docker, {"-H", host, "info", "--format", "{{.ServerVersion}}"}, 20s, cwd);
  if (info.timed_out) return fail(no_answer(docker));
  if (!info.ok) return fail(std::string(kDockerNotRunning));
  return host;
}

std::optional<std::size_t> finding_for(const model::ScanReport& report, const Cache& row) {
  const auto& findings = report.global_findings;
  // Two passes, so a match by id wins even when a match by label stands earlier in the list.
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (findings[i].cleaner == row.id) return i;
  }
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (!findings[i].cleaner && findings[i].label == row.label) return i;
  }
  return std::nullopt;
}

Plan plan(const Env& env, const std::vector<std::string>& ids, const model::ScanReport* report,
          std::chrono::milliseconds answer_limit) {
  Plan out;
  auto run_dir = RunDir::make(env);
  if (!run_dir) {
    // Each id is listed with the same reason, repeats included, because they are filtered only
    // further down.
    for (const auto& id : ids) out.skipped.emplace_back(id, run_dir.error());
    return out;
  }
  std::set<std::string, std::less<>> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    const Cache* row = find(id);
    if (!row) {
      // An unknown id has no label, so it is listed under the id itself; known rows are listed
      // under their label.
      out.skipped.emplace_back(id, std::string(kUnknown));
      continue;
    }
    auto job = plan_one(env, *row, run_dir->path(), report, answer_limit);
    if (job) out.jobs.push_back(std::move(*job));
    else out.skipped.emplace_back(std::string(row->label), std::move(job.error()));
  }
  return out;
}

std::map<std::string, std::string, std::less<>> unclearable(const Env& env, const model::ScanReport& report) {
  std::map<std::string, std::string, std::less<>> out;
  auto run_dir = RunDir::make(env);
  if (!run_dir) return out;
  std::set<std::string, std::less<>> asked;
  for (const auto& f : report.global_findings) {
    // A finding without a cleaner has no key to report under and is passed over, even if
    // finding_for() could match it by label.
    if (!f.cleaner || !asked.insert(*f.cleaner).second) continue;
    const Cache* row = find(*f.cleaner);
    if (!row) {
      out.emplace(*f.cleaner, std::string(kUnknown));
      continue;
    }
    // A missing entry for these two kinds therefore says nothing about whether they can be
    // cleared.
    if (row->kind == Kind::Docker || row->kind == Kind::Simulators) continue;
    if (auto job = plan_one(env, *row, run_dir->path(), &report); !job) out.emplace(*f.cleaner, std::move(job.error()));
  }
  return out;
}

}  // namespace dustpail::caches
