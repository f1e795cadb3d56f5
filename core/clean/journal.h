// The cleaning journal, "journal.jsonl": one compact JSON object per line, only ever
// appended, each line written whole and synced to disk before the caller goes on. It is the
// program's memory of what a clean removed; undo, history, the weekly review and the share
// cards read it back.
//
// `append` takes no lock of its own: a run serialises its appends, and the state lock keeps
// other processes' runs out. Reading may happen on any thread at any time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/env.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/time.h"
#include "core/clean/item.h"

namespace dustpail::clean {

namespace fs = std::filesystem;

// The statuses a clean and its undo write. Readers accept any text.
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kPlanned = "planned";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kRestored = "restored";

struct JournalEntry {
  std::string run;
  time::Timestamp ts{};
  std::string status;
  Item item;
  std::optional<std::string> reason;  // left out of the line when absent

  bool operator==(const JournalEntry&) const = default;
};

// Keys in the order run, ts, status, item, reason.
json::Json to_json(const JournalEntry& e);

// Strict: a missing required key, a key given twice or a wrong type fails; a null reason reads
// as none; `ts` may carry any offset.
Result<JournalEntry> entry_from_json(const json::Json& v);

// A new run id: `env.now()` in UTC as "%Y%m%d-%H%M%S", "-", four lower-case hex digits.
std::string new_run_id(const Env& env);

// Appends one line (parent folders created as needed; the file created with mode 0600; a link
// at the file's place refused) and syncs it to disk.
FileResult<void> append(const fs::path& journal, const JournalEntry& entry);

// Far above any journal a person's cleaning writes (a line of a few hundred bytes per folder
// cleaned or brought back): a longer one is read from the end only.
inline constexpr std::uint64_t kMaxJournalBytes = 64u << 20;

// The readable lines of the journal in file order; a line that is not valid UTF-8 or does
// not read as an entry is dropped alone. A missing or refused file gives nothing. Of a file
// larger than `max_bytes` only the lines that start in its last `max_bytes` bytes are read, so
// its newest runs stay in reach without reading the whole file.
std::vector<JournalEntry> read_journal(const fs::path& journal, std::uint64_t max_bytes = kMaxJournalBytes);

// The same entries read from the journal's end backwards, newest first, each given to `take`
// until it answers false: a screen that needs only the newest runs reads only those lines.
void read_journal_backward(const fs::path& journal, const std::function<bool(JournalEntry&&)>& take,
                           std::uint64_t max_bytes = kMaxJournalBytes);

}  // namespace dustpail::clean
