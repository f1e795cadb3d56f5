// Command redaction and process names read from command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scan/processes.h"
#include "tests/support/support.h"

namespace dustpail {
namespace {

namespace t = dustpail::testing;
using processes::Parsed;

// 40 ASCII letters and digits, built here rather than written out.
std::string long_token(std::size_t n = 40) {
  const std::string alphabet = "aZ3kQ9mX1pL7";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 5 + 1) % alphabet.size()];
  return s;
}

TEST(Redact, Table) {
  const std::string tok = long_token();
  const std::string gh = std::string("gh") + "p_" + "abc";
  const std::string jwt = std::string("ey") + "J" + "hbGciOi";
  const struct {
    std::string in, out;
  } cases[] = {
      // Options named like secrets: the value in the next word or after "=".
      {"node server.js --api-key hunter2 --port 3000", "node server.js --api-key *** --port 3000"},
      {"node server.js --api-key=hunter2", "node server.js --api-key=***"},
      {"app --Session-Cookie abc", "app --Session-Cookie ***"},
      {"mysql-client --password", "mysql-client --password"},  // nothing after it
      // Environment-style assignments.
      {"env DB_PASSWORD=hunter2 GITHUB_TOKEN=abc PORT=3000 node x.js",
       "env DB_PASSWORD=*** GITHUB_TOKEN=*** PORT=3000 node x.js"},
      {"env MyPass=a=b", "env MyPass=***"},
      {"run --config=" + tok, "run --config=***"},  // the value looks like a token
      {"run --mode=dev", "run --mode=dev"},
      // Authorization headers and schemes.
      {"curl -H Authorization: Bearer " + tok + " http://x", "curl -H Authorization: Bearer *** http://x"},
      {"curl -H X-Proxy-Authorization: Basic dXNlcjpwdw== http://x",
       "curl -H X-Proxy-Authorization: Basic *** http://x"},
      {"curl -H Authorization: short", "curl -H Authorization: short"},
      {"git TOKEN abc", "git TOKEN ***"},
      // URL user information.
      {"psql postgres://admin:hunter2@db.local:5432/app", "psql postgres://***@db.local:5432/app"},
      {"DATABASE_URL=mysql://u:p@h/db node x", "DATABASE_URL=mysql://***@h/db node x"},
      {"open https://example.com/path", "open https://example.com/path"},
      {"open https://example.com/@user/repo", "open https://***@user/repo"},
      {"fetch https://host@", "fetch https://***@"},
      // MySQL-family programs take a password glued to -p.
      {"/usr/local/bin/mysql -u root -phunter2 app", "/usr/local/bin/mysql -u root -p*** app"},
      {"mysqldump -p app", "mysqldump -p app"},
      {"node server.js -pfoo", "node server.js -pfoo"},
      // Words that look like credentials by form.
      {"worker " + tok, "worker ***"},
      {"worker " + tok.substr(0, 31), "worker " + tok.substr(0, 31)},
      {"worker " + tok.substr(0, 20) + "/" + tok.substr(20), "worker " + tok.substr(0, 20) + "/" + tok.substr(20)},
      {"worker " + gh + " " + jwt + " " + std::string("AK") + "IA", "worker *** *** ***"},
      {"worker sk", "worker sk"},
      // White space collapses to single spaces; no words give nothing.
      {"  node\t\tserver.js \n --port  3000 ", "node server.js --port 3000"},
      {"node\xC2\xA0server.js", "node server.js"},  // no-break space is white space
      {"node \xFF\xFE", "node \xFF\xFE"},             // stray bytes stay as they are
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(processes::redact(c.in), c.out) << c.in;
}

TEST(Redact, DpcoreOp) {
  const auto r = t::run_command({DUSTPAIL_DPCORE, "redact", "curl -u a https://me:pw@host/x  TOKEN=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\"curl -u a https://***@host/x TOKEN=***\"\n");
  EXPECT_EQ(t::run_command({DUSTPAIL_DPCORE, "redact"}).exit_code, 1);
}

TEST(Redact, LooksSecret) {
  EXPECT_FALSE(processes::looks_secret(""));
  EXPECT_FALSE(processes::looks_secret("sk"));
  EXPECT_TRUE(processes::looks_secret(std::string("sk") + "-"));
  EXPECT_TRUE(processes::looks_secret(std::string("github") + "_pat_x"));
  EXPECT_FALSE(processes::looks_secret(std::string("Ghp") + "_x"));  // prefixes are case-sensitive
  EXPECT_TRUE(processes::looks_secret(long_token(32)));
  EXPECT_TRUE(processes::looks_secret(long_token(30) + ".-_"));
  EXPECT_FALSE(processes::looks_secret(long_token(31)));
  EXPECT_FALSE(processes::looks_secret(long_token(32) + "+"));
}

struct NameCase {
  std::string command;
  std::string program;
  std::optional<std::string> script;
  std::vector<std::string> arguments;
  std::string short_name;
  std::string display;
};

TEST(ProgramNames, Table) {
  const NameCase cases[] = {
      {"npx vite", "npx", "vite", {}, "vite", "vite"},
      {"node ./node_modules/.bin/next dev", "node", "next", {"dev"}, "next dev", "next dev"},
      {"next dev", "next", std::nullopt, {"dev"}, "next dev", "next dev"},
      {"next", "next", std::nullopt, {}, "next", "next"},
      {"python manage.py runserver", "python", "manage", {"runserver"}, "django", "django"},
      {"/usr/bin/python3 -m http.server 8000", "python3", "http.server", {"8000"}, "python3", "http.server"},
      {"python3 -u -m uvicorn.main --reload", "python3", "uvicorn.main", {"--reload"}, "python3", "uvicorn.main"},
      {"pnpm run dev", "pnpm", "dev", {}, "pnpm", "dev"},
      {"bunx vite@5.0.0", "bunx", "vite", {}, "vite", "vite"},
      {"npx @scope/server-thing@1.2 --stdio", "npx", "server-thing", {"--stdio"}, "npx", "server-thing"},
      {"npx @mcp-tool", "npx", "@mcp-tool", {}, "@mcp-tool", "@mcp-tool"},
      {"node main.ts.js", "node", "main", {}, "node", "main"},
      {"node", "node", std::nullopt, {}, "node", "node"},
      {"node --inspect", "node", std::nullopt, {}, "node", "node"},
      {"uv run server.py --port 1", "uv", "server", {"--port", "1"}, "uv", "server"},
      {"uv tool run x", "uv", std::nullopt, {}, "uv", "uv"},  // only runner words: nothing kept
      {"ruby bin/rails s -p 3000", "ruby", std::nullopt, {"bin/rails", "s", "-p", "3000"}, "ruby", "ruby"},
      {"bin/rails server", "rails", std::nullopt, {"server"}, "rails", "rails"},
      {"/opt/homebrew/bin/ollama serve", "ollama", std::nullopt, {"serve"}, "ollama", "ollama"},
      {"next-server (v14.1.0)", "next-server", std::nullopt, {"(v14.1.0)"}, "next dev", "next dev"},
      {"node /srv/filesystem-mcp/index.js", "node", "index", {}, "node", "index"},
      {"node dist/github-mcp-server.js", "node", "github-mcp-server", {}, "github-mcp-server",
       "github-mcp-server"},
      {"/x/chrome-headless-shell --no-sandbox", "chrome-headless-shell", std::nullopt, {"--no-sandbox"},
       "headless Chrome", "headless Chrome"},
      {"/x/chromium --headless=new", "chromium", std::nullopt, {"--headless=new"}, "headless Chrome",
       "headless Chrome"},
      {"/x/Chromium --headless", "Chromium", std::nullopt, {"--headless"}, "Chromium", "Chromium"},
      {"npx wrangler dev", "npx", "wrangler", {"dev"}, "wrangler dev", "wrangler dev"},
      {"", "", std::nullopt, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Parsed p = processes::program_of(c.command);
    EXPECT_EQ(p.program, c.program);
    EXPECT_EQ(p.script, c.script);
    EXPECT_EQ(p.arguments, c.arguments);
    EXPECT_EQ(processes::short_name(c.command), c.short_name);
    EXPECT_EQ(processes::display_name(c.command), c.display);
  }
}

// Paths with spaces are put back together only when the joined path exists.
TEST(ProgramNames, PathsWithSpaces) {
  t::TempDir dir;
  const std::string base = dir.path().string();
  t::write_file(dir / "My Apps/srv/index.js", "");
  t::write_file(dir / "Google Chrome for Testing.app/Contents/Google Chrome for Testing", "");

  const auto p = processes::program_of("node " + base + "/My Apps/srv/index.js --port 3000");
  EXPECT_EQ(p.program, "node");
  EXPECT_EQ(p.script, "index");
  EXPECT_EQ(p.arguments, (std::vector<std::string>{"--port", "3000"}));

  const auto missing = processes::program_of("node " + base + "/No Apps/srv/index.js --port 3000");
  EXPECT_EQ(missing.script, "No");
  EXPECT_EQ(missing.arguments, (std::vector<std::string>{"Apps/srv/index.js", "--port", "3000"}));

  const std::string chrome = base + "/Google Chrome for Testing.app/Contents/Google Chrome for Testing";
  EXPECT_EQ(processes::program_of(chrome + " --headless").program, "Google Chrome for Testing");
  EXPECT_EQ(processes::short_name(chrome + " --headless --remote-debugging-port=0"), "headless Chrome");
  // The program name holds "Chrome", not "chrom", and no testing words: shown as it is.
  t::write_file(dir / "Google Chrome.app/Google Chrome", "");
  EXPECT_EQ(processes::short_name(base + "/Google Chrome.app/Google Chrome --headless"), "Google Chrome");
}

TEST(ProgramNames, IsRuntime) {
  for (const char* yes : {"Node", "PYTHON3.12", "ts-node", "python-config", "npx", "uvx", "bunx", "deno"})
    EXPECT_TRUE(processes::is_runtime(yes)) << yes;
  for (const char* no : {"tsc", "java", "nod", "", "rails", "ipython"}) EXPECT_FALSE(processes::is_runtime(no)) << no;
}

TEST(StartedBy, WalksAncestors) {
  processes::Table table = {
      {10, {"/usr/local/bin/claude --resume", 0, 0, 1, 501}},
      {11, {"/bin/zsh -l", 0, 0, 10, 501}},
      {12, {"node server.js", 0, 0, 11, 501}},
      {20, {"/Applications/Cursor.app/Contents/MacOS/Cursor", 0, 0, 1, 501}},
      {21, {"/Applications/Cursor.app/Contents/Frameworks/Cursor Helper (Plugin).app/x --type=utility", 0, 0, 20, 501}},
      {22, {"node mcp.js", 0, 0, 21, 501}},
      {30, {"/usr/bin/tmux new -c /Applications/Zed.app/", 0, 0, 1, 501}},
      {31, {"vite", 0, 0, 30, 501}},
      {40, {"node /Users/me/.npm/lib/node_modules/@anthropic-ai/claude-code/cli.js", 0, 0, 1, 501}},
      {41, {"npx some-mcp", 0, 0, 40, 501}},
      {50, {"bash", 0, 0, 999, 501}},  // parent not in the table
      {60, {"loop", 0, 0, 61, 501}},
      {61, {"loop", 0, 0, 60, 501}},
  };
  using R = std::optional<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(processes::started_by(12, table), (R{{"Claude Code", 10}}));
  EXPECT_EQ(processes::started_by(22, table), (R{{"Cursor", 21}}));
  EXPECT_EQ(processes::started_by(31, table), std::nullopt);  // the marker stands after " -"
  EXPECT_EQ(processes::started_by(41, table), (R{{"Claude Code", 40}}));
  EXPECT_EQ(processes::started_by(10, table), std::nullopt);  // reaches process 1
  EXPECT_EQ(processes::started_by(50, table), std::nullopt);
  EXPECT_EQ(processes::started_by(60, table), std::nullopt);  // a cycle ends after 40 steps
  EXPECT_EQ(processes::started_by(7, table), std::nullopt);   // not in the table
}

}  // namespace
}  // namespace dustpail
