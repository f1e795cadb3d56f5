// The leak check's history scan on a generated repository, against git-secrets'
// "--scan-history" (with our expressions registered where it can take them) and against the
// floor: reading every object of the repository once. Also the reuse pass (a second check of
// the unchanged repository) and our recall over the planted fake keys.
//
// The repository: thousands of commits with merged side branches; source files changing all
// the time; pictures, blobs over the 2,000,000-byte cap, dependency folders and lock files;
// fake keys of every row of the key table planted in source files (some deleted later), and
// in places the check leaves out (dependency folders, lock files, pictures, big blobs), which
// must not be found. Keys are made at run time; no key, and nothing the peer prints, reaches
// the terminal.
//
// DUSTPAIL_BENCH_COMMITS sets the number of commits on the main branch (default 3000);
// DUSTPAIL_BENCH_TREE keeps the generated repository in that folder and uses it again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "core/base/env.h"
#include "core/base/spawn.h"
#include "core/base/startup.h"
#include "core/safety/leaks.h"
#include "core/scan/kept.h"
#include "core/scan/keys.h"
#include "tests/support/fake_keys.h"

namespace {

namespace fs = std::filesystem;
namespace leaks = dustpail::leaks;
namespace spawn = dustpail::spawn;
namespace bench = dustpail::bench;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Source-like text of about `bytes` bytes.
std::string source_text(Rng& rng, std::size_t bytes, const std::string& tag) {
  static const char* words[] = {"const", "let", "return", "function", "value", "await", "import", "export",
                                "config", "render", "state", "props", "=>", "{", "}", "(", ")", ";", "if", "else"};
  std::string out = "// " + tag + "\n";
  while (out.size() < bytes) {
    const std::size_t n = 4 + rng.below(10);
    for (std::size_t i = 0; i < n; ++i) {
      out += words[rng.below(std::size(words))];
      out += ' ';
    }
    out += fmt::format("{}\n", rng.next() % 100000);
  }
  return out;
}

std::string binary_bytes(Rng& rng, std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; i += 8) {
    const std::uint64_t v = rng.next();
    for (std::size_t b = 0; b < 8 && i + b < bytes; ++b) out[i + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  return out;
}

// Our expressions registered with git-secrets, except those it can't take: it splits
// patterns at spaces, and its git grep reads a leading "-" as an option.
bool register_peer_patterns(const fs::path& repo) {
  for (const auto& row : leaks::PATTERNS) {
    const std::string expression(row.expression);
    if (expression.find(' ') != std::string::npos || expression.starts_with('-')) continue;
    if (!bench::git(repo, {"secrets", "--add", expression})) return false;
  }
  return true;
}

struct Planted {
  std::set<std::pair<std::string, std::string>> found_expected;  // (path, kind) we must find
  std::set<std::string> skipped_paths;                           // paths whose keys must stay unfound
  std::size_t commits = 0;
};

// Builds the repository with one fast-import stream.
class Generator {
 public:
  Generator(std::size_t commits) : commits_(commits) {}

  // The planted keys; the repository is written only when `repo` holds none yet (the stream
  // is the same for the same number of commits, so a kept repository can be used again).
  Planted make(const fs::path& repo) {
    Rng rng{7};
    std::size_t mark = 0;
    std::size_t planted_row = 0;
    std::vector<std::string> live_planted;  // planted files still present, deleted later at times
    const long long start = 1'600'000'000;
    for (std::size_t c = 1; c <= commits_; ++c) {
      const long long when = start + static_cast<long long>(c) * 3600;
      std::string body;
      // Source changes.
      const std::size_t changes = 3 + rng.below(4);
      for (std::size_t i = 0; i < changes; ++i) {
        const std::string path = fmt::format("src/mod{}/file{}.js", rng.below(20), rng.below(25));
        body += modify(path, source_text(rng, 2000 + rng.below(5000), fmt::format("{} {}", path, c)));
      }
      if (c % 4 == 0) body += modify("package-lock.json", lock_text(rng, c));
      if (c % 9 == 0) {
        body += modify(fmt::format("node_modules/pkg{}/index.js", rng.below(40)), source_text(rng, 3000, "dep"));
      }
      if (c % 25 == 0) body += modify(fmt::format("assets/img{}.png", c), binary_bytes(rng, 20000 + rng.below(80000)));
      if (c % 400 == 0) body += modify(fmt::format("data/dump{}.txt", c), big_text(rng, c));
      // Keys: one planted every 40 commits, rows in turn; half of them deleted later.
      if (c % 40 == 0) {
        const std::size_t row = planted_row++ % leaks::PATTERNS.size();
        const std::string path = fmt::format("src/secrets/keyfile{}.ts", c);
        body += modify(path, fmt::format("export const K = \"{}\";\n// {}\n", dustpail::testing::fake_key_of_row(row, c), path));
        planted_.found_expected.emplace(path, std::string(leaks::PATTERNS[row].label));
        live_planted.push_back(path);
        // The same row where the check never looks.
        for (const std::string& skipped :
             {fmt::format("node_modules/leaky{}/index.js", c), fmt::format("vendor/leaky{}.js", c),
              fmt::format("assets/leaky{}.png", c), std::string("yarn.lock")}) {
          body += modify(skipped, fmt::format("k = \"{}\"\n# {}\n", dustpail::testing::fake_key_of_row(row, c + 1), skipped));
          planted_.skipped_paths.insert(skipped);
        }
      }
      if (c % 60 == 0 && !live_planted.empty()) {
        body += fmt::format("D {}\n", live_planted.front());
        live_planted.erase(live_planted.begin());
      }
      // A side branch merged back every 50 commits.
      if (c % 50 == 0) {
        const std::string branch = fmt::format("refs/heads/side{}", c);
        std::size_t side_tip = 0;
        for (int k = 0; k < 4; ++k) {
          stream_ += fmt::format("commit {}\nmark :{}\ncommitter Bench <b@example.com> {} +0000\ndata 5\nside\n", branch,
                                 ++mark, when + k + 1);
          if (k == 0) stream_ += fmt::format("from :{}\n", main_tip_);
          stream_ += modify(fmt::format("src/side/s{}.js", rng.below(10)), source_text(rng, 3000, branch));
          side_tip = mark;
        }
        stream_ += fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <b@example.com> {} +0000\ndata 6\nmerge\n",
                               ++mark, when + 10);
        stream_ += fmt::format("from :{}\nmerge :{}\n", main_tip_, side_tip);
        main_tip_ = mark;
        ++planted_.commits;
      }
      stream_ += fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <b@example.com> {} +0000\ndata {}\n{}\n",
                             ++mark, when + 20, 8, "change\n\n");
      if (main_tip_ != 0) stream_ += fmt::format("from :{}\n", main_tip_);
      stream_ += body;
      main_tip_ = mark;
      ++planted_.commits;
    }
    std::error_code ec;
    if (fs::exists(repo / ".git", ec)) return planted_;
    fs::create_directories(repo);
    if (!bench::git(repo, {"init", "-q", "-b", "main"})) return {};
    if (!bench::git(repo, {"fast-import", "--quiet"}, std::move(stream_))) return {};
    if (!bench::git(repo, {"reset", "-q", "--hard", "main"})) return {};
    if (!register_peer_patterns(repo)) return {};
    return planted_;
  }

 private:
  static std::string modify(const std::string& path, const std::string& content) {
    return fmt::format("M 100644 inline {}\ndata {}\n{}\n", path, content.size(), content);
  }
  std::string lock_text(Rng& rng, std::size_t c) {
    std::string out = "{\n";
    for (int i = 0; i < 800; ++i) out += fmt::format("  \"pkg{}\": \"{}.{}.{}\",\n", i, rng.below(9), c % 50, rng.below(30));
    return out + "}\n";
  }
  std::string big_text(Rng& rng, std::size_t c) {
    const std::string path = fmt::format("data/dump{}.txt", c);
    std::string out = fmt::format("k = \"{}\"\n", dustpail::testing::fake_key_of_row(c % leaks::PATTERNS.size(), c));
    out += source_text(rng, 2'100'000, path);
    planted_.skipped_paths.insert(path);
    return out;
  }

  std::size_t commits_;
  std::string stream_;
  std::size_t main_tip_ = 0;
  Planted planted_;
};

struct Fixture {
  bench::TreeFolder folder;
  fs::path repo;
  Planted planted;
  dustpail::Env env;
  leaks::Report first;
};
Fixture* fixture = nullptr;

void BM_LeakCheck(benchmark::State& state) {
  for (auto _ : state) {
    auto r = leaks::check(fixture->env, {{"repo", fixture->repo}}, nullptr, {});
    if (!r.skipped.empty()) {
      state.SkipWithError("the check skipped the repository");
      return;
    }
    fixture->first = std::move(r);
  }
}

void BM_Reuse(benchmark::State& state) {
  for (auto _ : state) {
    const auto r = leaks::check(fixture->env, {{"repo", fixture->repo}}, &fixture->first, {});
    if (r.reused != 1) {
      state.SkipWithError("the unchanged repository was not reused");
      return;
    }
  }
}

// Every object of the repository read once, to /dev/null.
bool floor_once() {
  spawn::Options o;
  o.program = "/usr/bin/git";
  o.args = {"-C", fixture->repo.string(), "cat-file", "--batch-all-objects", "--batch"};
  o.set_env = bench::git_env();
  o.capture_stdout = false;
  const auto r = spawn::run(o);
  return r && r->exited_ok();
}

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    if (!floor_once()) {
      state.SkipWithError("cat-file failed");
      return;
    }
  }
}

// The check and the floor taking turns, so that both meet the same load on a shared machine;
// the median of the rounds' ratios.
double ratio_in_turns(int rounds) {
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = leaks::check(fixture->env, {{"repo", fixture->repo}}, nullptr, {});
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.skipped.empty() || !floor_once()) return 0;
    const auto t2 = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
  }
  std::ranges::sort(ratios);
  return ratios[ratios.size() / 2];
}

void BM_GitSecrets(benchmark::State& state) {
  for (auto _ : state) {
    spawn::Options o;
    o.program = "/usr/bin/git";
    o.args = {"-C", fixture->repo.string(), "secrets", "--scan-history"};
    o.set_env = bench::git_env();
    o.capture_stdout = true;  // kept from the terminal: it holds the keys it found
    o.capture_stderr = true;
    const auto r = spawn::run(o);
    // It exits 1 when it finds something, which it must here.
    if (!r || r->timed_out || r->exit_code != 1 || r->err.empty()) {
      state.SkipWithError("git secrets --scan-history did not run or found nothing");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);
  Fixture f;
  if (!f.folder.ok()) return 1;
  f.repo = f.folder.path() / "repo";
  const std::size_t commits = bench::env_number("DUSTPAIL_BENCH_COMMITS", 3000);
  Generator generator(commits);
  f.planted = generator.make(f.repo);
  if (f.planted.commits == 0) {
    std::fprintf(stderr, "Couldn't make the benchmark repository.\n");
    return 1;
  }
  f.env = dustpail::Env::for_home(f.folder.path(), dustpail::scan::fresh_readings());
  f.env.tool_dirs.clear();  // the repository has no remote; no hosting tool is ever asked
  fixture = &f;

  benchmark::RegisterBenchmark("leaks_check", BM_LeakCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("leaks_reuse", BM_Reuse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
  benchmark::RegisterBenchmark("floor_cat_all_objects", BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("git_secrets_scan_history", BM_GitSecrets)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  bench::Capture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Recall: planted keys found over planted keys our patterns cover; nothing from the places
  // the check leaves out.
  std::size_t found = 0;
  std::size_t from_skipped = 0;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& p : f.first.projects) {
    for (const auto& finding : p.findings) {
      seen.emplace(finding.file, finding.kind);
      if (f.planted.skipped_paths.count(finding.file)) ++from_skipped;
    }
  }
  for (const auto& want : f.planted.found_expected) found += seen.count(want);
  fmt::print("\nrepository: {} commits, {} planted keys in searched files\n", f.planted.commits,
             f.planted.found_expected.size());
  fmt::print("recall: {}/{} = {:.3f}; findings from left-out places: {}\n", found, f.planted.found_expected.size(),
             f.planted.found_expected.empty() ? 0.0 : static_cast<double>(found) / static_cast<double>(f.planted.found_expected.size()),
             from_skipped);
  reporter.ratio("git_secrets_scan_history", "leaks_check");
  reporter.ratio("leaks_check", "floor_cat_all_objects");
  reporter.ratio("leaks_check", "leaks_reuse");
  fmt::print("{:>36} / {:<12} = {:.2f}x (median of 5 rounds taking turns)\n", "leaks_check", "floor", ratio_in_turns(5));
  return 0;
}
