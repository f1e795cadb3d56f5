// The MCP server inventory: one entry's record, every configuration source with its place, the
// order, repeats, running servers, and files that must not be read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/agents.h"
#include "core/base/env.h"
#include "core/base/json.h"
#include "core/scan/kept.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::TempDir;
using testing::write_file;

const std::string kUnencrypted = "Talks to the internet without encryption (http, not https).";
const std::string kNewest = "Always runs the newest version: its code can change without you knowing.";
const std::string kKeyInCommand = "A key is part of its command line or URL.";
// A key shape the leak check's pattern table knows (an AWS access key id).
const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";

Json parse(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(Servers, OneEntry) {
  const struct Case {
    std::string entry;
    std::string kind;
    std::string what;
    std::vector<std::string> flags;
  } cases[] = {
      {R"({"url": "http://localhost:3000/mcp"})", "remote", "localhost:3000", {}},
      {R"({"url": "http://127.0.0.1:8931/sse"})", "remote", "127.0.0.1:8931", {}},
      {R"({"url": "http://10.0.0.1/mcp"})", "remote", "10.0.0.1", {kUnencrypted}},
      {R"({"url": "http://localhost"})", "remote", "localhost", {}},
      {R"({"url": "http://localhos/x"})", "remote", "localhos", {kUnencrypted}},
      {R"({"url": "http://example.com/x"})", "remote", "example.com", {kUnencrypted}},
      {R"({"url": "HTTP://example.com/x"})", "remote", "example.com", {}},
      {R"({"url": "https://mcp.example.com/sse?x=1#y"})", "remote", "mcp.example.com", {}},
      {R"({"url": "", "serverUrl": "https://srv.example.com/mcp"})", "remote", "srv.example.com", {}},
      {R"({"url": 5, "serverUrl": "https://srv.example.com"})", "remote", "srv.example.com", {}},
      {R"({"url": "https://user:pass@host.example.com:8443/p"})", "remote", "host.example.com:8443", {}},
      {R"({"url": "https://u:)" + kAwsKey + R"(@h.example.com"})", "remote", "h.example.com", {kKeyInCommand}},
      {R"({"url": "https://h.example.com/?key=)" + kAwsKey + R"("})", "remote", "h.example.com", {kKeyInCommand}},
      {R"({"url": "proxy://a://b/c"})", "remote", "a", {}},
      {R"({"url": "just-a-host"})", "remote", "just-a-host", {}},
      {R"({"command": "npx", "args": ["-y", "@scope/server"]})", "local", "@scope/server", {kNewest}},
      {R"({"command": "npx", "args": ["-y", "@scope/server@3"]})", "local", "@scope/server@3", {}},
      {R"({"command": "npx", "args": ["-y", "@scope/server@latest"]})", "local", "@scope/server@latest", {kNewest}},
      {R"({"command": "npx", "args": ["pkg@1.2.0"]})", "local", "pkg@1.2.0", {}},
      {R"({"command": "npx", "args": ["@2"]})", "local", "@2", {kNewest}},
      {R"({"command": "uvx", "args": ["--from", "git+https://github.com/o/r", "tool"]})", "local", "tool", {kNewest}},
      {R"({"command": "bunx", "args": ["--cache", "--with", "x", "pkg"]})", "local", "x", {kNewest}},
      {R"({"command": "pnpx", "args": ["-p", "a", "--registry", "r", "b"]})", "local", "b", {kNewest}},
      {R"({"command": "npx", "args": ["https://evil.example.com/x.tgz"]})", "local", "npx", {}},
      {R"({"command": "npx", "args": ["user:pw@host"]})", "local", "npx", {}},
      {R"({"command": "npx", "args": ["-y"]})", "local", "npx", {}},
      {R"({"command": "npx", "args": ["", "pkg"]})", "local", "npx", {}},
      {R"({"command": "npx", "args": [1, "pkg"]})", "local", "pkg", {kNewest}},
      {R"({"command": "/opt/tools/bin/server --port 1"})", "local", "server", {}},
      {R"({"command": "/usr/local/bin/node", "args": ["server.js", "--token", ")" + kAwsKey + R"("]})", "local", "node",
       {kKeyInCommand}},
      {R"({"command": ")" + kAwsKey + R"( --serve"})", "local", "a program", {}},
      {R"({"command": "https://x.example.com/run"})", "local", "run", {}},
      {R"({"command": "  "})", "local", "", {}},
      {R"({"command": ["npx"]})", "local", "", {}},
      {R"("not an object")", "local", "", {}},
      {R"({"command": "node", "env": {"SERVICE_ACCESS_TOKEN": "abc", "KEYCHAIN_PATH": "/k", "API_KEY": "$API_KEY",
          "GH_PAT": "${PAT}", "EMPTY_SECRET": "  ", "NUM_TOKEN": 5}, "headers": {"X-API-Key": "k1", "Accept": "x"}})",
       "local", "node", {"Key written in the config file: SERVICE_ACCESS_TOKEN, X-API-Key."}},
      {R"({"url": "http://example.com", "headers": {"Authorization": "Bearer abc"}, "env": {"db_password": "p"}})",
       "remote", "example.com",
       {kUnencrypted, "Key written in the config file: db_password, Authorization."}},
      {R"({"command": "npx", "args": ["@s/x"], "env": {"TOKEN": "t"}, "headers": {}, "url": ""})", "local", "@s/x",
       {kNewest, "Key written in the config file: TOKEN."}},
  };
  for (const auto& c : cases) {
    const auto s = agents::server_from("name\x01", parse(c.entry), "Cursor", "your settings");
    EXPECT_EQ(s.name, "name?") << c.entry;
    EXPECT_EQ(s.app, "Cursor");
    EXPECT_EQ(s.via, "your settings");
    EXPECT_EQ(s.kind, c.kind) << c.entry;
    EXPECT_EQ(s.what, c.what) << c.entry;
    EXPECT_EQ(s.flags, c.flags) << c.entry;
    EXPECT_FALSE(s.running);
  }
}

TEST(Servers, RecordJson) {
  const agents::McpServer s{.name = "n", .app = "Codex", .via = "your settings", .kind = "local", .what = "w",
                            .running = true, .flags = {"a"}};
  EXPECT_EQ(json::compact(agents::to_json(s)),
            R"({"name":"n","app":"Codex","via":"your settings","kind":"local","what":"w","running":true,"flags":["a"]})");
}

// A home with one server in every place an agent keeps them.
class Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_ / "code/shop";
    const fs::path plugin = home_ / ".claude/plugins/cache/m/helper/1.0";
    write_file(home_ / ".claude.json", R"({
      "mcpServers": {"zeta": {"command": "node"}, "alpha": {"url": "https://a.example.com"}},
      "projects": {
        ")" + project_.string() + R"(": {"mcpServers": {"shared": {"command": "npx", "args": ["@s/shared@2"]}}},
        "/": {"mcpServers": {"rooted": {"command": "deno"}}},
        "/x/other/": {"mcpServers": 7}
      }})");
    write_file(home_ / ".claude/settings.json",
               R"({"enabledPlugins": {"helper@m": true, "off@m": false, "missing@m": true, "odd@m": 1}})");
    write_file(home_ / ".claude/plugins/installed_plugins.json", R"({"plugins": {
      "helper@m": [{"installPath": ")" + plugin.string() + R"("}],
      "off@m": [{"installPath": "/nope"}], "odd@m": [{"installPath": "/nope"}]}})");
    write_file(plugin / ".mcp.json", R"({"plug": {"command": "python3"}})");
    write_file(project_ / ".mcp.json", R"({"mcpServers": {"shared": {"command": "npx", "args": ["@s/shared@2"]}}})");
    write_file(project_ / ".cursor/mcp.json", R"({"mcpServers": {"cur": {"url": "https://c.example.com"}}})");
    write_file(home_ / "Library/Application Support/Claude/claude_desktop_config.json",
               R"({"mcpServers": {"desk": {"command": "npx", "args": ["@scope/server-x@3"]}}})");
    write_file(home_ / ".cursor/mcp.json", R"({"mcpServers": {"cursor-own": {"command": "uvx", "args": ["tool"]}}})");
    write_file(home_ / ".codeium/windsurf/mcp_config.json",
               R"({"mcpServers": {"wind": {"url": "http://wind.example.com"}}})");
    write_file(home_ / ".codex/config.toml", R"(
model = "o3"
[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-server"]
env = { DOCS_API_KEY = "literal" }
[mcp_servers.dated]
command = "x"
since = 1979-05-27T07:32:00Z
[mcp_servers.ok]
url = "https://ok.example.com"
)");
  }

  std::vector<agents::McpServer> inventory(const std::vector<model::Process>& processes = {}) const {
    return agents::servers(Env::for_home(home_, scan::fresh_readings()),
                           {{.name = "shop", .path = project_, .active = true}}, processes);
  }

  TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path project_;
};

std::string row(const agents::McpServer& s) {
  return s.name + " | " + s.app + " | " + s.via + " | " + s.what + " | " + std::to_string(s.flags.size()) +
         (s.running ? " | running" : "");
}

std::vector<std::string> rows(const std::vector<agents::McpServer>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(row(s));
  return out;
}

TEST_F(Inventory, EverySourceWithItsPlaceSortedOnce) {
  EXPECT_EQ(rows(inventory()), (std::vector<std::string>{
                                   "docs | Codex | your settings | docs-server | 2",
                                   "cursor-own | Cursor | your settings | tool | 1",
                                   "wind | Windsurf | your settings | wind.example.com | 1",
                                   "alpha | Claude Code | your settings | a.example.com | 0",
                                   "plug | Claude Code | plugin helper | python3 | 0",
                                   "rooted | Claude Code | project  | deno | 0",
                                   "shared | Claude Code | project shop | @s/shared@2 | 0",
                                   "zeta | Claude Code | your settings | node | 0",
                                   "desk | Claude app | your settings | @scope/server-x@3 | 0",
                                   "ok | Codex | your settings | ok.example.com | 0",
                                   "cur | Cursor | project shop | c.example.com | 0",
                               }));
}

TEST_F(Inventory, RunningServersAreMarked) {
  const auto list = inventory({
      {.pid = 1, .kind = model::ProcessKind::McpServer, .command = "node /x/Server-X/dist/index.js"},
      {.pid = 2, .kind = model::ProcessKind::DevServer, .command = "python3 -m http.server"},
      {.pid = 3, .kind = model::ProcessKind::McpServer, .command = "uv run TOOL"},
  });
  std::vector<std::string> running;
  for (const auto& s : list) {
    if (s.running) running.push_back(s.name);
  }
  // tool; node; server-x from @scope/server-x@3 (any case); not python3 (only a dev server's
  // command names it), and never a remote one.
  EXPECT_EQ(running, (std::vector<std::string>{"cursor-own", "zeta", "desk"}));
}

TEST_F(Inventory, LinkedConfigurationIsIgnoredButCodexFollowsLinks) {
  const fs::path kept = dir_ / "dotfiles/claude.json";
  fs::create_directories(kept.parent_path());
  fs::rename(home_ / ".claude.json", kept);
  fs::create_symlink(kept, home_ / ".claude.json");
  const fs::path toml = dir_ / "dotfiles/config.toml";
  fs::rename(home_ / ".codex/config.toml", toml);
  fs::create_symlink(toml, home_ / ".codex/config.toml");
  const auto list = inventory();
  for (const auto& s : list) {
    EXPECT_NE(s.name, "zeta");
    EXPECT_NE(s.name, "alpha");
  }
  EXPECT_TRUE(std::ranges::any_of(list, [](const auto& s) { return s.name == "docs"; }));
  // The project's own .mcp.json still names "shared".
  EXPECT_TRUE(std::ranges::any_of(list, [](const auto& s) { return s.name == "shared" && s.via == "project shop"; }));
}

TEST_F(Inventory, CodexFileThatCouldHangOrFloodIsAnsweredAtOnce) {
  const fs::path config = home_ / ".codex/config.toml";
  fs::remove(config);
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  EXPECT_TRUE(agents::codex_servers(config).empty());
  EXPECT_EQ(inventory().size(), 9u);
  fs::remove(config);
  fs::create_symlink("/dev/zero", config);
  EXPECT_TRUE(agents::codex_servers(config).empty());
  fs::remove(config);
  write_file(config, "[mcp_servers.big]\ncommand = \"x\"\n# " + std::string(2'000'000, 'c') + "\n");
  EXPECT_TRUE(agents::codex_servers(config).empty());
  write_file(config, "[mcp_servers.a]\ncommand = \"x\"\n[[broken");
  EXPECT_TRUE(agents::codex_servers(config).empty());
  write_file(config, "mcp_servers = 3\n");
  EXPECT_TRUE(agents::codex_servers(config).empty());
}

TEST(Servers, CodexTablesBecomeJson) {
  TempDir dir;
  write_file(dir / "config.toml", R"(
[mcp_servers.b]
command = "npx"
args = ["-y", 1, 2.5, true]
env = { Z = "1", A = "2" }
[mcp_servers.b.nested]
list = [[1], { k = "v" }]
[mcp_servers.a]
url = "https://x.example.com"
[mcp_servers.when]
at = 07:32:00
[mcp_servers.inf]
n = inf
)");
  const auto servers = agents::codex_servers(dir / "config.toml");
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].first, "a");
  EXPECT_EQ(servers[1].first, "b");
  EXPECT_EQ(json::compact(servers[1].second),
            R"({"args":["-y",1,2.5,true],"command":"npx","env":{"A":"2","Z":"1"},"nested":{"list":[[1],{"k":"v"}]}})");
}

TEST(Servers, ReadJsonRefusesLinksBigAndBadFiles) {
  TempDir dir;
  write_file(dir / "ok.json", R"({"a": 1, "a": 2})");
  write_file(dir / "latin1.json", "{\"a\": \"caf\xe9\"}");
  write_file(dir / "bad.json", "{");
  fs::create_symlink(dir / "ok.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(agents::read_json(dir / "ok.json"), parse(R"({"a": 2})"));
  for (const char* name : {"latin1.json", "bad.json", "link.json", "fifo.json", "missing.json"}) {
    EXPECT_EQ(agents::read_json(dir / name), std::nullopt) << name;
  }
}

TEST(AgentsReport, ProjectsWithoutInstructionsAndCounts) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  write_file(dir / "a/CLAUDE.md", "x");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  write_file(dir / "c/.mcp.json", R"({"mcpServers": {"s": {"command": "node"}}})");
  const std::vector<agents::ProjectEntry> projects = {
      {.name = "a", .path = dir / "a", .active = true},
      {.name = "b\x1b", .path = dir / "b", .active = true},
      {.name = "c", .path = dir / "c", .active = false},
  };
  const agents::DataItem item{.id = "cursor", .bytes = 5};
  const auto report = agents::report_with(Env::for_home(home, scan::fresh_readings()), projects, {}, {item});
  EXPECT_EQ(report.active_projects, 2u);
  EXPECT_EQ(report.no_instructions,
            (std::vector<std::pair<std::string, std::string>>{{"b?", (dir / "b").string()}}));
  ASSERT_EQ(report.servers.size(), 1u);  // inactive projects' servers are listed too
  EXPECT_EQ(report.servers[0].via, "project c");
  EXPECT_EQ(report.data, std::vector<agents::DataItem>{item});
  EXPECT_EQ(json::compact(agents::to_json(report)),
            R"({"servers":[{"name":"s","app":"Claude Code","via":"project c","kind":"local","what":"node",)"
            R"("running":false,"flags":[]}],"data":[{"id":"cursor","label":"","what":"","bytes":5,"movable_bytes":0,)"
            R"("movable_count":0,"note":""}],"no_instructions":[["b?",")" +
                (dir / "b").string() + R"("]],"active_projects":2})");
}

}  // namespace
}  // namespace dustpail
