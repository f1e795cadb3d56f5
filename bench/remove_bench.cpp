// Deleting a node_modules-like tree of about 100,000 files: our descriptor-based remover
// against `rm -rf` of an identical tree, in the same run. Each iteration builds a fresh tree
// (not timed), syncs it to disk, then times only the removal. The last line prints the ratio
// of the two mean times. Run: ./build/bench/remove_bench [--benchmark_min_time=...]
// The trees are built under $TMPDIR (or /tmp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/base/remove.h"
#include "core/base/spawn.h"

namespace fs = std::filesystem;
using dustpail::remove::tree;

namespace {

constexpr int kPackages = 2200;  // 45 files each: 99,000 files and ~11,000 folders

void put(const fs::path& p, const std::string& content) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, content.data(), content.size()) < 0) std::perror("write");
  ::close(fd);
}

void mkdir_p(const fs::path& p) { fs::create_directories(p); }

// Same shape every time: packages with manifests, lib/ and dist/ files, some scoped, some
// with a nested node_modules and a .bin folder of links.
void build_tree(const fs::path& root) {
  const std::string body(300, 'x');
  mkdir_p(root / ".bin");
  for (int i = 0; i < kPackages; ++i) {
    fs::path pkg = (i % 10 == 0) ? root / fmt::format("@scope{}", i % 50) / fmt::format("pkg{}", i)
                                 : root / fmt::format("pkg{}", i);
    if (i % 25 == 1) pkg = root / fmt::format("pkg{}", i - 1) / "node_modules" / fmt::format("inner{}", i);
    mkdir_p(pkg / "lib" / "util");
    mkdir_p(pkg / "dist");
    put(pkg / "package.json", "{\"name\":\"p\"}");
    put(pkg / "README.md", body);
    put(pkg / "LICENSE", body);
    put(pkg / "index.js", body);
    put(pkg / "index.d.ts", body);
    for (int f = 0; f < 15; ++f) put(pkg / "lib" / fmt::format("m{}.js", f), body);
    for (int f = 0; f < 5; ++f) put(pkg / "lib" / "util" / fmt::format("u{}.js", f), body);
    for (int f = 0; f < 20; ++f) put(pkg / "dist" / fmt::format("b{}.js", f), body);
    if (i % 40 == 0) {
      std::error_code ec;
      fs::create_symlink(pkg / "index.js", root / ".bin" / fmt::format("tool{}", i), ec);
    }
  }
  ::sync();
}

fs::path work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "dustpail-remove-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

template <class Remove>
void run_removal(benchmark::State& st, Remove remove) {
  for (auto _ : st) {
    const fs::path root = work_dir() / "node_modules";
    build_tree(root);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = remove(root);
    const auto end = std::chrono::steady_clock::now();
    if (!ok || fs::exists(root)) st.SkipWithError("removal failed");
    st.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_Remover(benchmark::State& st) {
  run_removal(st, [](const fs::path& p) { return tree(p).has_value(); });
}

void BM_RmRf(benchmark::State& st) {
  run_removal(st, [](const fs::path& p) {
    dustpail::spawn::Options o;
    o.program = "/bin/rm";
    o.args = {"-rf", p.string()};
    o.capture_stdout = false;
    const auto r = dustpail::spawn::run(o);
    return r && r->exited_ok();
  });
}

BENCHMARK(BM_Remover)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RmRf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = times_.find("BM_Remover");
    const auto rm = times_.find("BM_RmRf");
    if (ours != times_.end() && rm != times_.end() && rm->second > 0) {
      std::printf("remover / rm -rf: %.2fx\n", ours->second / rm->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ::rmdir(work_dir().c_str());
  benchmark::Shutdown();
  return 0;
}
