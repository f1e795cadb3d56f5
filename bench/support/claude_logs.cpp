/*
 * Writes made-up session logs as JSON lines and counts what it wrote. One planner first draws the
 * size, start, project, sub-agent count and seed of each session; pool tasks then build the files
 * in memory, each from its plan's own seed, so the content doesn't depend on how tasks are
 * scheduled. Within a session one generator and one Totals serve the main log and then its
 * sub-agent logs, so the order of calls shapes the output. A mutex guards the merge into the
 * shared LogStats at the end of each task.
 */
#include "bench/support/claude_logs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/pool.h"

namespace dustpail::bench {

namespace fs = std::filesystem;
using Millis = std::int64_t;

namespace {

constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
constexpr Millis kDay = 86'400'000;
// 40 MiB, or 41,943,040 bytes. It caps the planned size of a main log, not of its sub-agent logs,
// which come on top.
constexpr std::uint64_t kMaxSession = 40ull << 20;

// A SplitMix64 generator: the state moves by a fixed step and a mix of it is returned, so equal
// seeds give equal sequences. Adding, dropping or reordering a draw anywhere changes everything
// drawn after it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // lies in [0, 1) and never reaches 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // `n` must not be zero, since it is the divisor of the remainder.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are included: between(1, 3) is 1 + below(3), so 1, 2 or 3. `hi` must not be less
  // than `lo`.
  std::int64_t between(std::int64_t lo, std::int64_t hi) { return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1))); }
  bool chance(double p) { return unit() < p; }
  // Log-normal with the given median, capped.
  std::uint64_t lognormal(double median, double sigma, double cap) {
    // Box-Muller turns two uniform draws into one normal value. The floor on `u1` keeps log(0),
    // which is minus infinity, out of the formula.
    const double u1 = std::max(unit(), 1e-12), u2 = unit();
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    // With z = 0 the factor is 1, which gives the median. For a median of 160 and sigma 1, z = 2
    // gives about 1182.
    return static_cast<std::uint64_t>(std::min(cap, median * std::exp(sigma * z)));
  }

 private:
  std::uint64_t s_;
};

// Pieces of text as they appear inside JSON strings of real logs: code with escaped quotes,
// line breaks and tabs, terminal colours, non-ASCII letters.
const std::vector<std::string>& fragments() {
  // Built once on first use; C++ makes that initialisation thread-safe, which matters because pool
  // tasks call this at the same time. The strings are raw, so \n here is a backslash and an n: a
  // JSON escape, not a line break that would split a log line. New entries must be valid inside a
  // JSON string as they stand.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> f = {
        R"(    const total = items.reduce((sum, item) => sum + item.price * item.quantity, 0);\n)",
        R"(import { useState, useEffect } from \"react\";\n)",
        R"(fn parse_line(line: &str) -> Result<Entry, Error> {\n    let mut parts = line.split(','); \n)",
        R"(\t\treturn fmt.Errorf(\"open %s: %w\", path, err)\n)",
        R"(  \"dependencies\": {\n    \"express\": \"^4.18.2\",\n    \"zod\": \"^3.22.4\"\n  },\n)",
        R"(\u001b[32m✓\u001b[39m src/cart.test.ts (12 tests) 48ms\n)",
        R"(error[E0308]: mismatched types\n  --> src/main.rs:42:17\n)",
        R"(def handle(request):\n    user = request.user  # la sécurité d'abord\n    return JsonResponse({\"ok\": True})\n)",
        R"(SELECT id, name, created_at FROM orders WHERE status = 'open' ORDER BY created_at DESC;\n)",
        R"(drwxr-xr-x  12 dev  staff   384 Mar 10 09:12 node_modules\n)",
        R"(The function now validates the input before writing it, and the tests cover the empty case. )",
        R"(I'll update the handler so that it returns early when the session has expired. )",
        R"(<div className=\"grid grid-cols-3 gap-4\">{products.map((p) => <Card key={p.id} {...p} />)}</div>\n)",
        R"(    at Object.<anonymous> (/Users/dev/code/shop/src/server.ts:88:11)\n)",
        R"(Größe: 12 KB — 日本語のコメント — done 🎉\n)",
        R"(+  if (!token) throw new Error(\"missing token\");\n-  if (token == null) return;\n)",
    };
    return f;
  }();
  return list;
}

// Adds whole fragments, so no escape sequence or multi-byte letter is cut in half. The text may
// therefore run past `bytes` by part of one fragment; zero bytes adds nothing.
void append_text(std::string& out, Rng& rng, std::uint64_t bytes) {
  const auto& f = fragments();
  // Counted from the present size, because callers pass strings that already hold the start of a
  // JSON block.
  const std::size_t end = out.size() + bytes;
  while (out.size() < end) out += f[rng.below(f.size())];
}

// `n` counts the characters after the prefix. The draw is below 62, which leaves out the array's
// closing NUL.
std::string id_text(Rng& rng, std::string_view prefix, int n) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string s(prefix);
  for (int i = 0; i < n; ++i) s += alphabet[rng.below(62)];
  return s;
}

// Shapes two draws as a version 4 UUID: the third group starts with a fixed 4, and setting the top
// two bits of the fourth group to binary 10 makes it start with 8, 9, a or b.
std::string uuid(Rng& rng) {
  const std::uint64_t a = rng.next(), b = rng.next();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                     0x8000 | (b >> 48 & 0x3fff), b & 0xffffffffffffull);
}

// Formats UTC milliseconds as an ISO 8601 time with three decimals.
std::string stamp(Millis ms) {
  using namespace std::chrono;
  // Rounds the day down for times before 1970 too, where plain division would round towards zero.
  // For -1 it gives day -1, and the rest is 86,399,999 ms, or 23:59:59.999.
  const sys_days day{days{ms >= 0 ? ms / kDay : (ms - kDay + 1) / kDay}};
  const year_month_day ymd{day};
  Millis rest = ms - day.time_since_epoch().count() * kDay;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3'600'000,
                     rest / 60'000 % 60, rest / 1000 % 60, rest % 1000);
}

// Half-open: a time equal to `end` is outside, so midnight belongs to the following day alone.
struct Window {
  Millis start, end;
  bool holds(Millis t) const { return t >= start && t < end; }
};

// Counts for one session, kept by one task and so needing no lock. `lines` counts every line,
// while the other three cover only replies inside the week.
struct Totals {
  std::uint64_t replies = 0, output = 0, total = 0, lines = 0;
};

// One log file's writer: the session's fixed fields and a running clock.
class Writer {
 public:
  // Keeps references to the generator and the totals, so both must outlive the writer.
  Writer(Rng& rng, std::string cwd, std::string session, bool sidechain, Millis start, Window week, Totals& totals)
      : rng_(rng), cwd_(std::move(cwd)), session_(std::move(session)), sidechain_(sidechain), t_(start),
        week_(week), totals_(totals) {
    // Only a sub-agent log spends a draw on this id.
    if (sidechain_) agent_ = fmt::format("{:08x}", rng_.next() & 0xffffffff);
  }

  const std::string& text() const { return out_; }
  std::size_t size() const { return out_.size(); }
  Millis clock() const { return t_; }

  // This line carries no session members or timestamp, so it bypasses line_start and line_end and
  // must count itself.
  void summary() {
    out_ += fmt::format(R"({{"type":"summary","summary":"Fix the cart totals","leafUuid":"{}"}})", uuid(rng_));
    out_ += '\n';
    ++totals_.lines;
  }

  void prompt() {
    // In 15% of cases the user is away for 6 to 40 minutes; otherwise the next prompt comes after
    // 20 seconds to 4 minutes.
    t_ += rng_.chance(0.15) ? rng_.between(6 * kMinute, 40 * kMinute) : rng_.between(20 * kSecond, 4 * kMinute);
    std::string body;
    append_text(body, rng_, rng_.lognormal(160, 1.0, 4000));
    line_start();
    out_ += R"("type":"user","message":{"role":"user","content":")";
    out_ += body;
    // Closes the content string and the message object but leaves out the comma, which line_end
    // adds.
    out_ += "\"}";
    line_end();
  }

  // One reply: one to three lines with the same message id, request id and usage; the last
  // may call a tool, whose result follows.
  void reply() {
    t_ += rng_.between(2 * kSecond, 25 * kSecond);
    // Its lines lie a millisecond apart; keep them on one day.
    if ((t_ % kDay + kDay) % kDay > kDay - 10) t_ += 10;
    const std::string id = id_text(rng_, "msg_01", 22);
    const std::string request = id_text(rng_, "req_011CU", 17);
    const std::uint64_t input = rng_.between(1, 30), output = rng_.lognormal(250, 1.0, 16000);
    const std::uint64_t creation = rng_.chance(0.5) ? rng_.lognormal(2000, 1.2, 60000) : 0;
    const std::uint64_t read = rng_.lognormal(60000, 0.6, 190000);
    const std::string model = rng_.chance(0.8) ? "claude-sonnet-4-5-20250929" : "claude-opus-4-1-20250805";
    // Built once and repeated on each line of the reply. All cache creation goes under the
    // five-minute entry, so the breakdown agrees with the sum beside it.
    const std::string usage = fmt::format(
        R"("usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},)"
        R"("cache_creation":{{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},"output_tokens":{},)"
        R"("service_tier":"standard"}})",
        input, creation, read, creation, output);
    // Counted once per reply, before its lines are written, so a reader that adds up every line
    // gets too much. Input 10, output 250, creation 2000 and read 60000 add 62,260 to the total,
    // whether the reply takes one line or three.
    if (week_.holds(t_)) {
      ++totals_.replies;
      totals_.output += output;
      totals_.total += input + output + creation + read;
    }
    const int parts = static_cast<int>(rng_.between(1, 3));
    const bool tool = rng_.chance(0.7);
    std::string tool_id;
    for (int p = 0; p < parts; ++p) {
      std::string block;
      // The tool call takes the last line, and a thinking block opens only replies of several
      // lines. Three parts with a tool give thinking, text, tool; a single part with a tool is the
      // tool call alone.
      if (p + 1 == parts && tool) {
        tool_id = id_text(rng_, "toolu_01", 22);
        block = tool_block(tool_id);
      } else if (p == 0 && parts > 1) {
        block = R"({"type":"thinking","thinking":")";
        append_text(block, rng_, rng_.lognormal(700, 1.0, 20000));
        block += R"(","signature":")" + id_text(rng_, "Eq", 300) + "\"}";
      } else {
        block = R"({"type":"text","text":")";
        append_text(block, rng_, rng_.lognormal(300, 1.0, 12000));
        block += "\"}";
      }
      // The lines of one reply are written within the same second.
      const Millis keep = t_;
      // Line p is stamped p milliseconds after the first; the clock is put back below, so these
      // offsets don't add up.
      t_ += p;
      line_start();
      // Ends with a comma, unlike the prompt's text; line_end copes with both.
      out_ += R"("message":{"id":")" + id + R"(","type":"message","role":"assistant","model":")" + model +
              R"(","content":[)" + block + R"(],"stop_reason":null,"stop_sequence":null,)" + usage +
              R"(},"requestId":")" + request + R"(","type":"assistant",)";
      line_end();
      t_ = keep;
    }
    // An empty id means that no tool was called. The result must carry the id of the call it
    // answers.
    if (!tool_id.empty()) tool_result(tool_id);
    if (rng_.chance(0.01)) system_line();
    if (rng_.chance(0.02)) snapshot();
  }

 private:
  std::string tool_block(const std::string& id) {
    static constexpr std::string_view tools[] = {"Edit", "Read", "Bash", "Write", "Grep", "MultiEdit"};
    const std::string_view name = tools[rng_.below(std::size(tools))];
    std::string b = R"({"type":"tool_use","id":")" + id + R"(","name":")" + std::string(name) + R"(","input":{)";
    // Drawn for every tool, even those that don't use it.
    const std::string file = fmt::format("{}/src/module{}.ts", cwd_, rng_.below(40));
    if (name == "Bash") {
      b += R"("command":"npm test -- --run src/cart","description":"Run the cart tests")";
    } else if (name == "Grep") {
      b += R"("pattern":"checkoutTotal","path":")" + cwd_ + "\"";
    } else {
      b += R"("file_path":")" + file + "\"";
      // Read needs only the path; the remaining tools here also carry an old and a new text.
      if (name != "Read") {
        b += R"(,"old_string":")";
        append_text(b, rng_, rng_.lognormal(300, 1.0, 20000));
        b += R"(","new_string":")";
        append_text(b, rng_, rng_.lognormal(400, 1.0, 40000));
        b += "\"";
      }
    }
    return b + "}}";
  }

  // Ends its line itself instead of calling line_end, because toolUseResult may follow the
  // timestamp.
  void tool_result(const std::string& id) {
    t_ += rng_.between(1 * kSecond, 40 * kSecond);
    std::string body;
    // The median is 2500 bytes but the cap is 1.5 MiB, and the body may be written twice below, so
    // a single line can reach about 3 MiB.
    append_text(body, rng_, rng_.lognormal(2500, 1.5, 1.5 * 1024 * 1024));
    line_start();
    out_ += R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
            R"(","type":"tool_result","content":")" + body + "\"}]},";
    out_ += R"("uuid":")" + uuid(rng_) + R"(","timestamp":")" + stamp(t_) + "\"";
    if (rng_.chance(0.6)) out_ += R"(,"toolUseResult":{"stdout":")" + body + R"(","stderr":"","interrupted":false,"isImage":false})";
    out_ += "}\n";
    ++totals_.lines;
  }

  void system_line() {
    line_start();
    out_ += R"("type":"system","subtype":"informational","content":"Conversation compacted","isMeta":false,"level":"info")";
    line_end();
  }

  // Stands apart from the session's line format: the timestamp sits inside the snapshot and the
  // message id appears twice.
  void snapshot() {
    const std::string id = uuid(rng_);
    out_ += R"({"type":"file-history-snapshot","messageId":")" + id + R"(","snapshot":{"messageId":")" + id +
            R"(","trackedFileBackups":{},"timestamp":")" + stamp(t_) + R"("},"isSnapshotUpdate":false})" + "\n";
    ++totals_.lines;
  }

  // The members every line of a session starts with.
  void line_start() {
    // Leaves the object open after a comma, so the caller can append its next member directly.
    out_ += R"({"parentUuid":")" + uuid(rng_) + R"(","isSidechain":)" + (sidechain_ ? "true" : "false") +
            R"(,"userType":"external","cwd":")" + cwd_ + R"(","sessionId":")" + session_ +
            R"(","version":"2.0.14","gitBranch":"main",)";
    // A sub-agent's lines share the session id of the main log; this id and isSidechain tell them
    // apart.
    if (sidechain_) out_ += R"("agentId":")" + agent_ + "\",";
  }

  // The members every line ends with.
  void line_end() {
    // Adds the comma only where the caller left none, as two in a row would break the JSON. Needs
    // a line_start before it, since back() is undefined on an empty string.
    if (out_.back() != ',') out_ += ',';
    out_ += R"("uuid":")" + uuid(rng_) + R"(","timestamp":")" + stamp(t_) + "\"}\n";
    ++totals_.lines;
  }

  Rng& rng_;
  std::string cwd_;
  std::string session_;
  bool sidechain_;
  std::string agent_;
  Millis t_;
  Window week_;
  Totals& totals_;
  std::string out_;
};

// Holds all that a task needs to build one session. `bytes` is the target for the main log alone.
struct Plan {
  std::uint64_t bytes;
  Millis start;
  int project;
  int subagents;
  std::uint64_t seed;
};

void write_file(const fs::path& path, const std::string& text, Millis mtime) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  // Sets access and modification time to the log's last moment, split into seconds and
  // nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. The file is closed first, because a later
  // write would set the time anew.
  const timespec times[2] = {{mtime / 1000, (mtime % 1000) * 1'000'000}, {mtime / 1000, (mtime % 1000) * 1'000'000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Fills a writer with prompts and replies up to `bytes`.
void fill(Writer& w, Rng& rng, std::uint64_t bytes) {
  if (rng.chance(0.3)) w.summary();
  // The size is checked before each prompt and each reply, never inside one, so a log ends on a
  // complete line and may pass `bytes` by what the last step wrote.
  while (w.size() < bytes) {
    w.prompt();
    const auto replies = rng.between(1, 12);
    for (std::int64_t r = 0; r < replies && w.size() < bytes; ++r) w.reply();
  }
}

}  // namespace

LogStats make_claude_logs(const fs::path& config, const LogSpec& spec) {
  const Millis now = std::chrono::floor<std::chrono::milliseconds>(spec.now).time_since_epoch().count();
  // Midnight UTC of the current day; the double remainder keeps the offset non-negative for times
  // before 1970.
  const Millis today = now - ((now % kDay) + kDay) % kDay;
  // Seven whole days: with `now` on the 10th, from the 4th at 00:00 up to but not including the
  // 11th at 00:00.
  const Window week{today - 6 * kDay, today + kDay};
  const Millis span = 10 * kDay + kDay / 2;

  // Plan the sessions: long-tailed sizes until the total is reached.
  Rng planner(spec.seed);
  std::vector<Plan> plans;
  std::uint64_t planned = 0;
  while (planned < spec.bytes) {
    Plan p;
    p.bytes = std::max<std::uint64_t>(4096, planner.lognormal(600'000, 1.6, static_cast<double>(kMaxSession)));
    // Trims the last session so the plan exceeds the target by at most 4096 bytes. With 1000 bytes
    // left, a draw of 600,000 becomes 5096. The loop condition keeps the subtraction from
    // wrapping.
    p.bytes = std::min<std::uint64_t>(p.bytes, spec.bytes - planned + 4096);
    // About 40 seconds a reply and 3.5 KB a line: the session's length, and a start that ends it by now.
    const Millis length = static_cast<Millis>(p.bytes / 3500) * 40 * kSecond;
    // For 700,000 bytes the estimate is 200 steps of 40 s, or 8000 s. The start then falls at
    // random in what remains of the span; a session longer than the span starts exactly its length
    // before `now`.
    p.start = now - length - static_cast<Millis>(planner.unit() * static_cast<double>(std::max<Millis>(span - length, 0)));
    p.project = static_cast<int>(planner.below(30));
    p.subagents = planner.chance(0.35) ? static_cast<int>(planner.between(1, 4)) : 0;
    p.seed = planner.next();
    planned += p.bytes;
    plans.push_back(p);
  }

  std::mutex lock;
  LogStats stats;
  stats.sessions = plans.size();
  pool::scope([&](tbb::task_group& group) {
    for (const auto& plan : plans) {
      // Each task takes its own copy of the plan but refers to the lock and the stats, so those
      // must live until all tasks have ended.
      group.run([&, plan] {
        Rng rng(plan.seed);
        Totals totals;
        const std::string cwd = fmt::format("/Users/dev/code/project-{:02}", plan.project);
        // The working directory with its slashes turned into dashes; keep it in step with `cwd`.
        const std::string folder = fmt::format("-Users-dev-code-project-{:02}", plan.project);
        const std::string session = uuid(rng);
        const fs::path dir = config / "projects" / folder;

        Writer main(rng, cwd, session, false, plan.start, week, totals);
        fill(main, rng, plan.bytes);
        std::uint64_t files_bytes = main.size(), biggest = main.size();
        for (int s = 0; s < plan.subagents; ++s) {
          // A sub-agent starts somewhere between the main log's first and last moment, which is
          // why the main log is filled first.
          const Millis start = plan.start + static_cast<Millis>(rng.unit() * static_cast<double>(main.clock() - plan.start));
          Writer sub(rng, cwd, session, true, start, week, totals);
          // Between a quarter and a twentieth of the main log's target, but at least 2048 bytes.
          fill(sub, rng, std::max<std::uint64_t>(2048, plan.bytes / rng.between(4, 20)));
          files_bytes += sub.size();
          biggest = std::max<std::uint64_t>(biggest, sub.size());
          write_file(dir / session / "subagents" / fmt::format("agent-{:08x}.jsonl", rng.next() & 0xffffffff),
                     sub.text(), sub.clock());
        }
        write_file(dir / (session + ".jsonl"), main.text(), main.clock());

        // Taken only after the session's files are written, so tasks don't wait for each other's
        // disk work.
        const std::lock_guard guard(lock);
        stats.files += 1 + static_cast<std::uint64_t>(plan.subagents);
        stats.subagent_files += static_cast<std::uint64_t>(plan.subagents);
        stats.lines += totals.lines;
        stats.bytes += files_bytes;
        stats.biggest_file = std::max(stats.biggest_file, biggest);
        stats.week_replies += totals.replies;
        stats.output_tokens += totals.output;
        stats.total_tokens += totals.total;
      });
    }
  });
  return stats;
}

}  // namespace dustpail::bench
