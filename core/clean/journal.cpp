/*
 * Turns journal entries into single JSON lines and back. Writing goes from an entry through
 * `to_json` and compact printing to a synced append. Both readers reverse that with the same three
 * filters, UTF-8, then JSON, then the entry's shape; one collects what passes into a vector, the
 * other hands it to a callback that can stop the read.
 */
#include "core/clean/journal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/state_lines.h"
#include "core/base/text.h"

namespace dustpail::clean {

json::Json to_json(const JournalEntry& e) {
  json::Json j = json::Json::object();
  j["run"] = e.run;
  j["ts"] = json::time_value(e.ts);
  j["status"] = e.status;
  j["item"] = to_json(e.item);
  if (e.reason) j["reason"] = *e.reason;
  return j;
}

Result<JournalEntry> entry_from_json(const json::Json& v) {
  json::Fields f(v, "JournalEntry");
  JournalEntry e;
  e.run = f.required("run", json::read_text);
  e.ts = f.required("ts", json::read_time);
  e.status = f.required("status", json::read_text);
  e.item = f.required("item", item_from_json);
  e.reason = f.optional("reason", json::read_text);
  if (auto r = f.result(); !r) return fail(r.error());
  return e;
}

std::string new_run_id(const Env& env) {
  const time::Timestamp start = env.now();
  const std::time_t secs = static_cast<std::time_t>(time::unix_seconds(start));
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &utc);
  // The tag tells apart runs started in the same second, also under a fixed clock.
  static std::atomic<std::uint64_t> serial{0};
  const auto nanos = static_cast<std::uint64_t>(start.time_since_epoch().count() % 1'000'000'000);
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Under a fixed clock `nanos` repeats, so the process id, the steady clock and the serial have
  // to make the difference. Only the low 16 bits are printed, padded to four digits: a mix of
  // 0x1200A gives "200a", and 0xA gives "000a".
  const std::uint64_t mixed = static_cast<std::uint64_t>(::getpid()) ^ nanos ^ ticks ^ (serial.fetch_add(1) * 0x9E37);
  return fmt::format("{}-{:04x}", when, mixed & 0xFFFF);
}

FileResult<void> append(const fs::path& journal, const JournalEntry& entry) {
  // Compact JSON escapes newlines inside strings, so the one added here is the only one and the
  // entry stays a single line.
  return state::append_line(journal, json::compact(to_json(entry)) + "\n", state::Sync::Yes);
}

std::vector<JournalEntry> read_journal(const fs::path& journal, std::uint64_t max_bytes) {
  std::vector<JournalEntry> out;
  const auto bytes = state::read_private_tail(journal, max_bytes);
  if (!bytes) return out;
  for (const std::string_view line : text::lines(*bytes)) {
    // One damaged line costs only itself.
    if (!text::valid_utf8(line)) continue;
    auto doc = json::parse(line);
    if (!doc) continue;
    auto entry = entry_from_json(*doc);
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

void read_journal_backward(const fs::path& journal, const std::function<bool(JournalEntry&&)>& take,
                           std::uint64_t max_bytes) {
  state::read_private_lines_backward(journal, max_bytes, [&](std::string_view line) {
    // One damaged line costs only itself.
    if (!text::valid_utf8(line)) return true;
    auto doc = json::parse(line);
    if (!doc) return true;
    auto entry = entry_from_json(*doc);
    // An entry that doesn't read answers true, which keeps the walk going; only `take` answering
    // false ends it early.
    return !entry || take(std::move(*entry));
  });
}

}  // namespace dustpail::clean
