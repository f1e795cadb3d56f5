#include "core/scan/blobs.h"

#include <algorithm>
#include <limits>

#include "core/base/text.h"
#include "core/scan/git.h"
#include "core/scan/git_private.h"

namespace dustpail::git {
namespace {

bool all_hex(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && ascii_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !ascii_space(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Parses git's batch output as it arrives: a header line per object, then for an existing
// object its content and one line feed.
class BatchParser {
 public:
  BatchParser(std::uint64_t cap, spawn::Clock::time_point deadline, const BlobMatcher& matcher)
      : cap_(cap), deadline_(deadline), matcher_(matcher) {}

  // False once the output is malformed; nothing more should be fed then.
  bool feed(std::string_view chunk) {
    while (!chunk.empty() && !failed_) {
      switch (state_) {
        case State::Header: {
          const auto nl = chunk.find('\n');
          line_.append(chunk.substr(0, nl));
          if (nl == std::string_view::npos) return true;
          chunk.remove_prefix(nl + 1);
          header();
          line_.clear();
          break;
        }
        case State::Content:
        case State::Skip: {
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk.size()));
          if (state_ == State::Content) content_.append(chunk.substr(0, take));
          chunk.remove_prefix(take);
          remaining_ -= take;
          if (remaining_ == 0) object_done();
          break;
        }
      }
    }
    return !failed_;
  }

  // At the end of the output: true when it ended between objects.
  bool finish() {
    if (failed_) return false;
    if (state_ == State::Header && !line_.empty()) {
      header();  // a last line without its line feed
      line_.clear();
    }
    return !failed_ && state_ == State::Header;
  }

 private:
  enum class State { Header, Content, Skip };

  void header() {
    const auto fields = fields_of(line_);
    if (fields.size() < 2 || fields[1] == "missing") return;
    const auto size = fields.size() >= 3 ? text::parse_u64(fields[2]) : std::nullopt;
    if (!size || *size == std::numeric_limits<std::uint64_t>::max()) {
      failed_ = true;
      return;
    }
    remaining_ = *size + 1;
    if (*size > cap_) {
      state_ = State::Skip;
      return;
    }
    id_.assign(fields[0]);
    is_blob_ = fields[1] == "blob";
    size_ = *size;
    content_.clear();
    content_.reserve(static_cast<std::size_t>(remaining_));
    state_ = State::Content;
  }

  void object_done() {
    if (state_ == State::Content && is_blob_) {
      // Output already read may hold many blobs; past the deadline none is handed over.
      if (spawn::Clock::now() >= deadline_) {
        failed_ = true;
        return;
      }
      matcher_(id_, std::string_view(content_).substr(0, static_cast<std::size_t>(size_)));
    }
    state_ = State::Header;
  }

  std::uint64_t cap_;
  spawn::Clock::time_point deadline_;
  const BlobMatcher& matcher_;
  State state_ = State::Header;
  bool failed_ = false;
  std::string line_;
  std::string id_;
  bool is_blob_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t remaining_ = 0;
  std::string content_;  // reused for every object
};

}  // namespace

bool cat_blobs(const Env& env, const std::filesystem::path& repo, const std::vector<std::string>& ids, std::uint64_t cap,
               spawn::Clock::time_point deadline, const BlobMatcher& matcher) {
  const auto overrides = driver_overrides(env, repo);
  if (!overrides) return false;

  std::string feed;
  for (const auto& id : ids) {
    if (!all_hex(id)) continue;
    feed += id;
    feed += '\n';
  }

  BatchParser parser(cap, deadline, matcher);
  bool matcher_threw = false;
  // All ids are handed over at once, so git needn't flush after every object.
  spawn::Options o = command(env, repo, *overrides, {"cat-file", "--batch", "--buffer"});
  o.stdin_data = std::move(feed);
  o.deadline = deadline;
  o.on_stdout = [&](std::string_view chunk) {
    try {
      return parser.feed(chunk);
    } catch (...) {
      // The caller's matcher failed: stop reading; the call counts as incomplete.
      matcher_threw = true;
      return false;
    }
  };
  const auto r = start(o);
  if (!r || r->timed_out || matcher_threw) return false;
  const bool read_all = parser.finish();
  return read_all && r->exited_ok() && spawn::Clock::now() < deadline;
}

}  // namespace dustpail::git
