// The Space and Speed rooms' commands through cmdhost: clearing tool caches with fake package
// managers handed over by --tools, stopping real processes the test starts, the speed report
// with a loopback model server on --model-port, and backup exclusions with and without a fake
// tmutil.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/model.h"
#include "core/base/state.h"
#include "core/scan/size.h"
#include "tests/app/cmdhost.h"
#include "tests/clean/cache_fixture.h"
#include "tests/clean/fake_tmutil.h"
#include "tests/clean/fixture.h"
#include "tests/clean/model_server.h"
#include "tests/support/background.h"
#include "tests/support/support.h"

namespace dustpail::app {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;

// The sizes are invented and much larger than the real folder, which holds a 100,000-byte blob.
// That gap lets the run test tell a finding that was measured again from one that kept its saved
// number. The sum, 4,003,000,000,000, also needs more than 32 bits.
constexpr std::uint64_t kNpmBytes = 4'000'000'000'000;
constexpr std::uint64_t kPnpmBytes = 3'000'000'000;

// A home with a saved scan whose global findings are the npm and pnpm caches, and a tool
// folder (given to cmdhost with --tools) holding an npm that clears and a pnpm that fails.
class SpaceWorld {
 public:
  // Everything is on disk before a CmdHost exists: tests construct this first, then pass `world`
  // and `options()` to the host. A test that wants another tool behaviour rewrites the script
  // between those two steps.
  SpaceWorld() {
    // The mode is set by hand after this because a newly created folder otherwise depends on the
    // umask of whoever runs the tests.
    fs::create_directories(tools());
    ::chmod(tools().c_str(), 0755);
    t::write_file(npm_cache() / "content-v2/blob", std::string(100'000, 'x'));
    // The script ignores its arguments and removes `content-v2` but not `_cacache` itself, so the
    // folder named by the finding still exists and can be measured after the run.
    t::write_file(tools() / "npm", "#!/bin/sh\n/bin/rm -rf " + (npm_cache() / "content-v2").string() + "\necho cleaned\n",
                  0755);
    // The message goes to stderr and the exit code is 1. The run test expects exactly this line,
    // without its newline, as the `detail` of the failed job.
    t::write_file(tools() / "pnpm", "#!/bin/sh\necho 'ERR_PNPM_STORE_LOCKED the store is in use' >&2\nexit 1\n", 0755);
    model::ScanReport report;
    model::Finding npm = t::cache_finding("npm", "npm cache", kNpmBytes);
    // The finding has to point at the folder the fake npm empties, otherwise the run would have no
    // real loss to measure. No path is set here for pnpm, and its job is expected to report a null
    // `freed`.
    npm.path = npm_cache().string();
    report.global_findings = {npm, t::cache_finding("pnpm", "pnpm store", kPnpmBytes)};
    state::save_cache(world.env(), report);
  }

  const fs::path& home() const { return world.home(); }
  fs::path tools() const { return world.home() / "tools"; }
  fs::path npm_cache() const { return world.home() / ".npm/_cacache"; }
  std::vector<std::string> options() const { return {"--tools", tools().string()}; }

  t::World world;
};

// Sends one command, expects success and unwraps `value`. It also serves commands that are not
// previews, such as `history` and `speed_get`. The check doesn't stop the test, so a refusal shows
// up here first with the whole reply printed.
Json preview_of(CmdHost& host, int id, const char* cmd, Json args) {
  const Json got = host.call(request(id, "main", cmd, std::move(args)));
  EXPECT_EQ(got["ok"], true) << got.dump();
  return got["value"];
}

// Keeps the order of the jobs, so comparing the result also checks the order in which they were
// planned.
std::vector<std::string> ids_of(const Json& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j["id"].get<std::string>());
  return out;
}

TEST(SpaceCommands, CachesPreviewLimitsAndSkippedNames) {
  SpaceWorld w;
  CmdHost host(w.world, {}, w.options());
  // The limit counts the ids as sent, before repeats are dropped: 33 copies of one name are
  // refused, while 32 copies pass and end up as a single skipped entry.
  std::vector<std::string> many(33, "nope");
  const auto thirty_two = std::vector<std::string>(32, "nope");
  expect_rows(host, {{"main", "caches_preview", {{"ids", many}}, nullptr, "Too many cleaners at once."}});

  const Json unknown = preview_of(host, 2, "caches_preview", {{"ids", thirty_two}});
  // With no job planned there is nothing to confirm, so no token is given out, yet the command
  // still succeeds and explains itself through `skipped`.
  EXPECT_EQ(unknown["token"], nullptr);
  EXPECT_EQ(unknown["jobs"], Json::array());
  EXPECT_EQ(unknown["bytes"], 0);
  EXPECT_EQ(unknown["skipped"].size(), 1u);  // a repeated id is planned once
  EXPECT_EQ(unknown["skipped"][0], Json::array({"nope", "DustPail doesn't know how to clear this"}));

  // Covers three outcomes at once: npm and pnpm have findings and become jobs, bun is a known
  // cleaner that is skipped here, and wat is unknown.
  const Json two = preview_of(host, 3, "caches_preview", {{"ids", {"npm", "pnpm", "bun", "wat"}}});
  EXPECT_TRUE(two["token"].is_string());
  EXPECT_EQ(ids_of(two["jobs"]), (std::vector<std::string>{"npm", "pnpm"}));
  // 4,000,000,000,000 + 3,000,000,000: the total adds the sizes saved with the scan, not what the
  // small test folder really holds.
  EXPECT_EQ(two["bytes"], kNpmBytes + kPnpmBytes);
  EXPECT_EQ(two["jobs"][0]["shown"], "npm cache clean --force");
  EXPECT_EQ(two["jobs"][0]["path"], (w.home() / ".npm/_cacache").string());
  EXPECT_FALSE(two["jobs"][0].contains("sims"));
  ASSERT_EQ(two["skipped"].size(), 2u);
  // A known cleaner is skipped under its label, an unknown one under the id that was sent. The
  // reason given for bun is left unchecked.
  EXPECT_EQ(two["skipped"][0][0], "Bun cache");
  EXPECT_EQ(two["skipped"][1], Json::array({"wat", "DustPail doesn't know how to clear this"}));
  // The keys are compared in sequence, and the expected sequence isn't alphabetical, so this
  // depends on Json keeping the order in which keys were added.
  std::vector<std::string> keys;
  for (const auto& [k, v] : two.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "jobs", "skipped", "bytes"}));
}

TEST(SpaceCommands, CachesDialogForOneJobAndSeveralThenCancel) {
  SpaceWorld w;
  CmdHost host(w.world, {}, w.options());
  struct Case {
    std::vector<std::string> ids;
    const char* title;
    // Compared as a prefix. The one-job text runs to the closing sentence about undo, while the
    // two-job text stops where pnpm's own explanation would begin, so that wording can change
    // without breaking this test.
    const char* message;
    const char* button;
  };
  const std::vector<Case> cases = {
      {{"npm"},
       "Clear the npm cache?",
       "npm cache\n   $ npm cache clean --force\n   npm downloads packages again on the next install.\n\n"
       "There is no undo: caches download again when needed.",
       "Clear it"},
      {{"npm", "pnpm"},
       "Clear 2 caches?",
       "npm cache\n   $ npm cache clean --force\n   npm downloads packages again on the next install.\n\n"
       "pnpm store\n   $ pnpm store prune\n   ",
       "Clear them"},
  };
  int id = 1;
  for (const auto& c : cases) {
    // Two request ids are used per case, one for the preview and one for the run: 1 and 2 for the
    // first case, 3 and 4 for the second.
    const Json preview = preview_of(host, id++, "caches_preview", {{"ids", c.ids}});
    // The answer is queued before the run is requested, because the question comes up while the
    // run is being handled.
    host.confirm("no");
    EXPECT_EQ(host.call(request(id, "main", "caches_run", {{"token", preview["token"]}})), ok(id));
    ++id;
    EXPECT_EQ(host.take_event("caches://error")["payload"], (Json{{"error", "Cancelled. Nothing was run."}, {"kind", "cancelled"}}));
    const Json asked = host.log()["confirms"].back();
    EXPECT_EQ(asked["title"], c.title);
    EXPECT_TRUE(asked["message"].get<std::string>().starts_with(c.message)) << asked["message"];
    EXPECT_EQ(asked["button"], c.button);
  }
  // A cancelled run must leave no trace: no job was announced in either case, and the log file was
  // never created.
  EXPECT_EQ(std::count(host.order.begin(), host.order.end(), "caches://started"), 0);
  EXPECT_FALSE(fs::exists(w.world.state() / "caches.jsonl"));
}

TEST(SpaceCommands, BusyRefusalKeepsTheTokenAndOtherKindsAreRefused) {
  SpaceWorld w;
  CmdHost host(w.world, {}, w.options());
  const Json first = preview_of(host, 1, "caches_preview", {{"ids", {"npm"}}});
  // "hold" leaves the question of the first run unanswered until `release`, which keeps the host
  // busy for the steps in between.
  host.confirm("hold");
  EXPECT_EQ(host.call(request(2, "main", "caches_run", {{"token", first["token"]}})), ok(2));
  // Previews still work while a run is waiting; what is refused is starting a second run.
  const Json second = preview_of(host, 3, "caches_preview", {{"ids", {"npm"}}});
  expect_rows(host, {{"main", "caches_run", {{"token", second["token"]}}, nullptr,
                      "DustPail is already working on something. Wait for it to finish.", "busy"}},
              4);
  // Answers the held question with no. Taking the error event next makes sure the first run is
  // over before the second token is tried again.
  EXPECT_EQ(host.release("no")["value"], true);
  EXPECT_EQ(host.take_event("caches://error")["payload"], (Json{{"error", "Cancelled. Nothing was run."}, {"kind", "cancelled"}}));
  host.confirm("no");
  // This is the proof that the busy refusal didn't spend the token: the same token now gets as far
  // as the question, where a spent one would be refused as `used_token`.
  EXPECT_EQ(host.call(request(5, "main", "caches_run", {{"token", second["token"]}})), ok(5));
  EXPECT_EQ(host.take_event("caches://error")["payload"], (Json{{"error", "Cancelled. Nothing was run."}, {"kind", "cancelled"}}));

  // A caches token handed to stop_run is refused and spent.
  const Json third = preview_of(host, 6, "caches_preview", {{"ids", {"npm"}}});
  // The order of the rows matters. The first uses the token with the wrong command, and the second
  // shows that this mistake cost the token, even for the command it was made for.
  expect_rows(host,
              {{"main", "stop_run", {{"token", third["token"]}}, nullptr, "That token isn't for stopping."},
               {"main", "caches_run", {{"token", third["token"]}}, nullptr,
                "This preview was already used or replaced. Look at it again before going ahead.", "used_token"}},
              7);
}

TEST(SpaceCommands, ARunSendsItsEventsLogsAndLowersTheFinding) {
  SpaceWorld w;
  CmdHost host(w.world, {}, w.options());
  const Json preview = preview_of(host, 1, "caches_preview", {{"ids", {"npm", "pnpm"}}});
  host.confirm("yes");
  EXPECT_EQ(host.call(request(2, "main", "caches_run", {{"token", preview["token"]}})), ok(2));
  const Json done = host.take_event("caches://done")["payload"];
  EXPECT_EQ(host.order, (std::vector<std::string>{"caches://confirmed", "caches://started", "caches://progress",
                                                  "caches://started", "caches://progress", "caches://done"}));
  EXPECT_EQ(host.take_event("caches://confirmed")["payload"], nullptr);
  // With the done and confirmed events taken out, four remain in pairs: 0 and 1 are npm's started
  // and progress, 2 and 3 are pnpm's. Leaving either of them in place would shift these indexes.
  EXPECT_EQ(host.events[0]["payload"], "npm");
  EXPECT_EQ(host.events[2]["payload"], "pnpm");
  const Json npm = host.events[1]["payload"];
  const Json pnpm = host.events[3]["payload"];
  EXPECT_EQ(npm["id"], "npm");
  EXPECT_EQ(npm["ok"], true);
  EXPECT_EQ(pnpm["ok"], false);
  EXPECT_EQ(pnpm["detail"], "ERR_PNPM_STORE_LOCKED the store is in use");
  // Freed is what npm's folder lost; History counts the same.
  const std::uint64_t freed = npm["freed"].get<std::uint64_t>();
  // A lower bound, since the folder can lose more than the 100,000 bytes of the blob's content,
  // depending on how its size is measured.
  EXPECT_GE(freed, 100'000u);
  EXPECT_EQ(pnpm["freed"], nullptr);  // no folder to measure
  EXPECT_EQ(done["tools"], 2);
  EXPECT_EQ(done["failed"], 1);
  EXPECT_EQ(done["left"], 0);
  // The total equals npm's share alone, because the failed job's null adds nothing.
  EXPECT_EQ(done["freed"], freed);

  const auto report = state::read_cache(w.world.env());
  ASSERT_TRUE(report);
  // The saved size is replaced by a new measurement, not reduced by `freed`. Subtracting about
  // 100,000 from 4,000,000,000,000 would still leave a finding of nearly 4 TB for a folder that is
  // almost empty.
  EXPECT_EQ(report->global_findings[0].bytes, size::Sizer().size_path(w.npm_cache()));
  EXPECT_EQ(report->global_findings[1].bytes, kPnpmBytes);  // a failed job lowers nothing
  EXPECT_TRUE(fs::exists(w.world.state() / "caches.jsonl"));

  const Json history = preview_of(host, 3, "history", Json::object());
  const std::string text = history.dump();
  // Looking for the kind in the text first matters because the loop below would pass without
  // checking anything if History had no such entry.
  EXPECT_NE(text.find("\"caches\""), std::string::npos) << text;
  EXPECT_NE(text.find("[\"npm\"]"), std::string::npos) << text;
  for (const auto& entry : history) {
    if (entry["kind"] == "caches") {
      EXPECT_EQ(entry["bytes"], freed) << text;
    }
  }
  // A completed run spends its token as well, so one confirmation can't start the clearing twice.
  EXPECT_FALSE(host.call(request(4, "main", "caches_run", {{"token", preview["token"]}}))["ok"].get<bool>());
}

// A tool that ends well but leaves its cache as it was finished: the totals count it apart
// from the tools that didn't finish.
TEST(SpaceCommands, ACacheLeftAsItWasIsToldApartFromAToolThatDidntFinish) {
  SpaceWorld w;
  // Replaces the clearing npm before the host starts. The script ends with status 0 but never
  // touches `content-v2`, so the tool succeeds and the folder keeps its size.
  t::write_file(w.tools() / "npm", "#!/bin/sh\necho 'nothing to clear'\n", 0755);
  CmdHost host(w.world, {}, w.options());
  const Json preview = preview_of(host, 1, "caches_preview", {{"ids", {"npm"}}});
  host.confirm("yes");
  EXPECT_EQ(host.call(request(2, "main", "caches_run", {{"token", preview["token"]}})), ok(2));
  const Json done = host.take_event("caches://done")["payload"];
  // The one tool is counted under `tools` and `left` but not under `failed`, because its exit
  // status was good and only the measurement shows that nothing changed.
  EXPECT_EQ(done, (Json{{"freed", 0}, {"tools", 1}, {"failed", 0}, {"left", 1}})) << done.dump();
}

// ---- Stopping ---------------------------------------------------------------------------------

// A python script whose name holds "mcp" and a tag of this test run, so the listing calls it an
// agents' tool server; "stubborn" ignores the polite signal. It writes `ready` once set up.
constexpr const char* kServer = R"(import signal, sys, time
if 'stubborn' in sys.argv:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[1], 'w').write('ready\n')
while True:
    time.sleep(60)
)";

// Starts real processes from one script, so servers of the same instance share a name and differ
// by pid. Their position in `started_` is the index `at` takes.
class Servers {
 public:
  explicit Servers(const fs::path& dir) : dir_(dir) {
    // The pid keeps test runs going on at the same time apart, and the counter does so for
    // instances within one run: with pid 4321 the first is `mcp4321x0`, the next `mcp4321x1`.
    // Without this, stopping by name could match another run's servers.
    tag_ = "mcp" + std::to_string(::getpid()) + "x" + std::to_string(count_++);
    t::write_file(script(), kServer, 0755);
  }
  fs::path script() const { return dir_ / (tag_ + ".py"); }
  std::string name() const { return tag_; }

  // Starts one and waits until it is set up.
  pid_t start(bool stubborn = false) {
    // Numbered by how many were started before, so the first waits for `ready-0`, the second for
    // `ready-1`. A shared file would let a later wait succeed on an earlier server's mark.
    const fs::path ready = dir_ / ("ready-" + std::to_string(started_.size()));
    std::vector<std::string> argv = {"/usr/bin/python3", script().string(), ready.string()};
    if (stubborn) argv.push_back("stubborn");
    started_.push_back(std::make_unique<t::Reaped>(argv));
    // The script sets its signal handling before it writes the file. Without this wait, a SIGTERM
    // could reach a stubborn server while it would still die from it, and the forced stop would go
    // untested.
    EXPECT_TRUE(t::wait_for_file(ready));
    return started_.back()->pid();
  }
  const t::Reaped& at(std::size_t i) const { return *started_[i]; }

 private:
  static inline int count_ = 0;
  fs::path dir_;
  std::string tag_;
  std::vector<std::unique_ptr<t::Reaped>> started_;
};

std::vector<std::uint32_t> pids_of(const Json& targets) {
  std::vector<std::uint32_t> out;
  for (const auto& p : targets) out.push_back(p["pid"].get<std::uint32_t>());
  return out;
}

TEST(SpaceCommands, StopPreviewMatchesPidsNamesInAnyCaseAndKeepsUnmatchedTexts) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  t::World world;
  Servers servers(world.home());
  const auto a = static_cast<std::uint32_t>(servers.start());
  const auto b = static_cast<std::uint32_t>(servers.start());
  CmdHost host(world);
  // The tag has lower-case letters, so its upper-case form matches only if names are compared
  // without regard to case.
  std::string upper = servers.name();
  std::ranges::transform(upper, upper.begin(), ::toupper);
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::uint32_t> pids;
    std::vector<std::string> unmatched;
  };
  // Results follow the order of the texts, and a process is listed once. In the second row `+b`
  // puts b first, then the shared name matches both servers and adds just a, giving {b, a}. The
  // first row names b twice, with and without the plus sign, and gets it once.
  const std::vector<Case> cases = {
      {{std::to_string(b), "+" + std::to_string(b)}, {b}, {}},
      {{"+" + std::to_string(b), upper}, {b, a}, {}},
      {{"Nothing Like It", std::to_string(a)}, {a}, {"Nothing Like It"}},
      {{"Nothing Like It"}, {}, {"Nothing Like It"}},
  };
  int id = 1;
  for (const auto& c : cases) {
    const Json got = preview_of(host, id++, "stop_preview", {{"targets", c.targets}});
    EXPECT_EQ(pids_of(got["targets"]), c.pids) << got.dump();
    EXPECT_EQ(got["unmatched"], Json(c.unmatched));
    // As with caches, a token is given out when there is something to act on and is null
    // otherwise.
    EXPECT_EQ(got["token"].is_string(), !c.pids.empty());
  }
  // No text: every stoppable process, ours among them.
  const Json every = preview_of(host, id++, "stop_preview", {{"targets", Json::array()}});
  const auto all = pids_of(every["targets"]);
  EXPECT_NE(std::ranges::find(all, a), all.end());
  EXPECT_NE(std::ranges::find(all, b), all.end());
  // The unfiltered list is the broadest one a user can confirm, so it is where model servers and
  // docker entries must be absent.
  for (const auto& p : every["targets"]) {
    EXPECT_NE(p["kind"], "model_server");
    EXPECT_NE(p["kind"], "docker");
  }
  // A stop token handed to caches_run is refused and spent: stop_run can't use it after.
  expect_rows(host,
              {{"main", "caches_run", {{"token", every["token"]}}, nullptr,
                "That preview isn't for clearing caches. Open it again."},
               {"main", "stop_run", {{"token", every["token"]}}, nullptr,
                "This preview was already used or replaced. Look at it again before going ahead.", "used_token"}},
              id);
  // Neither refusal may have touched a process, although the token covered every stoppable one.
  EXPECT_FALSE(servers.at(0).ended());
}

TEST(SpaceCommands, StopRunAsksWithEightLinesForcesAStubbornOneAndLogs) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  t::World world;
  Servers servers(world.home());
  std::vector<std::string> targets;
  // The first server is the stubborn one, which fixes its place at index 0 of the targets and
  // later of the results. Nine are started so that there is one more than the question lists.
  for (int i = 0; i < 9; ++i) targets.push_back(std::to_string(servers.start(i == 0)));
  CmdHost host(world);

  // Cancelled: nothing stopped, the question has eight lines.
  const Json first = preview_of(host, 1, "stop_preview", {{"targets", targets}});
  ASSERT_EQ(first["targets"].size(), 9u);
  host.confirm("no");
  // Unlike `caches_run`, this command waits for the answer and reports the cancellation in its own
  // reply, so there is no event to take.
  expect_rows(host, {{"main", "stop_run", {{"token", first["token"]}}, nullptr, "Cancelled. Nothing was stopped.", "cancelled"}}, 2);
  const Json asked = host.log()["confirms"].back();
  EXPECT_EQ(asked["title"], "Stop 9 processes?");
  EXPECT_EQ(asked["button"], "Stop them");
  const std::string message = asked["message"];
  EXPECT_TRUE(message.ends_with("\n\nEach one is checked again first.")) << message;
  const std::string lines = message.substr(0, message.find("\n\n"));
  // Seven line breaks separate eight lines. The ninth process is missing from the list but still
  // counted in the title, so the user sees the true number.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7);
  // The servers inherit the working folder of the test, which is why the current path is expected
  // after the name. They listen on no port, so nothing precedes the name.
  EXPECT_TRUE(lines.starts_with(servers.name() + " · " + fs::current_path().string() + "\n")) << lines;
  for (std::size_t i = 0; i < 9; ++i) EXPECT_FALSE(servers.at(i).ended());

  // The state lock held by another process: refused as `busy` with its sentence, nothing
  // stopped, and the preview's token stays good.
  const Json second = preview_of(host, 3, "stop_preview", {{"targets", targets}});
  {
    ASSERT_TRUE(state::lock(world.env()));  // the state folder and its lock file exist
    // The holder lives until the end of this block. The confirmed run further down needs the lock
    // to be free again, so it has to stay outside.
    dustpail::testing::LockHolder other(world.state() / "lock", world.home() / "holder-ready");
    ASSERT_GT(other.pid(), 0) << "the second process never said it held the state lock";
    // With a yes queued, the refusal can't be put down to a cancelled question; what stands in the
    // way is the lock.
    host.confirm("yes");
    expect_rows(host,
                {{"main", "stop_run", {{"token", second["token"]}}, nullptr, std::string(state::kLockedSentence).c_str(), "busy"}},
                4);
  }
  for (std::size_t i = 0; i < 9; ++i) EXPECT_FALSE(servers.at(i).ended());

  // Confirmed, with the same preview: the stubborn one is killed, the others stop politely.
  host.confirm("yes");
  const Json got = host.call(request(6, "main", "stop_run", {{"token", second["token"]}}));
  ASSERT_EQ(got["ok"], true) << got.dump();
  const Json results = got["value"];
  ASSERT_EQ(results.size(), 9u);
  // Results keep the order of the targets, so entry 0 is the stubborn server. Being forced still
  // counts as ok, and only the detail tells it from a polite stop.
  EXPECT_EQ(results[0], (Json{{"pid", std::stoul(targets[0])}, {"name", servers.name()}, {"ok", true},
                              {"detail", "stopped (had to force it)"}}));
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(results[i]["detail"], "stopped") << i;
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(servers.at(i).wait_ended());
  EXPECT_TRUE(fs::exists(world.state() / "stops.jsonl"));
}

// ---- Speed ------------------------------------------------------------------------------------

TEST(SpeedCommands, TheViewsKeysAndTheAnswersWithoutTimeMachine) {
  t::World world;
  CmdHost host(world);
  const Json view = preview_of(host, 1, "speed_get", Json::object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"memory", "apps", "docker", "ollama", "spotlight", "spotlight_busy",
                                            "time_machine", "tm_folders", "tm_bytes", "tm_skipped", "leftovers",
                                            "leftover_bytes"}));
  EXPECT_EQ(view["time_machine"], false);
  // No mdutil among the system tools: no Spotlight, so the page hides its row.
  EXPECT_EQ(view["spotlight"], false);
  const Json memory = preview_of(host, 2, "memory_get", Json::object());
  EXPECT_EQ(memory, view["memory"].is_object() ? memory : Json());
  for (const char* k : {"total_bytes", "free_percent", "swap_used_bytes", "level"}) EXPECT_TRUE(memory.contains(k));
  // No scan has been saved in this world yet, and the first row depends on that. The returned id
  // is the next free one and is carried on to the later call.
  int id = expect_rows(host, {
                                 {"main", "speed_tm_skip", Json::object(), nullptr, "Scan your projects first, then try again."},
                                 {"main", "speed_tm_undo", Json::object(), "Nothing to undo."},
                                 {"main", "open_spotlight_settings", Json::object(), nullptr, "Couldn't open Settings."},
                                 {"main", "speed_ollama_unload", {{"name", "llama3:8b"}}, nullptr, "That model isn't loaded any more."},
                             },
                       3);
  // Even an empty report counts as a scan, so the same command now gets past that check and is
  // refused for the missing backup disk instead.
  state::save_cache(world.env(), model::ScanReport{});
  expect_rows(host, {{"main", "speed_tm_skip", Json::object(), nullptr, "Time Machine has no backup disk set up."}}, id);
  // None of these requests got as far as a question: what can't be done, or has nothing to do, is
  // answered before the user is asked.
  EXPECT_EQ(host.log()["confirms"], Json::array());
}

TEST(SpeedCommands, BackupExclusionsWithAFakeTmutil) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  t::World world;
  const fs::path tools = world.home() / "tools";
  fs::create_directories(tools);
  ::chmod(tools.c_str(), 0755);
  t::write_file(tools / "tmutil", t::kFakeTmutil, 0755);
  // Doing nothing and ending with status 0 is enough for the view to report Spotlight as present.
  t::write_file(tools / "mdutil", "#!/bin/sh\nexit 0\n", 0755);
  t::write_file(tools / "destination", t::kDestination);
  const fs::path shop = world.home() / "code/shop";
  const fs::path blog = world.home() / "code/blog";
  fs::create_directories(shop / "node_modules");
  fs::create_directories(blog / "target");
  model::ScanReport report;
  report.projects = {
      t::project_record(shop, model::State::Alive, {t::regen_finding(shop / "node_modules", 3 << 20)}),
      t::project_record(blog, model::State::Alive, {t::regen_finding(blog / "target", 2 << 20)}),
  };
  state::save_cache(world.env(), report);
  CmdHost host(world, {}, {"--tools", tools.string()});

  const Json view = preview_of(host, 1, "speed_get", Json::object());
  EXPECT_EQ(view["time_machine"], true);
  EXPECT_EQ(view["spotlight"], true);
  EXPECT_EQ(view["tm_folders"], 2);
  // Four answers serve six requests, because the two that find nothing to change ask nothing. In
  // turn they go to the first and second skip and to the first and second undo. An extra question
  // anywhere would shift the rest.
  host.confirm("no");
  host.confirm("yes");
  host.confirm("no");
  host.confirm("yes");
  // The rows build on each other: a cancelled request leaves things as they were, so the next one
  // still finds both folders, and the undo has two to restore only because the skip went through.
  int id = expect_rows(host, {
                                 {"main", "speed_tm_skip", Json::object(), nullptr, "Cancelled. Nothing changed.", "cancelled"},
                                 {"main", "speed_tm_skip", Json::object(), "Time Machine now skips 2 rebuildable folders."},
                                 {"main", "speed_tm_skip", Json::object(), "Time Machine already skips every rebuildable folder."},
                                 {"main", "speed_tm_undo", Json::object(), nullptr, "Cancelled. Nothing changed.", "cancelled"},
                                 {"main", "speed_tm_undo", Json::object(), "Time Machine backs up 2 folders again."},
                                 {"main", "speed_tm_undo", Json::object(), "Nothing to undo."},
                             },
                       2);
  (void)id;
  const Json confirms = host.log()["confirms"];
  ASSERT_EQ(confirms.size(), 4u);
  EXPECT_EQ(confirms[0], (Json{{"title", "Skip 5 MB in backups?"},
                               {"message",
                                "2 folders like node_modules, .next and target, 5 MB in all. They come back with one "
                                "install or build, so backing them up only slows Time Machine down.\n\nYour code, .env "
                                "files and git history are still backed up. Undo in DustPail backs these folders up again."},
                               {"button", "Skip them"}}));
  // Questions 0 and 1 came from the two skip requests, so index 2 is the first undo.
  EXPECT_EQ(confirms[2], (Json{{"title", "Back these folders up again?"},
                               {"message", "2 folders DustPail asked Time Machine to skip will be backed up again."},
                               {"button", "Back them up"}}));
}

TEST(SpeedCommands, AModelUnloadedFromTheLoopbackServer) {
  // The list of loaded models is fixed and doesn't shrink after an unload, so the rows below can
  // name the same model again. Any other request gets an empty object.
  t::FakeModelServer server([](const std::string& method, const std::string& path) {
    if (method == "GET" && path == "/api/ps") {
      return t::ok(R"({"models":[{"name":"llama3:8b","size":4661224676},{"name":"qwen\u001b:7b","size":2500000}]})");
    }
    return t::ok("{}");
  });
  t::World world;
  CmdHost host(world, {}, {"--model-port", std::to_string(server.port())});
  const Json view = preview_of(host, 1, "speed_get", Json::object());
  // The server's `size` comes back as `bytes`, and the escape character in the second name is kept
  // as it is. The page needs the exact name to send back, while the sentences shown to the user
  // put a question mark in its place.
  EXPECT_EQ(view["ollama"], Json::parse(R"([{"name":"llama3:8b","bytes":4661224676},{"name":"qwen\u001b:7b","bytes":2500000}])"));
  // Three answers for four rows: the first row asks nothing, because `llama3` without its tag is
  // not the full name of a loaded model.
  host.confirm("no");
  host.confirm("yes");
  host.confirm("yes");
  // 4,661,224,676 bytes are shown as 4.7 GB, counted in powers of ten. 2,500,000 lies exactly
  // between 2 and 3 MB and is shown as 2.
  expect_rows(host,
              {
                  {"main", "speed_ollama_unload", {{"name", "llama3"}}, nullptr, "That model isn't loaded any more."},
                  {"main", "speed_ollama_unload", {{"name", "llama3:8b"}}, nullptr, "Cancelled. Nothing changed.", "cancelled"},
                  {"main", "speed_ollama_unload", {{"name", "llama3:8b"}}, "Unloaded llama3:8b. About 4.7 GB of memory is free again."},
                  {"main", "speed_ollama_unload", {{"name", "qwen\x1b:7b"}}, "Unloaded qwen?:7b. About 2 MB of memory is free again."},
              },
              2);
  const Json confirms = host.log()["confirms"];
  ASSERT_EQ(confirms.size(), 3u);
  EXPECT_EQ(confirms[0], (Json{{"title", "Unload llama3:8b?"},
                               {"message",
                                "Frees about 4.7 GB of memory. The model stays downloaded; Ollama loads it again the "
                                "next time something uses it."},
                               {"button", "Unload"}}));
  EXPECT_EQ(confirms[2]["title"], "Unload qwen?:7b?");
  const auto requests = server.requests();
  // The last request the server saw is the unload itself, so a confirmed unload really reaches the
  // model server and isn't merely reported.
  EXPECT_NE(requests.back().find("POST /api/generate"), std::string::npos);
}

TEST(CmdhostOptions, BadOptionsEndItWithASentence) {
  t::World world;
  // One case each for a value out of range, a missing value and an unknown option. The host is
  // started anew every time, and its stream ending before any reply shows that it refused to run.
  for (const auto& options : std::vector<std::vector<std::string>>{{"--model-port", "0"}, {"--tools"}, {"--what", "x"}}) {
    CmdHost host(world, {}, options);
    EXPECT_EQ(host.call(request(1, "main", "memory_get")), Json("stream ended"));
  }
}

}  // namespace
}  // namespace dustpail::app
