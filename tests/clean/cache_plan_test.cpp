// Planning tool-cache clearing against fake tools in a temp tool folder: ids, the tool search,
// yarn's and Docker's checks with sockets and folders made here, the simulator listing, and
// the bytes taken from a saved scan.
#include "core/clean/cache_plan.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/cache.h"
#include "core/base/state.h"
#include "core/base/util.h"
#include "core/clean/cache_run.h"
#include "core/scan/size.h"
#include "tests/clean/cache_fixture.h"
#include "tests/support/trees.h"

namespace dustpail::caches {
namespace {

namespace t = dustpail::testing;
using namespace std::chrono_literals;
using Skipped = std::vector<std::pair<std::string, std::string>>;

// A unix socket file at the path (the listening descriptor is closed again; the file stays).
void make_socket(const fs::path& path) {
  // bind makes the socket file but not the folders above it.
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array. The path must be strictly shorter than it, as strcpy also writes
  // the closing NUL; a very deep temp folder fails here instead of writing past the end.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  // bind alone makes the file. Nothing needs to answer on it, because the fake docker replies by
  // itself without connecting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// Cleaner and path are optional so that a test can make a finding that names no job and can be
// matched by its label alone.
model::Finding global_finding(const std::string& label, std::optional<std::string> cleaner, std::uint64_t bytes,
                              std::optional<std::string> path) {
  model::Finding f;
  f.id = label;
  f.detector = "pm_cache";
  f.tier = model::Tier::Redownloadable;
  f.label = label;
  f.cleaner = std::move(cleaner);
  f.bytes = bytes;
  f.path = std::move(path);
  return f;
}

// Six ids give four results: the repeated "npm" and "nope" count once, at their first place. An
// unknown id is skipped under the id itself, a known one under its label.
TEST(CachePlan, IdsOnceSkippedUnderIdOrLabel) {
  t::CacheWorld w;
  const auto npm = w.tool("npm", "exit 0");
  const Plan p = plan(w.env, {"npm", "nope", "npm", "pnpm", "nope", "cocoapods"}, nullptr);
  ASSERT_EQ(p.jobs.size(), 1u);
  const Job& job = p.jobs[0];
  EXPECT_EQ(job.id, "npm");
  EXPECT_EQ(job.label, "npm cache");
  EXPECT_EQ(job.keeps, "npm downloads packages again on the next install.");
  EXPECT_EQ(job.shown, "npm cache clean --force");
  EXPECT_EQ(job.path, std::nullopt);
  EXPECT_EQ(job.bytes, 0u);
  EXPECT_EQ(job.program, npm);
  // The commands hold arguments alone. The program is kept apart as the full path that was found,
  // while the shown text has its short name.
  EXPECT_EQ(job.commands, (std::vector<std::vector<std::string>>{{"cache", "clean", "--force"}}));
  EXPECT_EQ(job.limit, 300s);
  EXPECT_EQ(p.skipped, (Skipped{{"nope", "DustPail doesn't know how to clear this"},
                                {"pnpm store", "pnpm isn't installed"},
                                {"CocoaPods cache", "pod isn't installed"}}));
  // Program, commands and limit stay out of the JSON, and a job without simulators has no "sims"
  // key.
  EXPECT_EQ(json::compact(to_json(p)),
            R"({"jobs":[{"id":"npm","label":"npm cache","keeps":"npm downloads packages again on the next install.",)"
            R"("shown":"npm cache clean --force","path":null,"bytes":0}],"skipped":[["nope","DustPail doesn't know )"
            R"(how to clear this"],["pnpm store","pnpm isn't installed"],["CocoaPods cache","pod isn't installed"]],)"
            R"("bytes":0})");

  EXPECT_TRUE(plan(w.env, {}, nullptr).jobs.empty());

  // A tool others can change is refused with the trust test's reason.
  ::chmod(npm.c_str(), 0777);
  EXPECT_EQ(plan(w.env, {"npm"}, nullptr).skipped,
            (Skipped{{"npm cache", fmt::format("{} can be changed by other users", npm.string())}}));
}

// The run folder is tried before the ids are looked at. So the repeated "npm" is listed twice and
// under its id, not its label, unlike in a plan that gets as far as the tools.
TEST(CachePlan, WithoutARunFolderEveryIdAsGivenIsSkipped) {
  t::CacheWorld w;
  w.tool("npm", "exit 0");
  t::write_file(w.home() / "state-file", "");
  w.env.state_dir = w.home() / "state-file";
  const std::string why =
      fmt::format("{} isn't a real folder. Move it aside, then open DustPail again.", (w.home() / "state-file").string());
  const Plan p = plan(w.env, {"npm", "npm", "nope"}, nullptr);
  EXPECT_TRUE(p.jobs.empty());
  EXPECT_EQ(p.skipped, (Skipped{{"npm", why}, {"npm", why}, {"nope", why}}));
}

TEST(CachePlan, SystemFolderToolsNeedNoDeveloperToolsHere) {
  if (!fs::exists("/usr/bin/pip3")) GTEST_SKIP() << "no pip3 in /usr/bin";
  t::CacheWorld w;
  // This replaces the world's own tool folder, so the machine's real pip3 is the one found.
  w.env.tool_dirs = {"/usr/bin"};
  const Plan p = plan(w.env, {"pip"}, nullptr);
  // The message is evaluated just when the check fails, so skipped[0] isn't read while the list is
  // empty.
  EXPECT_TRUE(p.skipped.empty()) << p.skipped[0].second;
  ASSERT_EQ(p.jobs.size(), 1u);
  EXPECT_EQ(p.jobs[0].program, fs::path("/usr/bin/pip3"));
}

// xcode-select is looked for in system_dirs, a separate folder here, not among the tools. It
// passes when it ends well and prints a folder that exists; the spaces around the path in the
// first case are trimmed. A good path with exit status 2 still counts as missing, and so does an
// empty answer.
TEST(CacheCheck, DeveloperToolsAnswerWithAnExistingFolder) {
  t::CacheWorld w;
  const fs::path system = w.home() / "system-bin";
  fs::create_directories(system);
  ::chmod(system.c_str(), 0755);
  w.env.system_dirs = {system};
  const std::string missing = "Xcode's developer tools aren't installed";
  EXPECT_EQ(t::error_of(check(w.env, Kind::XcodeTools, w.tools() / "pip3", w.home())), missing);
  struct Case {
    std::string body;
    bool passes;
  } cases[] = {
      {"[ \"$1\" = -p ] && echo '  " + w.home().string() + "  '", true},
      {"echo " + (w.home() / "nowhere").string(), false},
      {"echo " + w.home().string() + "; exit 2", false},
      {"echo", false},
  };
  for (const auto& c : cases) {
    // The script is written anew for each case, and the last one, which prints an empty line,
    // stays in place for the check after the loop.
    t::write_file(system / "xcode-select", "#!/bin/sh\n" + c.body + "\n", 0755);
    const auto r = check(w.env, Kind::XcodeTools, w.tools() / "pip3", w.home());
    EXPECT_EQ(t::error_of(r), c.passes ? "" : missing) << c.body;
    if (r) {
      EXPECT_EQ(*r, std::nullopt);
    }
  }
  // A plain tool doesn't depend on the developer tools: it passes although the xcode-select left
  // by the last case gives no folder.
  EXPECT_EQ(check(w.env, Kind::Plain, w.tools() / "pip3", w.home()), std::nullopt);
}

// The version is trimmed before it is read, as the space in " 1.22.19" shows. A failing yarn isn't
// believed even when it prints a version 1, and the Corepack case is refused although its version
// would do.
TEST(CachePlan, YarnMustBeVersionOneOutsideCorepack) {
  struct Case {
    const char* name;
    const char* version_output;
    int status;
    bool under_corepack;
    const char* reason;  // nullptr: planned
  } cases[] = {
      {"classic", " 1.22.19\n", 0, false, nullptr},
      {"berry", "3.6.1\n", 0, false, "Yarn 2 and later keep their cache in each project"},
      {"failing", "1.22.19\n", 1, false, "Yarn 2 and later keep their cache in each project"},
      {"corepack", "1.22.19\n", 0, true, "Yarn is managed by Corepack, which keeps caches per project"},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    // The explicit exit sets the script's status. Without it the status would be that of the test
    // for --version, which fails for other arguments.
    const std::string body = fmt::format("[ \"$1\" = --version ] && printf '{}'\nexit {}", c.version_output, c.status);
    if (c.under_corepack) {
      const fs::path real = w.home() / "corepack" / "shims" / "yarn";
      t::write_file(real, "#!/bin/sh\n" + body + "\n", 0755);
      // The tool folder holds just a link, with "corepack" in the path of its target. The plan has
      // to follow the link to see who manages this yarn.
      fs::create_symlink(real, w.tools() / "yarn");
    } else {
      w.tool("yarn", body);
    }
    const Plan p = plan(w.env, {"yarn"}, nullptr);
    if (c.reason) {
      EXPECT_TRUE(p.jobs.empty()) << c.name;
      EXPECT_EQ(p.skipped, (Skipped{{"Yarn cache", c.reason}})) << c.name;
    } else {
      ASSERT_EQ(p.jobs.size(), 1u) << c.name;
      EXPECT_EQ(p.jobs[0].shown, "yarn cache clean");
    }
  }
}

// A Yarn that doesn't answer its version in time says so, not that it is Yarn 2: the plan keeps
// nothing of it and asks again, and a Yarn that answers then is planned.
TEST(CachePlan, AYarnThatDoesntAnswerInTimeIsAskedAgain) {
  t::CacheWorld w;
  // exec puts the sleep in the shell's place, so the process that is asked is itself the one that
  // doesn't answer for 600 seconds.
  w.tool("yarn", "[ \"$1\" = --version ] && exec /bin/sleep 600\nexit 0");
  // The last argument limits how long a tool may take over its answer. One second keeps the test
  // short; the later plan leaves it at the default.
  const Plan late = plan(w.env, {"yarn"}, nullptr, 1s);
  EXPECT_TRUE(late.jobs.empty());
  EXPECT_EQ(late.skipped, (Skipped{{"Yarn cache", "yarn didn't answer in time"}}));

  w.tool("yarn", "[ \"$1\" = --version ] && echo 1.22.19\nexit 0");
  const Plan again = plan(w.env, {"yarn"}, nullptr);
  EXPECT_TRUE(again.skipped.empty());
  ASSERT_EQ(again.jobs.size(), 1u);
  EXPECT_EQ(again.jobs[0].shown, "yarn cache clean");
}

// A tool that ended well but left its cache as it was (Debian's pip keeps the http-v2 folder)
// can't clear it: after that clearing, and after a fresh scan that finds the cache as it was,
// neither the plan nor the page offers it, and both say what the tool can't do. Once the cache
// holds more than the tool left, or a later clearing of it ended well, it is offered again.
TEST(CachePlan, ACacheItsToolLeftAsItWasIsNotOfferedAgain) {
  t::CacheWorld w;
  const fs::path cache = w.home() / ".cache/pip";
  t::allocate_file(cache / "http-v2/blob", 8'000'000);
  w.tool("pip3", "exit 0");
  // It measures the folder at each call, so a report made after a change to the cache holds the
  // new size.
  const auto scanned = [&] {  // the report as a fresh scan gives it
    model::ScanReport report;
    report.global_findings = {global_finding("pip cache", "pip", size::Sizer().size_path(cache), cache.string())};
    return report;
  };
  const std::string reason = "pip3 can't clear what's left of it (8 MB)";
  auto report = scanned();
  // The scan is saved before the clearing because clear lowers the saved one, which the loop below
  // reads back.
  state::save_cache(w.env, report);
  const auto first = plan(w.env, {"pip"}, &report);
  ASSERT_EQ(first.jobs.size(), 1u);
  EXPECT_TRUE(unclearable(w.env, report).empty());

  const auto cleared = clear(w.env, first.jobs);
  ASSERT_TRUE(cleared) << cleared.error().text;
  ASSERT_EQ(cleared->outcomes.size(), 1u);
  // The tool's exit status was 0. What makes this a failure is that the folder is as large as
  // before.
  EXPECT_FALSE(cleared->outcomes[0].ok);
  // Both reports have to give the same answer: the saved one as the clearing left it, and one
  // measured anew.
  for (const auto& now : {*state::read_cache(w.env), scanned()}) {
    const auto again = plan(w.env, {"pip"}, &now);
    EXPECT_TRUE(again.jobs.empty());
    EXPECT_EQ(again.skipped, (Skipped{{"pip cache", reason}}));
    EXPECT_EQ(unclearable(w.env, now), (std::map<std::string, std::string, std::less<>>{{"pip", reason}}));
  }

  // A little more is still what the tool left; a cache that grew is offered again.
  t::allocate_file(cache / "http/small", 50'000);
  // The assignment gives back `report` itself, so the pointer is to a variable that outlives the
  // call, not to a temporary.
  EXPECT_EQ(plan(w.env, {"pip"}, &(report = scanned())).skipped, (Skipped{{"pip cache", reason}}));
  // About 50 KB more than was left is still refused and about 3 MB more is offered, so the margin
  // for "grew" lies between the two.
  t::allocate_file(cache / "http/more", 3'000'000);
  EXPECT_EQ(plan(w.env, {"pip"}, &(report = scanned())).jobs.size(), 1u);

  // So is one whose latest clearing ended well.
  fs::remove_all(cache / "http");
  // Back at its old size, the cache is refused again: the earlier failure in the log still holds,
  // and growth had set it aside just while it lasted.
  report = scanned();
  EXPECT_TRUE(plan(w.env, {"pip"}, &report).jobs.empty());
  w.tool("pip3", "/bin/rm -rf " + (cache / "http-v2").string());
  const fs::path log = w.state() / "caches.jsonl";
  Job job = first.jobs[0];
  // run is called directly with the state folder's log, so its end line becomes the latest word on
  // pip. The same 8 MB that were refused before are then offered.
  EXPECT_TRUE(run(w.env, job, "20250304-050607-beef", log).ok);
  t::allocate_file(cache / "http-v2/blob", 8'000'000);
  EXPECT_EQ(plan(w.env, {"pip"}, &(report = scanned())).jobs.size(), 1u);
}

// The two statuses are the exit statuses of the "context" and "info" calls. Left out, they are 0
// and both calls succeed.
struct DockerSetup {
  std::string host_output;  // what "context inspect" prints
  int context_status = 0;
  int info_status = 0;
};

// A fake docker that answers the context and info questions and notes every call.
fs::path docker_tool(const t::CacheWorld& w, const DockerSetup& s) {
  // The answer goes through a file, so carriage returns and line ends in it need no quoting in the
  // script.
  const fs::path answer = w.home() / "docker-host.txt";
  t::write_file(answer, s.host_output);
  return w.tool("docker", fmt::format("echo \"$@\" >> {calls}\n"
                                      "case \"$1\" in\n"
                                      "  context) /bin/cat {answer}; exit {context} ;;\n"
                                      "  -H) [ \"$3\" = info ] && echo 27.0.1 && exit {info} ;;\n"
                                      "esac\n"
                                      "exit 9",
                                      fmt::arg("calls", (w.home() / "docker-calls.txt").string()),
                                      fmt::arg("answer", answer.string()), fmt::arg("context", s.context_status),
                                      fmt::arg("info", s.info_status)));
}

TEST(CachePlan, DockerRefusals) {
  t::CacheWorld w;
  const fs::path base = w.home() / "sockets";
  const fs::path good = base / "safe" / "docker.sock";
  make_socket(good);
  const fs::path open_folder = base / "open" / "docker.sock";
  make_socket(open_folder);
  ::chmod(open_folder.parent_path().c_str(), 0777);
  const fs::path plain_file = base / "safe" / "not-a-socket";
  t::write_file(plain_file, "");

  struct Case {
    std::string name;
    DockerSetup setup;
    std::string reason;
  } cases[] = {
      {"no context", {"", 1, 0}, "Docker isn't set up"},
      {"tcp", {"tcp://10.0.0.5:2376\n", 0, 0}, "Docker points at another machine, so DustPail leaves it alone"},
      {"empty", {"\n", 0, 0}, "Docker points at another machine, so DustPail leaves it alone"},
      {"missing socket", {"unix://" + (base / "gone.sock").string() + "\n", 0, 0}, "Docker isn't running"},
      {"regular file", {"unix://" + plain_file.string() + "\n", 0, 0}, "Docker's address isn't a local socket"},
      {"open folder", {"unix://" + open_folder.string() + "\n", 0, 0},
       "Docker's socket sits in a folder anyone can change"},
      {"not answering", {"unix://" + good.string() + "\n", 0, 1}, "Docker isn't running"},
  };
  for (const auto& c : cases) {
    docker_tool(w, c.setup);
    const Plan p = plan(w.env, {"docker"}, nullptr);
    EXPECT_TRUE(p.jobs.empty()) << c.name;
    EXPECT_EQ(p.skipped, (Skipped{{"Docker build cache", c.reason}})) << c.name;
  }

  // Giving a file to another user needs root, so this case is left out for other users.
  if (t::is_root()) {
    const fs::path foreign = base / "foreign" / "docker.sock";
    make_socket(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    docker_tool(w, {"unix://" + foreign.string() + "\n"});
    EXPECT_EQ(plan(w.env, {"docker"}, nullptr).skipped,
              (Skipped{{"Docker build cache", "Docker's socket belongs to another user"}}));
  }
}

TEST(CachePlan, DockerJobTalksToTheCheckedSocket) {
  t::CacheWorld w;
  // A socket in a folder anyone may write but only owners may rename in (like /tmp) is fine.
  const fs::path sock = w.home() / "run" / "docker.sock";
  make_socket(sock);
  ::chmod(sock.parent_path().c_str(), 01777);
  const std::string host = "unix://" + sock.string();
  // Just the first line counts, without its spaces and carriage return. The second address must
  // not turn up in the job.
  docker_tool(w, {"  " + host + "\r\nunix:///elsewhere.sock\n"});

  model::ScanReport report;
  report.global_findings = {global_finding("Docker build cache", "docker", 9'000, "/var/lib/docker")};
  const Plan p = plan(w.env, {"docker"}, &report);
  ASSERT_EQ(p.jobs.size(), 1u) << p.skipped[0].second;
  const Job& job = p.jobs[0];
  // Both commands name the checked socket with -H. Without it, a change of Docker's context after
  // the plan could send them elsewhere.
  EXPECT_EQ(job.commands, (std::vector<std::vector<std::string>>{
                              {"-H", host, "builder", "prune", "--builder", "default", "--force"},
                              {"-H", host, "image", "prune", "--force"}}));
  // The && matches how the job runs: the second command is left out when the first fails.
  EXPECT_EQ(job.shown, fmt::format("docker -H {0} builder prune --builder default --force && "
                                   "docker -H {0} image prune --force",
                                   host));
  EXPECT_EQ(job.bytes, 0u);  // freed inside Docker's disk image, never the scan's figure
  EXPECT_EQ(job.path, std::nullopt);
  EXPECT_EQ(job.limit, 600s);
  // fmt turns each doubled brace into one, so four give the two that Docker's template needs. The
  // exact text also shows that planning asks two questions and prunes nothing.
  EXPECT_EQ(t::text_of(w.home() / "docker-calls.txt"),
            fmt::format("context inspect --format {{{{.Endpoints.docker.Host}}}}\n"
                        "-H {} info --format {{{{.ServerVersion}}}}\n",
                        host));
}

// Writes a fake xcrun that prints the listing (or fails) for "simctl list devices unavailable -j".
void xcrun_tool(const t::CacheWorld& w, const std::string& listing, int status = 0) {
  const fs::path out = w.home() / "simctl.json";
  t::write_file(out, listing);
  // "$*" joins the arguments with spaces, so a question worded in another way ends with status 7
  // and no listing.
  w.tool("xcrun", fmt::format("[ \"$*\" = 'simctl list devices unavailable -j' ] || exit 7\n/bin/cat {}\nexit {}",
                              out.string(), status));
}

constexpr const char* kA = "A1B2C3D4-0000-4000-8000-00000000000A";  // upper-case digits are fine
constexpr const char* kF = "f0000000-0000-4000-8000-00000000000f";
constexpr const char* kG = "90000000-0000-4000-8000-000000000009";
constexpr const char* kH = "80000000-0000-4000-8000-000000000008";

TEST(CachePlan, SimulatorListing) {
  t::CacheWorld w;
  // fmt needs the doubled braces. The text before and after the JSON object has to be passed over,
  // including the lone brace at the end. Entries are dropped when isAvailable is true, missing or
  // the text "false", when the id has a misplaced dash, a "g" or a digit too many, and when the
  // device is no object. The tvOS entry is an object where a list belongs; taking it would name kG
  // twice.
  const std::string listing = fmt::format(R"(xcrun: note: using the newest runtime
{{"devices": {{
  "com.apple.CoreSimulator.SimRuntime.iOS-17-2": [
    {{"udid": "{A}", "isAvailable": false, "name": "iPhone 15", "availabilityError": "runtime profile not found"}},
    {{"udid": "10000000-0000-4000-8000-000000000001", "isAvailable": true, "name": "available"}},
    {{"udid": "20000000-0000-4000-8000-000000000002", "name": "no isAvailable"}},
    {{"udid": "30000000-0000-4000-8000-000000000003", "isAvailable": "false"}},
    {{"udid": "4000000-00000-4000-8000-000000000004", "isAvailable": false}},
    {{"udid": "50000000-0000-4000-8000-00000000000g", "isAvailable": false}},
    {{"udid": "60000000-0000-4000-8000-0000000000066", "isAvailable": false}},
    "not a device"
  ],
  "watchOS": [{{"udid": "{H}", "isAvailable": false, "name": "Watch"}}],
  "com.apple.CoreSimulator.SimRuntime.iOS-16-4": [
    {{"udid": "{F}", "isAvailable": false, "name": "Old\u0007Phone", "availabilityError": "gone\ttoo"}},
    {{"udid": "{G}", "isAvailable": false, "availabilityError": 5}}
  ],
  "com.apple.CoreSimulator.SimRuntime.tvOS-17-0": {{"udid": "{G}", "isAvailable": false}}
}}}}
trailing text the listing ignores {{ )",
                                          fmt::arg("A", kA), fmt::arg("F", kF), fmt::arg("G", kG), fmt::arg("H", kH));
  xcrun_tool(w, listing);
  const fs::path devices = w.home() / "Library/Developer/CoreSimulator/Devices";
  t::write_file(devices / kF / "data.img", std::string(40'000, 'x'));
  t::write_file(devices / kA / "data.img", std::string(90'000, 'y'));
  // Two of the four simulators have folders, with 40000 and 90000 bytes. The other two add
  // nothing.
  const std::uint64_t expected = size::Sizer().size_path(devices / kF) + size::Sizer().size_path(devices / kA);
  ASSERT_GT(expected, 130'000u);

  model::ScanReport report;
  // The scan's 5 bytes and its path are there to be ignored: the job's figure is measured from the
  // device folders.
  report.global_findings = {global_finding("Old iOS simulators", "simulators", 5, "/sims")};
  const Plan p = plan(w.env, {"simulators"}, &report);
  ASSERT_EQ(p.jobs.size(), 1u) << p.skipped[0].second;
  const Job& job = p.jobs[0];
  // The order is by runtime, iOS 16 4 before iOS 17 2 before watchOS. Sorted by id, kH would come
  // first and kF last. Control characters become "?", a missing name becomes "Simulator", and a
  // reason that isn't text becomes empty.
  const std::vector<Sim> sims = {
      {kF, "Old?Phone", "iOS 16 4", "gone?too"},
      {kG, "Simulator", "iOS 16 4", ""},
      {kA, "iPhone 15", "iOS 17 2", "runtime profile not found"},
      {kH, "Watch", "watchOS", ""},
  };
  EXPECT_EQ(job.sims, sims);
  EXPECT_EQ(job.commands, (std::vector<std::vector<std::string>>{{"simctl", "delete", kF, kG, kA, kH}}));
  EXPECT_EQ(job.shown, fmt::format("xcrun simctl delete {} {} {} {}", kF, kG, kA, kH));
  EXPECT_EQ(job.bytes, expected);
  EXPECT_EQ(job.path, std::nullopt);
  EXPECT_EQ(p.bytes(), expected);
  EXPECT_EQ(json::compact(to_json(job.sims[0])),
            fmt::format(R"({{"udid":"{}","name":"Old?Phone","runtime":"iOS 16 4","why":"gone?too"}})", kF));
  const auto j = to_json(job);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "keeps", "shown", "path", "bytes", "sims"}));

  // Without a home folder nothing is measured.
  w.env.home.reset();
  EXPECT_EQ(plan(w.env, {"simulators"}, &report).jobs.at(0).bytes, 0u);
}

// A listing with a failing status isn't read at all, even if it is well formed. JSON without
// "devices" is no error: it has no old simulators, like a listing where each one is available.
TEST(CachePlan, SimulatorListingFailures) {
  struct Case {
    std::string listing;
    int status;
    std::string reason;
  } cases[] = {
      {R"({"devices":{}})", 1, "Xcode didn't list its simulators"},
      {"no listing here", 0, "Xcode's simulator list wasn't readable"},
      {R"(note {"devices": [)", 0, "Xcode's simulator list wasn't readable"},
      {R"({"devices":{"iOS-17":[{"udid":"10000000-0000-4000-8000-000000000001","isAvailable":true}]}})", 0,
       "No old simulators to delete"},
      {R"({"runtimes":[]})", 0, "No old simulators to delete"},
  };
  for (const auto& c : cases) {
    t::CacheWorld w;
    xcrun_tool(w, c.listing, c.status);
    const Plan p = plan(w.env, {"simulators"}, nullptr);
    EXPECT_TRUE(p.jobs.empty()) << c.listing;
    EXPECT_EQ(p.skipped, (Skipped{{"Old iOS simulators", c.reason}})) << c.listing;
  }
}

TEST(CachePlan, ShownCutsLongArgumentLists) {
  std::vector<std::string> args = {"simctl", "delete"};
  for (int i = 1; i <= 8; ++i) args.push_back(fmt::format("u{}", i));
  EXPECT_EQ(shown("xcrun", args), "xcrun simctl delete u1 u2 u3 u4 u5 u6 u7 u8");
  for (int i = 9; i <= 12; ++i) args.push_back(fmt::format("u{}", i));
  // Of 14 arguments the first five stay and 14 - 5 = 9 are counted. Ten are still shown in full
  // above.
  EXPECT_EQ(shown("xcrun", args), "xcrun simctl delete u1 u2 u3 \u2026 (9 more)");
  EXPECT_EQ(shown("pnpm", {"store", "prune"}), "pnpm store prune");
}

TEST(CachePlan, BytesAndPathFromTheSavedScan) {
  t::CacheWorld w;
  w.tool("npm", "exit 0");
  w.tool("pip3", "exit 0");
  w.tool("uv", "exit 0");
  model::ScanReport report;
  // A finding that names a cleaner belongs to that job alone, whatever its label says: the second
  // goes to uv, not to pip. Label matches serve findings without a cleaner, and a cleaner match
  // wins over an earlier label match, so npm gets 7 bytes and not 5. The total is 7 + 11 + 3 = 21.
  report.global_findings = {
      global_finding("npm cache", std::nullopt, 5, "/label-match"),
      global_finding("pip cache", "uv", 3, "/wrong-label-but-cleaner"),
      global_finding("something", "npm", 7, "/cleaner-match"),
      global_finding("pip cache", std::nullopt, 11, "/pip"),
  };
  const Plan p = plan(w.env, {"npm", "pip", "uv"}, &report);
  ASSERT_EQ(p.jobs.size(), 3u);
  EXPECT_EQ(p.jobs[0].path, "/cleaner-match");
  EXPECT_EQ(p.jobs[0].bytes, 7u);
  EXPECT_EQ(p.jobs[1].path, "/pip");
  EXPECT_EQ(p.jobs[1].bytes, 11u);
  EXPECT_EQ(p.jobs[2].path, "/wrong-label-but-cleaner");
  EXPECT_EQ(p.bytes(), 21u);

  const Plan bare = plan(w.env, {"npm", "pip"}, nullptr);
  EXPECT_EQ(bare.bytes(), 0u);
  EXPECT_EQ(bare.jobs[0].path, std::nullopt);
}

}  // namespace
}  // namespace dustpail::caches
