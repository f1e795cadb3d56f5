// A generator of a heavy user's Claude Code session logs for benchmarks: ten and a half days
// of sessions (this week and some of the week before) under CONFIG/projects, with long-tailed
// session sizes up to tens of MB, sub-agent logs, the agent's own key order and line sizes,
// and replies written on one to three lines that share their message id, request id and usage.
// Deterministic for a given spec.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/time.h"

namespace dustpail::bench {

struct LogSpec {
  std::uint64_t bytes = 400ull << 20;  // about how much to write in all
  time::Timestamp now;                 // the last moment written; the week ends with its UTC day
  std::uint64_t seed = 7;
};

struct LogStats {
  std::uint64_t files = 0;
  std::uint64_t subagent_files = 0;
  std::uint64_t sessions = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t biggest_file = 0;
  // Distinct replies of the seven UTC days that end with now's day, and their tokens.
  std::uint64_t week_replies = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;  // input, output, cache creation and cache read
};

// Writes the logs under `config`/projects (created when missing). Work is spread over the pool.
LogStats make_claude_logs(const std::filesystem::path& config, const LogSpec& spec);

}  // namespace dustpail::bench
