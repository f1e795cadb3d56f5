// The stopping and speed operations of dpcore end to end: a saved scan's processes planned, a
// real process stopped under the state lock, the memory and speed reports, a fake model server
// on a loopback port, and backup exclusions through a fake tmutil.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/base/cache.h"
#include "core/base/env.h"
#include "core/base/model.h"
#include "core/base/state.h"
#include "core/clean/stop.h"
#include "core/scan/kept.h"
#include "core/scan/processes.h"
#include "core/scan/running.h"
#include "tests/clean/fixture.h"
#include "tests/clean/model_server.h"
#include "tests/support/background.h"
#include "tests/support/dpcore.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
namespace fs = std::filesystem;
namespace nl = nlohmann;  // dpcore's output; `json` alone is dustpail::json
using t::dpcore;
using t::dpcore_ordered;

// Ordered JSON keeps the keys as they were written, so comparing this list also pins their order.
// Plain nlohmann::json would sort them by name.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(DpcoreStop, PlanOverTheSavedScansProcesses) {
  t::World w;
  std::string err;
  // Nothing has called save_cache yet, so the command has no scan to plan from.
  dpcore(w, {"stop-plan"}, 1, &err);
  EXPECT_EQ(err, "There's no saved scan to work from. Run a scan first.\n");

  model::ScanReport report;
  // Processes 10 and 11 share the project shop and differ in kind. The model server is left out of
  // the plan, so two of the three remain and index 1 is pid 12.
  report.processes = {t::process_record(10, "vite", std::string("shop"), model::ProcessKind::DevServer),
                      t::process_record(11, "ollama", std::string("shop"), model::ProcessKind::ModelServer),
                      t::process_record(12, "files-mcp", std::nullopt, model::ProcessKind::McpServer)};
  state::save_cache(w.env(), report);
  const auto all = dpcore(w, {"stop-plan"});
  ASSERT_EQ(all["processes"].size(), 2u);
  EXPECT_EQ(all["processes"][1]["pid"], 12);
  // Names match without regard to case, so SHOP finds shop. That yields vite alone, because ollama
  // is ruled out by its kind and files-mcp has no project. A name that matches nothing is handed
  // back in unmatched.
  const auto some = dpcore(w, {"stop-plan", "SHOP", "nothing"});
  ASSERT_EQ(some["processes"].size(), 1u);
  EXPECT_EQ(some["processes"][0]["name"], "vite");
  EXPECT_EQ(some["unmatched"], nl::json::parse(R"(["nothing"])"));
}

TEST(DpcoreStop, RunStopsARealProcessUnderTheLock) {
  t::World w;
  t::Reaped sleeper({"/bin/sleep", "300"});
  ASSERT_GT(sleeper.pid(), 0);
  const Env env = Env::for_home(w.home(), scan::fresh_readings());
  const auto pid = static_cast<std::uint32_t>(sleeper.pid());
  model::Process p = t::process_record(pid, "sleeper", std::string("shop"), model::ProcessKind::DevServer);
  // The record takes its command and start time from the live process, so it describes the sleep
  // that is really running. Both lookups use at(), which throws if the pid is missing from the
  // readings.
  p.command = processes::stored_command(stop::live_processes(env).at(pid).command);
  p.started = processes::start_times(env, {pid}).at(pid);
  // This record points at the same pid but has a kind that is refused. It comes first in the list,
  // so the sleeper must survive it for the second record to have something to stop.
  model::Process container = t::process_record(pid, "Docker", std::nullopt, model::ProcessKind::Docker);
  const std::string records = nl::json::array({model::to_json(container), model::to_json(p)}).dump();

  {
    // The lock is held until this block ends. The run after the block needs it free again.
    auto held = state::lock(env);
    ASSERT_TRUE(held);
    std::string err;
    dpcore(w, {"stop-run", records}, 1, &err);
    EXPECT_EQ(err, std::string(state::kLockedSentence) + "\n");
    // The refusal comes before the process is touched, so a failed run leaves it alive.
    EXPECT_FALSE(sleeper.ended());
  }

  const auto out = dpcore(w, {"stop-run", records});
  // The answer has one row per record, in the order given, even when two share a pid. A refusal
  // has a null how and a reason, and a success the reverse.
  EXPECT_EQ(out, nl::json::parse(R"([{"pid":)" + std::to_string(pid) +
                             R"(,"how":null,"reason":"DustPail doesn't stop this kind of process"},{"pid":)" +
                             std::to_string(pid) + R"(,"how":"stopped","reason":null}])"));
  EXPECT_TRUE(sleeper.wait_ended());
  const std::string log = t::read_file(w.state() / "stops.jsonl");
  EXPECT_NE(log.find(R"("status":"planned")"), std::string::npos);
  EXPECT_NE(log.find(R"("status":"stopped")"), std::string::npos);

  std::string err;
  // This is valid JSON, but a pid alone doesn't make a process record, so the whole list is turned
  // down.
  dpcore(w, {"stop-run", "[{\"pid\": 1}]"}, 1, &err);
  EXPECT_TRUE(err.starts_with("That isn't a list of processes")) << err;
}

TEST(DpcoreSpeed, MemoryAndTheReportsKeys) {
  t::World w;
  EXPECT_EQ(keys_of(dpcore_ordered(w, {"memory"})),
            (std::vector<std::string>{"total_bytes", "free_percent", "swap_used_bytes", "level"}));

  // The tool folder stays empty, so neither tmutil nor docker can be found in it. That is why
  // time_machine is false and docker null below, whatever the machine has installed.
  t::TempDir tools;
  const auto port = t::free_loopback_port();
  const auto report = dpcore_ordered(w, {"speed", "--tools", tools.path().string(), "--port", std::to_string(port)});
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"memory", "apps", "docker", "ollama", "spotlight",
                                                       "spotlight_busy", "time_machine", "tm_folders", "tm_bytes",
                                                       "tm_skipped"}));
  EXPECT_FALSE(report["time_machine"]);
  EXPECT_TRUE(report["docker"].is_null());

  std::string err;
  // Ports end at 65535, so 70000 is a number but not a port.
  dpcore(w, {"speed", "--port", "70000"}, 1, &err);
  EXPECT_EQ(err, "70000 isn't a port number.\n");
  dpcore(w, {"speed", "--nope"}, 1, &err);
  EXPECT_TRUE(err.starts_with("Usage: dpcore speed")) << err;
}

TEST(DpcoreSpeed, ModelsOnTheGivenPort) {
  t::World w;
  t::FakeModelServer server([](const std::string&, const std::string& path) {
    // The list of loaded models is fixed, so m1 stays in it even after an unload. Other paths get
    // an empty object.
    if (path == "/api/ps") return t::ok(R"({"models":[{"name":"m1","size":42}]})");
    return t::ok("{}");
  });
  const auto port = std::to_string(server.port());
  EXPECT_EQ(dpcore(w, {"model-loaded", "--port", port}), nl::json::parse(R"([{"name":"m1","bytes":42}])"));
  // The unload counts as done although the fake still lists m1, so the result doesn't depend on
  // the model leaving the list. m2 was not in it to begin with and is an error.
  EXPECT_EQ(dpcore(w, {"model-unload", "--port", port, "m1"}), nl::json(true));
  std::string err;
  dpcore(w, {"model-unload", "--port", port, "m2"}, 1, &err);
  EXPECT_EQ(err, "That model isn't loaded any more.\n");
}

TEST(DpcoreSpeed, ExclusionsThroughTheGivenToolFolder) {
  t::World w;
  t::TempDir tools;
  // Excludes everything it is asked to and reports every path as excluded.
  t::write_file(tools / "tmutil",
                "#!/bin/sh\n"
                "if [ \"$1\" = isexcluded ]; then shift; for p in \"$@\"; do echo \"[Excluded] $p\"; done; fi\n",
                0755);
  const fs::path nm = w.home() / "code" / "shop" / "node_modules";
  fs::create_directories(nm);
  model::ScanReport report;
  // 2 << 20 is 2097152, the figure expected below. The folder on disk is empty, so the candidates'
  // bytes come from the saved scan and not from a new measurement.
  report.projects.push_back(
      t::project_record(w.home() / "code" / "shop", model::State::Dead, {t::regen_finding(nm, 2 << 20)}));
  state::save_cache(w.env(), report);

  const std::string dir = tools.path().string();
  EXPECT_EQ(dpcore(w, {"tm-candidates", "--tools", dir}), nl::json::parse(R"([{"name":")" + nm.string() + R"(","bytes":2097152}])"));
  // With --query the exclusions tmutil reports are taken into account, and the fake reports this
  // folder as excluded, so it drops out. The call before lists it without that check.
  EXPECT_EQ(dpcore(w, {"tm-candidates", "--tools", dir, "--query"}), nl::json::array());
  EXPECT_EQ(dpcore(w, {"tm-skip", "--tools", dir, nm.string()}), nl::json(1));
  EXPECT_EQ(t::read_file(w.state() / "time-machine-skipped.txt"), nm.string() + "\n");
  // The fake keeps reporting it excluded, so the undo releases nothing and keeps the entry.
  EXPECT_EQ(dpcore(w, {"tm-unskip", "--tools", dir}), nl::json(0));
  // The entry survives, but the trailing newline from the skip is gone, so the exact text differs
  // between the two reads.
  EXPECT_EQ(t::read_file(w.state() / "time-machine-skipped.txt"), nm.string());

  t::TempDir empty;
  std::string err;
  // Without a tmutil in the folder the skip fails with the same sentence as a missing backup disk.
  dpcore(w, {"tm-skip", "--tools", empty.path().string(), nm.string()}, 1, &err);
  EXPECT_EQ(err, "Time Machine has no backup disk set up.\n");
}

}  // namespace
}  // namespace dustpail
