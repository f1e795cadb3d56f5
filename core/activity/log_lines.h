// The lines of the coding agents' session logs, as the AI week reads them.
//
// Claude Code and Codex keep one JSON Lines file per session. A line the week needs is read
// into `CcLine` (Claude Code) or `CxLine` (Codex) by exact key: keys the record doesn't list
// are skipped (they must still be well-formed JSON), while a listed key given twice, a value
// of the wrong JSON type, or a token count that is negative, fractional, written with an
// exponent or above the 64-bit range makes the whole line unreadable. Message content is
// summarised while it is read (who wrote it, which files an edit tool changed); no prompt,
// code or file text is kept.
//
// The readers keep no state between lines. A `LineReader` holds one fast parser and is meant
// for one thread at a time; the free functions are safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::aiweek {

// What a message's content amounts to.
struct Content {
  bool human = false;                // a person wrote it
  std::vector<std::string> edited;   // files an edit tool changed, in block order, repeats kept

  bool operator==(const Content&) const = default;
};

struct Origin {
  std::optional<std::string> kind;

  bool operator==(const Origin&) const = default;
};

struct CcUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;

  bool operator==(const CcUsage&) const = default;
};

struct CcMsg {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<CcUsage> usage;
  Content content;

  bool operator==(const CcMsg&) const = default;
};

// One Claude Code line.
struct CcLine {
  std::string type;
  std::optional<std::string> timestamp;
  std::optional<std::string> cwd;
  std::optional<bool> is_meta;             // isMeta
  std::optional<bool> is_sidechain;        // isSidechain
  std::optional<bool> is_compact_summary;  // isCompactSummary
  std::optional<Origin> origin;
  std::optional<std::string> prompt_source;  // promptSource
  std::optional<CcMsg> message;

  bool operator==(const CcLine&) const = default;
};

struct CxUsage {
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;

  bool operator==(const CxUsage&) const = default;
};

struct CxPayload {
  std::optional<std::string> type;
  std::optional<std::string> role;
  Content content;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> id;
  std::optional<std::string> thread_source;
  std::optional<std::string> parent_thread_id;
  std::optional<CxUsage> usage;

  bool operator==(const CxPayload&) const = default;
};

// One Codex line.
struct CxLine {
  std::string type;
  std::optional<std::string> timestamp;
  std::optional<CxPayload> payload;

  bool operator==(const CxLine&) const = default;
};

// True when a person typed the text: after leading white space it is not empty and doesn't
// begin with one of the markers the agents put before text they write themselves.
bool is_human_text(std::string_view text);

// The line read by the shared strict JSON reader; nothing when it is unreadable.
std::optional<CcLine> read_cc_line(std::string_view line);
std::optional<CxLine> read_cx_line(std::string_view line);

// The same readers over a SIMD parser, for the lines of whole logs. A line the fast parser
// turns down is handed to the strict reader above, so both always agree. Use one reader per
// thread.
class LineReader {
 public:
  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // `readable` is how many bytes from line.data() may be read (at least line.size()); with
  // 64 or more to spare the line is parsed in place, else it is copied first.
  std::optional<CcLine> claude(std::string_view line, std::size_t readable = 0);
  std::optional<CxLine> codex(std::string_view line, std::size_t readable = 0);

  // Gives back the parser's memory when it grew beyond `keep` bytes of line.
  void trim(std::size_t keep);

  // Bytes a line buffer should keep readable after a line's end for in-place parsing.
  static constexpr std::size_t kPadding = 64;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dustpail::aiweek
