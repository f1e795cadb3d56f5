/*
 * Finds a piece of text in the projects' code by running `git grep` in each project that has a
 * `.git` entry, and masks what looks like a secret before a line becomes a hit. `code` checks the
 * query, then starts one thread per project in batches; `search_one` runs git, `parse_line` splits
 * its output and `show` masks and crops the line. Threads write only to their own slot, and the
 * slots are joined in project order, so the result doesn't depend on which git run ended first.
 * The compiled patterns are built once and shared by the threads.
 */
#include "core/scan/search.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <re2/re2.h>

#include "core/base/text.h"
#include "core/base/util.h"
#include "core/scan/keys.h"
#include "core/scan/git.h"

namespace dustpail::search {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_query_bytes = 200;
constexpr std::size_t min_query_chars = 3;
constexpr std::size_t batch_size = 8;
constexpr std::size_t hits_per_project = 10;
constexpr std::size_t window_chars = 160;
constexpr std::size_t window_lead = 60;

// Its length is fixed, so it tells nothing about the length of what it covers.
constexpr std::string_view mask = "••••••";
constexpr std::string_view secrets_file_mask = "•••••• (a secrets file: only its name is shown)";
constexpr std::string_view ellipsis = "…";

// A secret-named key followed by a value: group 1 keeps the name and the assignment.
constexpr std::string_view named_secret_pattern =
    R"((?i)((?:secret|passw(?:or)?d|pwd|token|api[_-]?key|private[_-]?key|access[_-]?key|auth|credential)[A-Za-z0-9_\-]*["']?\s*[:=]\s*["']?)([^\s"',;]{4,}))";
// A password in a URL's user information: group 1 keeps "://", the user name and ":".
constexpr std::string_view url_password_pattern = R"((://[^/\s:@]+:)[^@\s/]+@)";

RE2::Options quiet_options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

std::unique_ptr<RE2> compiled(std::string_view pattern) {
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), quiet_options());
  if (!re->ok()) return nullptr;
  return re;
}

struct Named {
  std::unique_ptr<RE2> secret;
  std::unique_ptr<RE2> url_password;
};

// Both named patterns, or nothing when either fails to compile.
const Named* named() {
  // A local static is initialised once even when several search threads get here together;
  // afterwards they only read the patterns.
  static const std::unique_ptr<Named> NAMED = [] {
    auto n = std::make_unique<Named>();
    n->secret = compiled(named_secret_pattern);
    n->url_password = compiled(url_password_pattern);
    return n->secret && n->url_password ? std::move(n) : nullptr;
  }();
  return NAMED.get();
}

// Byte offset of the scalar value with the given index (the text's size past the end).
std::size_t scalar_offset(std::string_view utf8, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < utf8.size(); ++i) text::next_scalar(utf8, pos);
  return pos;
}

// A `.git` file, as in a linked worktree, counts as well as a folder. An error while looking reads
// as no repository.
bool has_git_entry(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(folder) / ".git", ec);
}

// Runs on a worker thread, with up to eight at a time, so `cancelled` must bear being called from
// several threads at once. A git run that gives nothing yields an empty list.
std::vector<Hit> search_one(const Env& env, const std::string& query, const std::pair<std::string, std::string>& project,
                            Clock::time_point deadline, const std::function<bool()>& cancelled, const RE2& keys) {
  if (cancelled && cancelled()) return {};
  // Whole seconds left, at least one.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  // The cast drops fractions: 2.7 seconds left give git 2 seconds, while 0.4 left still give 1, so
  // a run can end slightly after the deadline.
  const std::chrono::milliseconds limit = std::max<std::chrono::seconds>(left, std::chrono::seconds(1));

  // `-F` takes the query as plain text, not a pattern, and `-e` lets it begin with a dash. `-z`
  // puts a NUL after the file name and after the line number, so a colon in a name can't be
  // mistaken for a separator. `--max-count` is per file: one file gives at most 3 of the project's
  // 10 hits.
  const auto out = git::git_out(env, std::filesystem::path(project.second),
                                {"-c", "core.quotePath=false", "grep", "-I", "-n", "-z", "-i", "-F", "--no-color",
                                 "--max-count", "3", "-e", query, "--"},
                                limit);
  const std::string_view output = out ? std::string_view(out->out) : std::string_view();

  std::vector<Hit> hits;
  for (const std::string_view text_line : text::lines(output)) {
    if (hits.size() >= hits_per_project) break;
    if (auto parsed = parse_line(text_line)) {
      auto& [file, line, line_text] = *parsed;
      Hit h;
      h.project = project.first;
      h.project_path = project.second;
      // Must come before `file` is moved into the hit, since the name decides whether the line's
      // text is shown at all.
      h.text = backup::secret_name(file) ? std::string(secrets_file_mask) : show(line_text, query, keys);
      h.file = std::move(file);
      h.line = line;
      hits.push_back(std::move(h));
    }
  }
  return hits;
}

}  // namespace

json::Json to_json(const Hit& hit) {
  json::Json j = json::Json::object();
  j["project"] = hit.project;
  j["project_path"] = hit.project_path;
  j["file"] = hit.file;
  j["line"] = hit.line;
  j["text"] = hit.text;
  return j;
}

// Null when the pattern doesn't compile; `code` then returns no hits rather than lines it couldn't
// mask.
const RE2* keys() {
  static const std::unique_ptr<RE2> KEYS = compiled(leaks::combined_pattern());
  return KEYS.get();
}

// Expects name, NUL, number, NUL, text. Without a first NUL or a valid number the line is
// rejected; without the second NUL the text is empty.
std::optional<std::tuple<std::string, std::uint32_t, std::string>> parse_line(std::string_view line) {
  const std::size_t first = line.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find('\0', first + 1);
  const auto number = text::parse_u32(
      line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!number) return std::nullopt;
  std::string rest = second == std::string_view::npos ? std::string() : std::string(line.substr(second + 1));
  return std::make_tuple(std::string(line.substr(0, first)), *number, std::move(rest));
}

// Masks first and crops afterwards: a crop could cut a key in two and leave a piece the patterns
// no longer match.
std::string show(std::string_view line, std::string_view query, const RE2& keys) {
  std::string shown = util::printable(text::trim(text::lossy(line)));
  RE2::GlobalReplace(&shown, keys, re2::StringPiece(mask.data(), mask.size()));
  if (const Named* n = named()) {
    const std::string with_name = "\\1" + std::string(mask);
    // Group 1 is put back, so `password = "hunter22"` becomes `password = "••••••"`.
    RE2::GlobalReplace(&shown, *n->secret, with_name);
    // The pattern also consumes the "@", so it is added again: `://bob:pw@host` becomes
    // `://bob:••••••@host`.
    const std::string with_user = "\\1" + std::string(mask) + "@";
    RE2::GlobalReplace(&shown, *n->url_password, with_user);
  }

  const std::size_t n = text::scalar_count(shown);
  if (n <= window_chars) return shown;

  std::size_t start = 0;
  const std::string lowered = text::lower(shown);
  const std::string needle = text::lower(query);
  if (const auto at = lowered.find(needle); at != std::string::npos) {
    const std::size_t p = text::scalar_count(std::string_view(lowered).substr(0, at));
    // With 300 characters and the match at 100, the window starts at min(40, 140) = 40 and both
    // ends get an ellipsis. A match at 290 gives min(230, 140) = 140, which keeps the window full
    // up to the line's end. A match hidden by a mask isn't found, and the window stays at 0.
    start = std::min(p > window_lead ? p - window_lead : 0, n - window_chars);
  }
  const std::size_t from = scalar_offset(shown, start);
  const std::size_t to = scalar_offset(shown, start + window_chars);
  std::string out;
  if (start > 0) out += ellipsis;
  out += shown.substr(from, to - from);
  if (start + window_chars < n) out += ellipsis;
  return out;
}

std::vector<Hit> code(const Env& env, std::string_view query, const Projects& projects, std::size_t limit,
                      std::chrono::milliseconds time_limit, const std::function<bool()>& cancelled) {
  const std::string valid = text::lossy(query);
  const std::string q(text::trim(valid));
  // The upper limit counts bytes, the lower one characters: a query of two three-byte characters
  // is refused despite its 6 bytes.
  if (q.size() > max_query_bytes || text::scalar_count(q) < min_query_chars || q.find('\n') != std::string::npos) {
    return {};
  }
  const RE2* key_pattern = keys();
  if (!key_pattern) return {};
  const auto deadline = Clock::now() + time_limit;
  const auto is_cancelled = [&] { return cancelled && cancelled(); };

  std::vector<const std::pair<std::string, std::string>*> candidates;
  for (const auto& p : projects) {
    if (has_git_entry(p.second)) candidates.push_back(&p);
  }
  // Sized before any thread starts and never resized, so each thread can fill its own element
  // without a lock.
  std::vector<std::vector<Hit>> found(candidates.size());

  for (std::size_t batch = 0; batch < candidates.size(); batch += batch_size) {
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    // Checked between batches only; a batch that has started is waited for, so `found` may hold
    // more than `limit` hits.
    if (Clock::now() >= deadline || is_cancelled() || total >= limit) break;

    const std::size_t end = std::min(batch + batch_size, candidates.size());
    std::vector<std::thread> threads;
    // Growing the vector could throw while threads run, and destroying a joinable thread ends the
    // process.
    threads.reserve(end - batch);
    for (std::size_t i = batch; i < end; ++i) {
      try {
        // `i` is copied because the loop moves on; the rest may be referenced because the batch is
        // joined before anything goes out of scope.
        threads.emplace_back([&, i] {
          // An exception leaving a thread's function would end the whole process, so a failed
          // project just gives no hits.
          try {
            found[i] = search_one(env, q, *candidates[i], deadline, cancelled, *key_pattern);
          } catch (...) {
            found[i].clear();
          }
        });
      } catch (const std::system_error&) {
        found[i].clear();  // no thread for this one: it gives no hits
      }
    }
    for (auto& t : threads) t.join();
  }

  // Cancelling discards everything, whereas a passed deadline keeps the hits found so far.
  if (is_cancelled()) return {};
  std::vector<Hit> hits;
  for (auto& f : found) {
    for (auto& h : f) {
      if (hits.size() >= limit) return hits;
      hits.push_back(std::move(h));
    }
  }
  return hits;
}

}  // namespace dustpail::search
