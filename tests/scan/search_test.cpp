// Code search over real fixture repositories.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/scan/git.h"
#include "core/scan/kept.h"
#include "core/scan/search.h"
#include "tests/support/support.h"

namespace dustpail::search {
namespace {

using testing::GitRepo;
using testing::TempDir;

constexpr std::string_view bullets = "••••••";
constexpr std::string_view secrets_file = "•••••• (a secrets file: only its name is shown)";
constexpr std::int64_t when = 1'700'000'000;

std::vector<Hit> find_in(std::string_view query, const Projects& projects, std::size_t limit = 30,
                         const std::function<bool()>& cancelled = {}) {
  // A world of its own for each search, so the git runs a search makes don't depend on what
  // an earlier one kept.
  const Env env = Env::for_home(testing::plain_env().home.value(), scan::fresh_readings());
  return code(env, query, projects, limit, std::chrono::seconds(20), cancelled);
}

std::string lines(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

TEST(CodeSearch, KeysPasswordsAndSecretsFilesAreMasked) {
  TempDir dir;
  GitRepo repo(dir / "shop");
  repo.commit(
      "start", when,
      {{"src/client.js",
        "import x from 'y';\nconst apiClient = new Client({ key: \"ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789\" });\n"},
       {"config/db.py", "DATABASE_URL = \"postgres://admin:hunter2pass@db.internal:5432/app\"\n"},
       {".env", "DATABASE_URL=postgres://admin:hunter2pass@db.internal/app\n"},
       {"settings.txt", "token = abcdefgh\n\tstatus token = abc\n"}});
  const Projects projects = {{"shop", (dir / "shop").string()}};

  const auto client = find_in("apiclient", projects);
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0].project, "shop");
  EXPECT_EQ(client[0].project_path, (dir / "shop").string());
  EXPECT_EQ(client[0].file, "src/client.js");
  EXPECT_EQ(client[0].line, 2u);
  EXPECT_EQ(client[0].text, "const apiClient = new Client({ key: \"" + std::string(bullets) + "\" });");

  const auto db = find_in("DATABASE_URL", projects);
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db[0].file, ".env");
  EXPECT_EQ(db[0].text, secrets_file);
  EXPECT_EQ(db[1].file, "config/db.py");
  EXPECT_EQ(db[1].text, "DATABASE_URL = \"postgres://admin:" + std::string(bullets) + "@db.internal:5432/app\"");

  const auto tokens = find_in("token", projects);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "token = " + std::string(bullets));
  EXPECT_EQ(tokens[1].text, "status token = abc");  // three characters stay; the leading tab was trimmed

  const auto json = to_json(client[0]);
  EXPECT_EQ(json.dump(), R"({"project":"shop","project_path":")" + (dir / "shop").string() +
                             R"(","file":"src/client.js","line":2,"text":"const apiClient = new Client({ key: \")" +
                             std::string(bullets) + R"(\" });"})");
}

TEST(CodeSearch, HitsPerFileAndPerProject) {
  TempDir dir;
  GitRepo a(dir / "a");
  a.commit("start", when, {{"many.txt", lines("needle", 5)}});
  GitRepo b(dir / "b");
  b.commit("start", when,
           {{"1.txt", lines("needle", 3)},
            {"2.txt", lines("needle", 3)},
            {"3.txt", lines("needle", 3)},
            {"4.txt", lines("needle", 3)},
            {"tab.txt", "x\tneedle\ty\n"}});
  const auto hits = find_in("needle", {{"a", (dir / "a").string()}, {"b", (dir / "b").string()}});
  ASSERT_EQ(hits.size(), 13u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i].project, "a");
    EXPECT_EQ(hits[i].line, static_cast<std::uint32_t>(i + 1));
  }
  for (std::size_t i = 3; i < hits.size(); ++i) EXPECT_EQ(hits[i].project, "b");

  const auto tab = find_in("needle", {{"b", (dir / "b").string()}}, 30);
  EXPECT_EQ(tab.size(), 10u);  // tab.txt sorts after 4.txt and falls past the ten
  const auto only_tab = find_in("x\tneedle", {{"b", (dir / "b").string()}});
  ASSERT_EQ(only_tab.size(), 1u);
  EXPECT_EQ(only_tab[0].text, "x?needle?y");
}

TEST(CodeSearch, QueriesOutsideTheLimitsRunNoGit) {
  TempDir dir;
  GitRepo repo(dir / "r");
  repo.commit("start", when, {{"f.txt", "abc\nab\n" + std::string(300, 'e') + "\n"}});
  const Projects projects = {{"r", (dir / "r").string()}};

  const auto before = git::processes_started();
  std::string accents;
  for (int i = 0; i < 101; ++i) accents += "é";  // 101 characters, 202 bytes
  for (const std::string& q : {std::string("ab"), std::string("   ab  "), std::string(201, 'e'), accents,
                               std::string("abc\nab"), std::string("")}) {
    EXPECT_TRUE(find_in(q, projects).empty()) << q;
  }
  EXPECT_EQ(git::processes_started(), before);

  const auto hits = find_in("  abc  ", projects);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].text, "abc");
  EXPECT_EQ(find_in(std::string(200, 'e'), projects).size(), 1u);
}

TEST(CodeSearch, OnlyRepositoriesAreSearched) {
  TempDir dir;
  testing::write_file(dir / "plain/notes.txt", "needle\n");
  GitRepo main(dir / "main");
  main.commit("start", when, {{"notes.txt", "needle\n"}});
  main.git({"worktree", "add", "-q", "-b", "side", (dir / "side").string()});
  const auto hits = find_in(
      "needle",
      {{"plain", (dir / "plain").string()}, {"side", (dir / "side").string()}, {"main", (dir / "main").string()}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].project, "side");
  EXPECT_EQ(hits[1].project, "main");
}

TEST(CodeSearch, EnoughHitsStopBeforeTheNextBatch) {
  TempDir dir;
  Projects projects;
  for (int i = 0; i < 9; ++i) {
    const std::string name = "p" + std::to_string(i);
    GitRepo repo(dir / name);
    repo.commit("start", when, {{"a.txt", lines("needle", 5)}, {"b.txt", lines("needle", 5)}});
    projects.emplace_back(name, (dir / name).string());
  }
  auto before = git::processes_started();
  ASSERT_EQ(find_in("needle", {projects[8]}).size(), 6u);
  const auto per_project = git::processes_started() - before;

  before = git::processes_started();
  const auto hits = find_in("needle", projects, 30);
  EXPECT_EQ(git::processes_started() - before, 8 * per_project);
  ASSERT_EQ(hits.size(), 30u);
  EXPECT_EQ(hits.front().project, "p0");
  EXPECT_EQ(hits.back().project, "p4");

  before = git::processes_started();
  EXPECT_EQ(find_in("needle", projects, 60).size(), 54u);
  EXPECT_EQ(git::processes_started() - before, 9 * per_project);
}

TEST(CodeSearch, CancelledSearchGivesNothing) {
  TempDir dir;
  GitRepo repo(dir / "r");
  repo.commit("start", when, {{"f.txt", "needle\n"}});
  const Projects projects = {{"r", (dir / "r").string()}};

  // A newer search started while this one ran: the test turns true after the first look.
  std::atomic<int> asked{0};
  EXPECT_TRUE(find_in("needle", projects, 30, [&] { return asked++ > 0; }).empty());
  EXPECT_GT(asked.load(), 1);
  EXPECT_EQ(find_in("needle", projects, 30, [] { return false; }).size(), 1u);
}

TEST(CodeSearch, ReadsGrepLines) {
  using namespace std::string_literals;
  EXPECT_EQ(parse_line("no nul here"), std::nullopt);
  EXPECT_EQ(parse_line("f\0x\0text"s), std::nullopt);
  EXPECT_EQ(parse_line("f\0\0text"s), std::nullopt);
  EXPECT_EQ(parse_line("f\x00"
                       "4294967296\0t"s),
            std::nullopt);
  EXPECT_EQ(parse_line("f\x00"
                       "12"s),
            std::make_tuple("f"s, 12u, ""s));
  EXPECT_EQ(parse_line("dir/f.js\0+7\0a\0b"s), std::make_tuple("dir/f.js"s, 7u, "a\0b"s));
}

TEST(CodeSearch, LongLinesAreCutAroundTheMatch) {
  const re2::RE2& keys = *search::keys();
  const std::string exact(160, 'a');
  EXPECT_EQ(show(exact, "aaa", keys), exact);

  std::string late(500, 'x');
  late.replace(400, 6, "needle");
  EXPECT_EQ(show(late, "NEEDLE", keys), "…" + late.substr(340));
  EXPECT_EQ(show(late, "needle", keys), "…" + late.substr(340));

  std::string early(500, 'x');
  early.replace(10, 6, "needle");
  EXPECT_EQ(show(early, "needle", keys), early.substr(0, 160) + "…");

  std::string middle(500, 'x');
  middle.replace(250, 6, "needle");
  EXPECT_EQ(show(middle, "needle", keys), "…" + middle.substr(190, 160) + "…");

  // Counted in characters, not bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "ä";
  wide += "needle";
  const auto cut = show(wide, "needle", keys);
  EXPECT_TRUE(cut.starts_with("…ää"));
  EXPECT_TRUE(cut.ends_with("needle"));
}

}  // namespace
}  // namespace dustpail::search
