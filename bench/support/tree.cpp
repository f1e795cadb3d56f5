/*
 * Builds a synthetic tree of developer projects on disk and prepares it for benchmark runs.
 * make_tree() fills a package store on one thread, then builds the projects in parallel, each with
 * its own Builder that holds a random stream and a count of names made. The per-kind functions
 * write their fixed parts first and then add packages or crates until that count reaches the
 * project's budget. The store must be complete before the projects start, because linked node
 * projects hard-link its files. make_repositories() and age_tree() work on a finished tree, and
 * ageing belongs last, since later writes would change folder times again.
 */
#include "bench/support/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "bench/support/runs.h"
#include "core/base/pool.h"

namespace dustpail::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 24> kWords = {
    "core",  "utils", "react",  "parser", "config", "types",  "router", "client", "server", "async", "stream", "lodash",
    "chalk", "debug", "semver", "glob",   "yaml",   "events", "buffer", "path",   "color",  "fetch", "babel",  "eslint"};
constexpr std::array<const char*, 8> kExt = {".js", ".mjs", ".cjs", ".d.ts", ".js.map", ".json", ".ts", ".css"};

// Shared by the Builders of all threads, hence atomic. Relaxed adds are enough because these are
// plain totals, read only when no Builder is running.
struct Counters {
  std::atomic<std::uint64_t> files{0}, hard_links{0}, symlinks{0}, folders{0}, bytes{0};
};

// One shared block of letters, made on first use and only read afterwards. Its 307,200 bytes
// exceed the largest size requested here (256,000), so one write() covers a file.
const std::string& filler() {
  static const std::string s = [] {
    std::string out(300 * 1024, ' ');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return out;
  }();
  return s;
}

// splitmix64: neighbouring seeds give unrelated streams.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// One project's (or the store's) builder: its own random stream and a budget of names.
class Builder {
 public:
  // Callers pass neighbouring seeds (spec.seed for the store, spec.seed + 1 + i for project i), so
  // the seed goes through mix() before it starts the stream.
  Builder(Counters& c, std::uint64_t seed) : c_(c), rng_(mix(seed)) {}

  // Counts files and successful hard links, but not folders or symlinks. The project loops compare
  // it with their budget to know when to stop.
  std::uint64_t made() const { return made_; }

  // Both ends are included, which is why table lookups pass size() - 1. `lo` must not exceed `hi`.
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::string word() { return kWords[pick(0, kWords.size() - 1)]; }
  std::string ext() { return kExt[pick(0, kExt.size() - 1)]; }
  std::string hex(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back("0123456789abcdef"[pick(0, 15)]);
    return s;
  }

  // Mostly small files, a few large ones, as in source trees and package folders.
  std::uint64_t size() {
    // The bands average about 3,750 bytes a file: 0.70 x 775 + 0.25 x 4,750 + 0.045 x 28,000 +
    // 0.005 x 152,000. The rarest band alone gives a fifth of that, so small changes to it move
    // the tree's size a lot.
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < 0.70) return pick(50, 1500);
    if (r < 0.95) return pick(1500, 8000);
    if (r < 0.995) return pick(8000, 48000);
    return pick(48000, 256000);
  }

  void dir(const fs::path& p) {
    // The error_code form keeps a failure from throwing here; it shows up when file() can't open a
    // path inside the folder.
    std::error_code ec;
    if (fs::create_directories(p, ec)) c_.folders.fetch_add(1, std::memory_order_relaxed);
  }

  void file(const fs::path& p, std::uint64_t bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(fmt::format("can't create {}", p.string()));
    std::uint64_t left = bytes;
    while (left > 0) {
      const auto n = std::min<std::uint64_t>(left, filler().size());
      if (::write(fd, filler().data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    ::close(fd);
    ++made_;
    c_.files.fetch_add(1, std::memory_order_relaxed);
    c_.bytes.fetch_add(bytes, std::memory_order_relaxed);
  }
  void file(const fs::path& p) { file(p, size()); }

  void link(const fs::path& from, const fs::path& to) {
    // A failed link is passed over and doesn't count towards the budget. A successful one adds no
    // bytes, since the content was counted when the store file was written.
    if (::link(from.c_str(), to.c_str()) != 0) return;
    ++made_;
    c_.files.fetch_add(1, std::memory_order_relaxed);
    c_.hard_links.fetch_add(1, std::memory_order_relaxed);
  }

  void symlink(const std::string& target, const fs::path& at) {
    if (::symlink(target.c_str(), at.c_str()) == 0) c_.symlinks.fetch_add(1, std::memory_order_relaxed);
  }

  // A folder tree of `n` files, `per` files a folder, nested up to `depth` levels.
  void spread(const fs::path& base, std::uint64_t n, std::uint64_t per, int depth, const std::string& ext_override = {}) {
    dir(base);
    // Files here carry the index i in their names and subfolders carry sub, so repeated words
    // can't make two entries collide.
    std::uint64_t here = std::min(n, per);
    for (std::uint64_t i = 0; i < here; ++i) {
      file(base / fmt::format("{}{}{}", word(), i, ext_override.empty() ? ext() : ext_override));
    }
    n -= here;
    int sub = 0;
    while (n > 0) {
      // Each subfolder takes a third of what remains, but at least `per`, which gives uneven
      // sizes. With n = 100, per = 14 and depth = 2, 14 files stay here and the subfolders get 28,
      // 19, 14, 14 and 11. At depth 0 the whole rest goes into this folder, under "-x" names that
      // keep clear of the first batch.
      const std::uint64_t take = depth > 0 ? std::min(n, std::max<std::uint64_t>(per, n / 3)) : n;
      if (depth > 0) {
        spread(base / fmt::format("{}-{}", word(), sub++), take, per, depth - 1, ext_override);
      } else {
        for (std::uint64_t i = 0; i < take; ++i) file(base / fmt::format("{}-x{}{}", word(), i, ext()));
      }
      n -= take;
    }
  }

  // One npm-style package folder of about `n` files.
  void package(const fs::path& p, std::uint64_t n) {
    dir(p);
    file(p / "package.json", pick(400, 3000));
    file(p / "README.md");
    file(p / "LICENSE", 1070);
    file(p / "index.js");
    // Four files are written whatever `n` is, so a package asked for 1 file still has 4. The rest
    // goes to lib, or is split in two with the odd file going to cjs: n = 7 gives 1 for esm and 2
    // for cjs.
    if (n > 4) {
      if (chance(0.4)) {
        spread(p / "dist/esm", (n - 4) / 2, 12, 1);
        spread(p / "dist/cjs", n - 4 - (n - 4) / 2, 12, 1);
      } else {
        spread(p / "lib", n - 4, 15, 2);
      }
    }
  }

 private:
  Counters& c_;
  std::mt19937_64 rng_;
  std::uint64_t made_ = 0;
};

// Filled while the store is built and only read once the projects run, so threads can share the
// list without a lock.
struct StorePackage {
  std::string name;
  std::vector<fs::path> files;  // relative to the package folder
};

void git_folder(Builder& b, const fs::path& p, std::uint64_t objects) {
  const fs::path g = p / ".git";
  b.dir(g / "refs/heads");
  b.dir(g / "hooks");
  b.file(g / "HEAD", 21);
  b.file(g / "config", 250);
  b.file(g / "description", 73);
  b.file(g / "index", b.pick(2000, 60000));
  b.file(g / "refs/heads/main", 41);
  for (const char* hook : {"pre-commit.sample", "pre-push.sample", "commit-msg.sample", "update.sample"}) {
    b.file(g / "hooks" / hook, b.pick(400, 4000));
  }
  for (std::uint64_t i = 0; i < objects; ++i) {
    // A 40-digit id is split into 2 + 38 digits, as git stores loose objects. Prefixes can repeat,
    // and dir() accepts a folder that is already there.
    const fs::path d = g / "objects" / b.hex(2);
    b.dir(d);
    b.file(d / b.hex(38));
  }
}

void node_project(Builder& b, const fs::path& p, std::uint64_t budget, const std::vector<StorePackage>& store,
                  const fs::path& store_root, bool linked) {
  // The parts before the package loop come to at least 31 files (2 here, 8 in src, 2 in public, 19
  // in .git), so a project with a tiny budget ends up above it.
  b.file(p / "package.json", b.pick(500, 2500));
  b.file(p / (b.chance(0.5) ? "pnpm-lock.yaml" : "package-lock.json"), b.pick(20000, 200000));
  b.spread(p / "src", std::max<std::uint64_t>(8, budget / 25), 14, 2);
  b.spread(p / "public", std::max<std::uint64_t>(2, budget / 200), 10, 0);
  git_folder(b, p, std::max<std::uint64_t>(10, budget / 40));
  if (b.chance(0.35)) b.spread(p / ".next/cache/webpack", budget / 20, 30, 1, ".pack");
  if (b.chance(0.25)) b.spread(p / "dist", budget / 40, 20, 1);
  const fs::path nm = p / "node_modules";
  b.dir(nm / ".bin");
  // Makes package names unique within the project and also bounds the number of rounds in the loop
  // below.
  int n = 0;
  while (b.made() < budget) {
    const std::uint64_t left = budget - b.made();
    if (linked && !store.empty() && b.chance(0.7)) {
      // pnpm layout: the real files sit under .pnpm and are hard links into the store.
      const auto& pkg = store[b.pick(0, store.size() - 1)];
      // Hard links need both ends on one file system, which holds because the store and the
      // projects share one root.
      const fs::path real = nm / ".pnpm" / (pkg.name + "@1.0.0") / "node_modules" / pkg.name;
      if (fs::exists(real)) {  // already linked here; another pick will do
        if (++n > 100000) break;
        continue;
      }
      for (const auto& rel : pkg.files) {
        b.dir((real / rel).parent_path());
        b.link(store_root / pkg.name / rel, real / rel);
      }
      b.symlink(fmt::format(".pnpm/{}@1.0.0/node_modules/{}", pkg.name, pkg.name), nm / pkg.name);
    } else {
      const std::string name = fmt::format("{}-{}-{}", b.word(), b.word(), n);
      const fs::path dir = b.chance(0.15) ? nm / ("@" + b.word()) / name : nm / name;
      // Capped by what is left so that the last package overshoots the budget only slightly.
      const std::uint64_t size = std::min<std::uint64_t>(left, b.pick(5, 60));
      b.package(dir, size);
      if (b.chance(0.1)) b.package(dir / "node_modules" / (b.word() + "-nested"), b.pick(5, 15));
      if (b.chance(0.2)) b.symlink(fmt::format("../{}/index.js", name), nm / ".bin" / name);
    }
    ++n;
  }
}

void python_project(Builder& b, const fs::path& p, std::uint64_t budget) {
  b.file(p / "pyproject.toml", b.pick(300, 2000));
  b.file(p / "uv.lock", b.pick(10000, 100000));
  b.spread(p / "app", std::max<std::uint64_t>(8, budget / 20), 12, 2, ".py");
  b.spread(p / "app/__pycache__", std::max<std::uint64_t>(4, budget / 40), 40, 0, ".cpython-311.pyc");
  git_folder(b, p, std::max<std::uint64_t>(10, budget / 40));
  const fs::path venv = p / ".venv";
  b.dir(venv / "bin");
  b.file(venv / "pyvenv.cfg", 200);
  b.symlink("/usr/bin/python3", venv / "bin/python");
  const fs::path site = venv / "lib/python3.11/site-packages";
  int n = 0;
  while (b.made() < budget) {
    const fs::path pkg = site / fmt::format("{}_{}{}", b.word(), b.word(), n++);
    // Two thirds become sources and one third compiled files: 30 gives 20 and 10. Even a size of 1
    // yields one source file, so each round moves made() forward.
    const std::uint64_t size = std::min<std::uint64_t>(budget - b.made(), b.pick(6, 80));
    b.spread(pkg, size - size / 3, 20, 1, ".py");
    b.spread(pkg / "__pycache__", size / 3, 60, 0, ".cpython-311.pyc");
  }
}

void rust_project(Builder& b, const fs::path& p, std::uint64_t budget) {
  b.file(p / "Cargo.toml", b.pick(300, 1500));
  b.file(p / "Cargo.lock", b.pick(5000, 80000));
  b.spread(p / "src", std::max<std::uint64_t>(6, budget / 25), 12, 2, ".rs");
  git_folder(b, p, std::max<std::uint64_t>(10, budget / 40));
  const fs::path t = p / "target/debug";
  int n = 0;
  while (b.made() < budget) {
    const std::string crate = fmt::format("{}_{}{}", b.word(), b.word(), n++);
    const std::string h = b.hex(16);
    b.dir(t / "deps");
    b.file(t / "deps" / fmt::format("lib{}-{}.rlib", crate, h), b.pick(20000, 250000));
    b.file(t / "deps" / fmt::format("lib{}-{}.rmeta", crate, h));
    b.file(t / "deps" / fmt::format("{}-{}.d", crate, h));
    b.dir(t / ".fingerprint" / (crate + "-" + h));
    b.file(t / ".fingerprint" / (crate + "-" + h) / ("lib-" + crate), 16);
    b.file(t / ".fingerprint" / (crate + "-" + h) / ("lib-" + crate + ".json"));
    // The five files above may already have passed the budget. With a budget of 100 and 103 made,
    // the unsigned difference would wrap to a huge number, so it is taken as 0.
    const std::uint64_t inc = std::min<std::uint64_t>(budget > b.made() ? budget - b.made() : 0, b.pick(0, 30));
    if (inc > 0) b.spread(t / "incremental" / (crate + "-" + b.hex(8)) / ("s-" + b.hex(20)), inc, 40, 0, ".o");
  }
}

void plain_project(Builder& b, const fs::path& p, std::uint64_t budget) {
  b.file(p / "go.mod", 200);
  git_folder(b, p, std::max<std::uint64_t>(10, budget / 10));
  if (b.made() < budget) b.spread(p / "pkg", budget - b.made(), 15, 3, ".go");
}

}  // namespace

TreeStats make_tree(const fs::path& root, const TreeSpec& spec) {
  Counters c;
  const fs::path store_root = root / "store";
  const fs::path projects = root / "projects";
  fs::create_directories(store_root);
  fs::create_directories(projects);

  // The package store: about 3% of all files, each package later linked into several projects.
  std::vector<StorePackage> store;
  {
    Builder b(c, spec.seed);
    // For 300,000 files this is 9,000. The last package may run past it, and the projects then
    // share what is really left.
    const std::uint64_t want = spec.files * 3 / 100;
    for (int i = 0; b.made() < want; ++i) {
      StorePackage pkg{fmt::format("{}-{}-s{}", b.word(), b.word(), i), {}};
      const std::uint64_t n = b.pick(6, 40);
      b.package(store_root / pkg.name, n);
      // The list is read back from disk because package() chooses names at random. Relative paths
      // let the same layout be rebuilt under any project.
      for (auto it = fs::recursive_directory_iterator(store_root / pkg.name); it != fs::recursive_directory_iterator();
           ++it) {
        if (it->is_regular_file()) pkg.files.push_back(it->path().lexically_relative(store_root / pkg.name));
      }
      store.push_back(std::move(pkg));
    }
  }
  const std::uint64_t left = spec.files > c.files.load() ? spec.files - c.files.load() : 0;

  // Project sizes follow a long tail: a few large monorepos, many small projects.
  std::mt19937_64 rng(spec.seed ^ 0x5eedULL);
  std::lognormal_distribution<double> tail(0.0, 1.0);
  std::vector<double> weights(static_cast<std::size_t>(spec.projects));
  // Drawn before the parallel loop from a separate stream, so the sizes don't depend on which
  // thread runs first.
  for (auto& w : weights) w = tail(rng);
  double sum = 0;
  for (const auto w : weights) sum += w;

  pool::run([&] {
    tbb::parallel_for(0, spec.projects, [&](int i) {
      Builder b(c, spec.seed + 1 + static_cast<std::uint64_t>(i));
      // A project gets its weight's share of the remaining files: weight 2 of a sum of 330, with
      // 291,000 left, gives 1,764.
      const auto budget = static_cast<std::uint64_t>(std::llround(weights[static_cast<std::size_t>(i)] / sum *
                                                                  static_cast<double>(left)));
      const fs::path p = projects / fmt::format("{}-{}-{}", b.word(), b.word(), i);
      b.dir(p);
      // Multiplying by 7919 steps the last two digits by 19, which shares no factor with 100. Any
      // 100 projects in a row therefore hold exactly 65 node, 15 python, 12 rust and 8 plain ones,
      // mixed rather than in blocks.
      const auto kind = (i * 7919) % 100;
      if (kind < 65) node_project(b, p, budget, store, store_root, b.chance(spec.linked_share));
      else if (kind < 80) python_project(b, p, budget);
      else if (kind < 92) rust_project(b, p, budget);
      else plain_project(b, p, budget);
    });
  });
  return TreeStats{c.files.load(), c.hard_links.load(), c.symlinks.load(), c.folders.load(), c.bytes.load()};
}

bool ensure_tree(const fs::path& home, std::uint64_t files, int projects) {
  // Only the folder's presence is checked. The requested counts have no effect on a tree that is
  // reused.
  if (fs::exists(home / "projects")) {
    fmt::print("tree {} (reused)\n", home.string());
    return false;
  }
  TreeSpec spec;
  spec.files = env_number("DUSTPAIL_BENCH_FILES", files);
  spec.projects = static_cast<int>(env_number("DUSTPAIL_BENCH_PROJECTS", static_cast<std::uint64_t>(projects)));
  const auto st = make_tree(home, spec);
  fmt::print("tree {}: {} files ({} hard links), {} folders\n", home.string(), st.files, st.hard_links, st.folders);
  return true;
}

int make_repositories(const fs::path& projects, std::int64_t when) {
  // The leading @ makes git read the number as Unix seconds, even a small one such as 86400.
  // Author and committer dates are both set so that neither comes from the clock.
  const std::string date = fmt::format("@{} +0000", when);
  std::vector<std::pair<std::string, std::string>> env = git_env();
  env.emplace_back("GIT_AUTHOR_DATE", date);
  env.emplace_back("GIT_COMMITTER_DATE", date);
  int made = 0;
  for (const auto& entry : fs::directory_iterator(projects)) {
    if (!entry.is_directory()) continue;
    const fs::path p = entry.path();
    fs::remove_all(p / ".git");  // the generator's look-alike
    // Has to exist before `git add -A`, or the package and build folders would be committed too.
    std::FILE* f = std::fopen((p / ".gitignore").c_str(), "w");
    if (!f) continue;
    std::fputs("node_modules/\n.next/\ndist/\nbuild/\ntarget/\n.venv/\n__pycache__/\ncoverage/\n", f);
    std::fclose(f);
    const bool ok = run_tool({"/usr/bin/git", "init", "-q", "-b", "main"}, p, env) &&
                    run_tool({"/usr/bin/git", "add", "-A"}, p, env) &&
                    run_tool({"/usr/bin/git", "commit", "-q", "-m", "Initial commit"}, p, env);
    if (ok) ++made;
  }
  return made;
}

void age_tree(const fs::path& dir, std::int64_t when) {
  // The first entry is the access time, the second the modification time.
  const timespec ts[2] = {{when, 0}, {when, 0}};
  std::error_code ec;
  // Setting an entry's times doesn't alter its parent's modification time, so the visiting order
  // is free. Links aren't followed, which keeps targets outside the tree, such as
  // /usr/bin/python3, untouched.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    ::utimensat(AT_FDCWD, it->path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  ::utimensat(AT_FDCWD, dir.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

}  // namespace dustpail::bench
