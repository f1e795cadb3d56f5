// The cost of one typed key in the text expander: `push`, and `suggest` when nothing
// expanded, as the expander calls them for every key typed anywhere. A long text is typed into
// a matcher over the 16 starter snippets and into one over 5,000 snippets (the matcher has no
// library limit), in the same run. Run: ./build/bench/matcher_bench
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/runs.h"
#include "core/agents/matcher.h"
#include "core/agents/snippets.h"
#include "core/base/startup.h"
#include "core/base/text.h"

namespace {

using dustpail::snippets::Kind;
using dustpail::snippets::Library;
using dustpail::snippets::Matcher;
using dustpail::snippets::Snippet;

// The starter snippets and then random names of 2 to 12 letters, digits and dashes.
Library library_of(std::size_t count) {
  Library lib = dustpail::snippets::starter();
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::uniform_int_distribution<std::size_t> length(1, 11);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> first(0, 25);
  while (lib.snippets.size() < count) {
    std::string trigger = ";";
    trigger += alphabet[first(rng)];
    for (std::size_t i = length(rng); i > 0; --i) trigger += alphabet[pick(rng)];
    lib.snippets.push_back(Snippet{trigger, "Some prompt text for " + trigger, Kind::Prompt, 0, std::nullopt});
  }
  return lib;
}

// About 60,000 characters of prose with punctuation, digits, non-ASCII letters, emoji names,
// partial triggers and a few real ones.
std::u32string typed_text() {
  const std::string paragraph =
      "Please look at the failing build again; the logs (see run #4512) say the cache is stale. "
      "Try :thumbsup: then ;pla and ;sc before the next deploy - it's 10:45, naïve café déjà vu. "
      "If it still breaks, run ;plan and ;verify, then write it up: what, why, how.\n";
  std::string text;
  while (text.size() < 60'000) text += paragraph;
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(dustpail::text::next_scalar(text, pos));
  return out;
}

const std::u32string& text() {
  static const std::u32string t = typed_text();
  return t;
}

void type_into(benchmark::State& st, std::size_t snippets) {
  Matcher m = Matcher::create(library_of(snippets));
  const std::u32string& keys = text();
  std::size_t expansions = 0;
  for (auto _ : st) {
    for (const char32_t c : keys) {
      if (auto e = m.push(c)) {
        ++expansions;
        benchmark::DoNotOptimize(e);
      } else {
        auto s = m.suggest();
        benchmark::DoNotOptimize(s);
      }
    }
  }
  st.counters["keys"] = static_cast<double>(keys.size());
  st.counters["expansions"] = static_cast<double>(expansions) / static_cast<double>(st.iterations());
}

void BM_Keys16(benchmark::State& st) { type_into(st, 16); }
void BM_Keys5000(benchmark::State& st) { type_into(st, 5000); }

}  // namespace

BENCHMARK(BM_Keys16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Keys5000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  dustpail::start_up();
  benchmark::Initialize(&argc, argv);
  dustpail::bench::Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  const double keys = static_cast<double>(text().size());
  for (const char* name : {"BM_Keys16", "BM_Keys5000"}) {
    if (capture.ms.count(name)) {
      fmt::print("{:>12}: {:.0f} ns per key over {:.0f} keys\n", name, capture.ms.at(name) * 1e6 / keys, keys);
    }
  }
  capture.ratio("BM_Keys5000", "BM_Keys16");
  benchmark::Shutdown();
}
