// The check of one repository: reuse by signature, one history scan per git store, the
// findings of its hits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "core/base/fd.h"
#include "core/base/siphash.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/safety/leaks.h"
#include "core/scan/blobs.h"
#include "core/scan/git.h"

namespace dustpail::leaks {
namespace {

using Clock = spawn::Clock;

// `check_one` grants this span twice: once from its start for the history scan, and once more for
// `findings_for`, because the first may already be used up by then.
constexpr std::chrono::seconds kDeadline{120};
// The border matters beyond the wording of the message: "too big" is remembered under the content
// signature and not tried again while that signature holds, whereas "couldn't read" is tried again
// on the next run.
constexpr std::chrono::seconds kQuickFailure{20};
// In bytes. A blob of exactly this size is still searched, and a larger one is dropped while the
// sizes are listed, before its content is requested.
constexpr std::uint64_t kBlobCap = 2'000'000;
// Counts the entries met below the ref folders. Past the limit there is no signature at all, since
// one over part of the entries would miss changes in the rest.
constexpr std::size_t kWalkLimit = 20'000;

// This text also serves as a value: `check_one` compares a failed scan's error with it to decide
// whether the repository is remembered as too big, so every place that means it must use this
// constant.
constexpr std::string_view kTooBig = "too big to check in time";
constexpr std::string_view kUnreadable = "git couldn't read this repo";
constexpr std::string_view kUnsafe = "its git settings can't be read safely";

// ---- Skip lists ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 9> kLockFiles = {
    "bun.lock",      "bun.lockb",      "yarn.lock",      "cargo.lock",       "poetry.lock",
    "gemfile.lock",  "composer.lock",  "pnpm-lock.yaml", "package-lock.json"};

// Written in lower case and without the dot, because they are compared with what follows the last
// dot of a lower-cased name. "backup.tar.GZ" is therefore caught by "gz".
constexpr std::array<std::string_view, 63> kSkippedEndings = {
    "map",  "png",  "jpg",    "jpeg", "gif",  "webp",  "avif",   "ico",     "icns",   "bmp",     "tif",
    "tiff", "heic", "psd",    "ai",   "sketch", "fig", "mp4",    "mov",     "webm",   "mkv",     "avi",
    "mp3",  "wav",  "m4a",    "aac",  "ogg",  "flac",  "zip",    "gz",      "tgz",    "bz2",     "xz",
    "7z",   "rar",  "dmg",    "iso",  "tar",  "woff",  "woff2",  "ttf",     "otf",    "eot",     "pdf",
    "sqlite", "sqlite3", "db", "wasm", "dylib", "so",  "dll",    "exe",     "o",      "a",       "class",
    "jar",  "bin",  "onnx",   "pt",   "safetensors", "gguf", "npy", "parquet"};

}  // namespace

// Works on a lower-cased copy, so "Vendor/A.js" and "vendor/a.js" are treated alike. Folders are
// tested first, then the whole file name, then its ending.
bool skipped_path(std::string_view raw) {
  const std::string lowered = text::lower(raw);
  const std::string_view path = lowered;
  // The trailing slash makes each entry match a whole folder name, at the start of the path or
  // after another slash: "src/vendor/a.js" is skipped, while "vendors/a.js" and "myvendor/a.js"
  // are searched.
  for (const std::string_view dir : {std::string_view("node_modules/"), std::string_view("vendor/")}) {
    if (path.starts_with(dir)) return true;
    if (path.find(std::string("/") + std::string(dir)) != std::string_view::npos) return true;
  }
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (std::ranges::find(kLockFiles, name) != kLockFiles.end()) return true;
  // A leading dot counts too: ".env" has the ending "env", which isn't listed, so it is searched.
  // A name with no dot is also searched.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return std::ranges::find(kSkippedEndings, name.substr(dot + 1)) != kSkippedEndings.end();
}

// ---- Key matcher --------------------------------------------------------------------------

struct KeyMatcher::Compiled {
  // Null when the expression didn't compile, which is what `ok` reports.
  std::unique_ptr<RE2> combined;
  // The pattern pointers refer to rows of `PATTERNS` itself, so that table must outlive the
  // matcher. The order is the table's.
  std::vector<std::pair<const Pattern*, std::unique_ptr<RE2>>> rows;
};

namespace {

// Latin-1 makes every byte one character, so blobs that aren't valid UTF-8 can be matched as well.
// Captures are switched off because only whether a row matches is asked, not where.
RE2::Options byte_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_never_capture(true);
  o.set_log_errors(false);
  // Room for the matcher's state cache, so that big blobs stay on the fast path.
  o.set_max_mem(64 << 20);
  return o;
}

}  // namespace

KeyMatcher::KeyMatcher() {
  auto c = std::make_shared<Compiled>();
  const RE2::Options options = byte_options();
  c->combined = std::make_unique<RE2>(combined_pattern(), options);
  if (!c->combined->ok()) c->combined.reset();
  for (const Pattern& p : PATTERNS) {
    auto re = std::make_unique<RE2>(p.expression, options);
    if (re->ok()) c->rows.emplace_back(&p, std::move(re));
  }
  // From here on the tables are const, and copies of the matcher share them. That is why matching
  // needs no lock.
  compiled_ = std::move(c);
}

bool KeyMatcher::ok() const { return compiled_->combined != nullptr; }

// The combined expression works as a filter: content without a key costs one search instead of one
// per row. When it didn't compile, nothing is reported, which looks the same as content without
// keys, so callers have to ask `ok` first, as `history_hits` does.
void KeyMatcher::match(std::string_view bytes, const std::function<void(const Pattern&)>& on_row) const {
  if (!ok()) return;
  const re2::StringPiece input(bytes.data(), bytes.size());
  if (!RE2::PartialMatch(input, *compiled_->combined)) return;
  for (const auto& [pattern, re] : compiled_->rows) {
    if (RE2::PartialMatch(input, *re)) on_row(*pattern);
  }
}

// ---- Small pieces -------------------------------------------------------------------------

namespace {

// Runs the jobs at the same time, the first on the calling thread and each other one on a
// thread of its own; a job no thread could be started for runs on the calling thread after
// the first. Returns when all are done; false when a job failed with an exception.
bool together(const std::vector<std::function<void()>>& jobs) {
  // Atomic because several jobs may fail at the same moment on different threads.
  std::atomic<bool> ok{true};
  const auto guarded = [&ok](const std::function<void()>& job) {
    // An exception that left a thread's function would end the whole process, so it is turned into
    // the false result here.
    try {
      job();
    } catch (...) {
      ok = false;
    }
  };
  std::vector<std::thread> threads;
  std::size_t next = 1;
  // Job 0 is kept for the calling thread. If the thread for job 2 of four can't be started, `next`
  // stays at 2: job 1 runs on its thread, and the caller runs 0, then 2, then 3.
  for (; next < jobs.size(); ++next) {
    try {
      // The thread gets a reference to the job, not a copy. This holds because `jobs` and `ok`
      // outlive the joins below.
      threads.emplace_back(guarded, std::cref(jobs[next]));
    } catch (const std::system_error&) {
      break;
    }
  }
  if (!jobs.empty()) guarded(jobs[0]);
  for (; next < jobs.size(); ++next) guarded(jobs[next]);
  // Must come before the return: the jobs write to the callers' local variables by reference, and
  // the joins also make those writes visible to the caller.
  for (auto& t : threads) t.join();
  return ok;
}

}  // namespace


// Severity isn't compared, so the hit listed first keeps its own. `history_hits` lists the name
// hits before the content hits, so a name hit wins over a content hit of the same file and kind.
void push_hit(std::vector<Hit>& hits, Hit hit) {
  for (const auto& h : hits) {
    if (h.file == hit.file && h.kind == hit.kind) return;
  }
  hits.push_back(std::move(hit));
}

namespace {

// Splits a stream at NUL bytes and line feeds, handing over each non-empty piece (as text,
// invalid UTF-8 replaced) once it is complete.
class PieceSplitter {
 public:
  explicit PieceSplitter(std::function<void(std::string&&)> on_piece) : on_piece_(std::move(on_piece)) {}
  bool feed(std::string_view chunk) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] == '\0' || chunk[i] == '\n') {
        // A piece may be spread over several chunks: "a/b" followed by "c\0d" hands over "a/bc"
        // and keeps "d" for the next chunk or for `finish`.
        partial_.append(chunk.substr(start, i - start));
        emit();
        start = i + 1;
      }
    }
    partial_.append(chunk.substr(start));
    return true;
  }
  // Has to be called after the last chunk, or a final piece without a separator is lost.
  void finish() { emit(); }

 private:
  void emit() {
    // The names from the history and those from the checked-out commit both pass through this
    // conversion, so `findings_for` can compare them as plain text even when the bytes weren't
    // valid UTF-8.
    if (!partial_.empty()) on_piece_(text::valid_utf8(partial_) ? std::move(partial_) : text::lossy(partial_));
    // Also needed after the move, which leaves the string in an unspecified state.
    partial_.clear();
  }
  std::function<void(std::string&&)> on_piece_;
  std::string partial_;
};

// Splits a stream into lines (one trailing "\r" dropped), handing over each as it completes.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  bool feed(std::string_view chunk) {
    std::size_t start = 0;
    for (;;) {
      const auto nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) break;
      // A line that lies wholly inside one chunk is handed over as a view of that chunk, without a
      // copy. The view is valid only during the call, so a callback must copy what it keeps.
      // Unlike the splitter above, this one hands over empty lines too.
      if (partial_.empty()) {
        line(chunk.substr(start, nl - start));
      } else {
        partial_.append(chunk.substr(start, nl - start));
        line(partial_);
        partial_.clear();
      }
      start = nl + 1;
    }
    partial_.append(chunk.substr(start));
    return true;
  }
  void finish() {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
  }

 private:
  void line(std::string_view l) {
    if (l.ends_with('\r')) l.remove_suffix(1);
    on_line_(l);
  }
  std::function<void(std::string_view)> on_line_;
  std::string partial_;
};

}  // namespace

std::vector<std::string> split_z(std::string_view s) {
  std::vector<std::string> out;
  PieceSplitter splitter([&](std::string&& piece) { out.push_back(std::move(piece)); });
  splitter.feed(s);
  splitter.finish();
  std::ranges::sort(out);
  // Removes only neighbours that are equal, so it relies on the sort before it.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// `check_one` calls this only next to an entry in `sigs` or `too_big`. The next run needs both
// halves: this signature to see that nothing changed, and the other entry to know which result
// still holds.
void record_stat_sig(CheckContext& ctx, const std::string& path, const std::optional<std::string>& sig) {
  if (!sig) return;
  std::lock_guard lock(ctx.stat_sigs.mutex);
  ctx.stat_sigs.value[path] = *sig;
}

namespace {

void put(Guarded<SignatureMap>& map, const std::string& path, const std::string& sig) {
  std::lock_guard lock(map.mutex);
  map.value[path] = sig;
}

// Runs a history command, its output handed over as it arrives, and judges a failure: quick
// ones mean git can't read the repository, slow ones (or those past the deadline) that it is
// too big.
Result<void> g_stream(const Env& env, const fs::path& folder, const std::vector<std::string>& args,
                      Clock::time_point deadline, const git::Chunks& on_chunk) {
  const auto start = Clock::now();
  // No process is started once the time is up, so the remaining commands of a late project fail at
  // once.
  if (start >= deadline) return fail(std::string(kTooBig));
  const auto code = git::git_stream(env, folder, args, deadline, on_chunk);
  if (code && *code == 0) return {};
  const auto now = Clock::now();
  // With the deadline far off, a failure after 5 seconds gives "couldn't read" and one after 30
  // seconds gives "too big". Output that arrived before the failure has already been handed over,
  // so callers must look at the result before they use what they collected.
  if (now - start < kQuickFailure && now < deadline) return fail(std::string(kUnreadable));
  return fail(std::string(kTooBig));
}

}  // namespace

Result<std::string> g(const Env& env, const fs::path& folder, const std::vector<std::string>& args,
                      Clock::time_point deadline) {
  std::string out;
  auto r = g_stream(env, folder, args, deadline, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  if (!r) return fail(r.error());
  return std::string(text::trim_end(text::lossy(out)));
}

// ---- Signatures ---------------------------------------------------------------------------

namespace {

// "refs/heads" is fed as "refsheads" followed by the number 9, the count of bytes without the
// slashes. The count marks where the name ends and the metadata begins.
void feed_relative(SipHash13& h, std::string_view rel) {
  std::uint64_t n = 0;
  for (const char c : rel) {
    if (c == '/') continue;
    h.write(std::string_view(&c, 1));
    ++n;
  }
  h.write_u64(n);
}

// No file is opened, only its metadata is used. Size alone would say little, as a loose ref keeps
// its length when it moves to another commit; git replaces such a file by renaming a new one over
// it, which shows in the time and the inode number.
void feed_entry(SipHash13& h, std::string_view rel, const struct stat& st) {
  feed_relative(h, rel);
  h.write_u64(static_cast<std::uint64_t>(st.st_size));
  h.write_u64(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  h.write_u64(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  h.write_u64(static_cast<std::uint64_t>(st.st_ino));
  h.write_bool(S_ISDIR(st.st_mode));
}

std::string join_rel(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// The names in a folder (without "." and ".."), sorted by bytes; nothing when it can't be
// opened. Entries that can't be listed are left out.
std::optional<std::vector<std::string>> sorted_names(int dirfd, const std::string& rel) {
  const int fd = ::openat(dirfd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // On success the stream owns the descriptor and closes it. On failure it is still ours, hence
  // the explicit close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // A folder lists its entries in no defined order. Without the sort, an unchanged repository
  // could get a different signature on each run.
  std::ranges::sort(names);
  return names;
}

}  // namespace

std::optional<std::string> stat_signature(const fs::path& folder) {
  const fs::path dot_git = folder / ".git";
  struct stat st{};
  // `lstat` doesn't follow a link, and a linked worktree has a file named ".git" instead of a
  // folder, so both end here and the caller falls back on asking git.
  if (::lstat(dot_git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const UniqueFd git_dir(::open(dot_git.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!git_dir.valid()) return std::nullopt;
  const int dirfd = git_dir.get();

  SipHash13 h;
  h.write_u32(1);
  // A file that is absent feeds nothing, so creating or deleting one changes the signature just as
  // editing it does.
  for (const char* name : {"HEAD", "packed-refs", "config", "shallow", "info/grafts"}) {
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) feed_entry(h, name, st);
  }

  std::vector<std::string> stack = {"refs", "reftable"};
  // Each linked worktree keeps a HEAD and possibly refs of its own in the shared git folder, so
  // switching a branch in one of them changes the signature too.
  if (const auto worktrees = sorted_names(dirfd, "worktrees")) {
    for (const auto& name : *worktrees) {
      const std::string head = "worktrees/" + name + "/HEAD";
      if (::fstatat(dirfd, head.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) feed_entry(h, head, st);
      stack.push_back("worktrees/" + name + "/refs");
    }
  }

  std::size_t count = 0;
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    const auto names = sorted_names(dirfd, dir);
    // Not an error: a repository usually has only some of these folders, for example no "reftable"
    // when its refs are plain files.
    if (!names) continue;
    for (const auto& name : *names) {
      if (++count > kWalkLimit) return std::nullopt;
      const std::string rel = join_rel(dir, name);
      // An entry that vanished during the walk, or a link whose target isn't examined, would make
      // the signature unreliable. Giving none sends the caller on to git's own answer.
      if (::fstatat(dirfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
      feed_entry(h, rel, st);
      // The last folder pushed is walked first. As the names are sorted, that order is the same on
      // every run over the same tree.
      if (S_ISDIR(st.st_mode)) stack.push_back(rel);
    }
  }
  return h.hex();
}

std::optional<std::string> content_signature(const Env& env, const fs::path& folder) {
  // Three short questions, asked at the same time.
  std::optional<std::string> refs, head, worktrees;
  // Each question writes a variable of its own, so the three need no lock.
  if (!together({[&] { refs = git::git(env, folder, {"for-each-ref", "--format=%(objectname) %(refname)"}); },
                 [&] { head = git::git(env, folder, {"rev-parse", "--verify", "--quiet", "HEAD"}); },
                 [&] { worktrees = git::git(env, folder, {"worktree", "list", "--porcelain"}); }})) {
    return std::nullopt;
  }
  // Only a failed command counts here; a repository without refs gives empty text and still gets a
  // signature. The other two answers may be missing, as HEAD is before the first commit, and then
  // count as empty.
  if (!refs) return std::nullopt;
  SipHash13 h;
  h.write_u32(1);
  h.write_text(text::trim(*refs));
  h.write_text(text::trim(head.value_or("")));
  h.write_text(text::trim(worktrees.value_or("")));
  return h.hex();
}

Result<bool> is_repo_root(const Env& env, const fs::path& folder) {
  struct stat st{};
  // Spares starting git for a plain folder. `stat` follows links and the type isn't checked, so a
  // linked worktree's ".git" file passes.
  if (::stat((folder / ".git").c_str(), &st) != 0) return false;
  const auto top = git::repo_root(env, folder);
  // Two levels of answer: no outer value means that git couldn't be asked properly, while an empty
  // inner one means that there is no repository root, which is an ordinary "no".
  if (!top) return fail(std::string(kUnsafe));
  if (!*top) return false;
  std::error_code ec1, ec2;
  // Both sides are resolved, so a folder reached through a link still equals the path git reports.
  // If neither resolves, git's answer is accepted as it is; if just one does, they count as
  // different.
  const fs::path a = fs::canonical(**top, ec1);
  const fs::path b = fs::canonical(folder, ec2);
  if (ec1 && ec2) return true;
  return !ec1 && !ec2 && a == b;
}

// ---- History ------------------------------------------------------------------------------

namespace {

// An object name as bytes: SHA-1 (20) or SHA-256 (32), zero-padded.
struct ObjectId {
  std::array<unsigned char, 32> bytes{};
  bool operator==(const ObjectId&) const = default;
};

struct ObjectIdHash {
  std::size_t operator()(const ObjectId& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);  // object names are uniformly spread already
    return h;
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes exactly 40 or 64 hex digits, in either case. Each pair becomes one byte: "a3" is 10 * 16 +
// 3 = 163. Any other text gives nothing, so a malformed line is dropped by the callers.
std::optional<ObjectId> parse_id(std::string_view hex) {
  if (hex.size() != 40 && hex.size() != 64) return std::nullopt;
  ObjectId id;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return id;
}

// Each path of the history once, with whether its blobs are searched.
class PathTable {
 public:
  // The index of the path; nothing when its blobs are never searched.
  std::optional<std::uint32_t> intern(std::string_view path) {
    if (const auto it = index_.find(path); it != index_.end()) return it->second;
    const auto& stored = paths_.emplace_back(path);
    // A skipped path is stored as well, with an empty index, so the skip lists are tried once per
    // path. Interning "a.txt", "b.png" and "c.env" gives 0, nothing and 2.
    const std::optional<std::uint32_t> idx =
        skipped_path(stored) ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(paths_.size() - 1));
    // The key is a view of the string in the deque, which doesn't move its elements when it grows
    // at the end. A vector would move them and leave the keys dangling.
    index_.emplace(std::string_view(stored), idx);
    return idx;
  }
  const std::string& at(std::uint32_t i) const { return paths_[i]; }

 private:
  std::deque<std::string> paths_;  // stable addresses for the keys below
  std::unordered_map<std::string_view, std::optional<std::uint32_t>> index_;
};

}  // namespace

namespace {

struct Blob {
  std::string id;
  std::uint64_t size = 0;
};

// Splits the blobs, in their order, into up to `kReaders` runs of consecutive blobs of about
// the same number of bytes, at least `kReaderBytes` each: one reader for a small repository.
constexpr std::size_t kReaders = 4;
constexpr std::uint64_t kReaderBytes = 16'000'000;

// Empties the ids out of `blobs`. The reader count is the total divided by 16,000,000, held
// between 1 and 4: 10 MB gives 1 reader, 40 MB gives 2 and 100 MB gives 4.
std::vector<std::vector<std::string>> reader_shares(std::vector<Blob>& blobs) {
  std::uint64_t total = 0;
  for (const auto& b : blobs) total += b.size;
  const std::size_t readers = static_cast<std::size_t>(std::clamp<std::uint64_t>(total / kReaderBytes, 1, kReaders));
  std::vector<std::vector<std::string>> shares(readers);
  std::uint64_t taken = 0;
  for (auto& b : blobs) {
    // A blob's share follows from the bytes before it. With 40 MB and 2 readers, a blob that
    // starts at 10 MB goes to share 10 * 2 / 40 = 0, and one at 20 MB to share 1. An empty blob at
    // the very end would compute 2, which the `min` brings back to 1; the `max` avoids dividing by
    // zero when all blobs are empty.
    const std::size_t share = std::min(readers - 1, static_cast<std::size_t>(taken * readers / std::max<std::uint64_t>(total, 1)));
    shares[share].push_back(std::move(b.id));
    taken += b.size;
  }
  return shares;
}

}  // namespace

Result<std::vector<Hit>> history_hits(const Env& env, const fs::path& folder, const KeyMatcher& keys,
                                      Clock::time_point deadline) {
  // Git answers the questions below at the same time, each in a process of its own; the
  // answers are then taken in order, and the first that fails decides the result.

  // Whether there is any ref at all.
  Result<std::string> refs = fail(std::string(kUnreadable));
  const auto list_refs = [&] { refs = g(env, folder, {"rev-parse", "--all"}, deadline); };

  // Every path that ever held a file, searched by name.
  std::unordered_set<std::string> names;
  Result<void> names_read;
  const auto list_names = [&] {
    PieceSplitter splitter([&](std::string&& piece) { names.insert(std::move(piece)); });
    // "-m" compares a merge with each of its parents, so files that only a merge brought in are
    // listed. "--no-renames" shows a rename as a deletion and an addition, so the old name appears
    // as well as the new one.
    names_read = g_stream(env, folder, {"log", "--all", "-m", "--name-only", "--format=", "-z", "--no-renames", "--"},
                          deadline, [&](std::string_view chunk) { return splitter.feed(chunk); });
    splitter.finish();
  };

  // Every reachable object with the first path git names it by, skip lists applied.
  PathTable paths;
  std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash> object_paths;
  Result<void> objects_read;
  const auto list_objects = [&] {
    LineSplitter lines([&](std::string_view line) {
      const auto space = line.find(' ');
      // Commits come without a path and top-level trees with an empty one. Subfolders do have a
      // path and are stored too, but drop out later because the size list holds blobs only.
      if (space == std::string_view::npos || space + 1 == line.size()) return;
      const auto id = parse_id(line.substr(0, space));
      if (!id || object_paths.contains(*id)) return;
      const std::string_view raw = line.substr(space + 1);
      const auto idx = text::valid_utf8(raw) ? paths.intern(raw) : paths.intern(text::lossy(raw));
      // An object on a skipped path isn't stored, and that absence is what keeps its content from
      // being read.
      if (idx) object_paths.emplace(*id, *idx);
    });
    objects_read = g_stream(env, folder, {"rev-list", "--objects", "--all"}, deadline,
                            [&](std::string_view chunk) { return lines.feed(chunk); });
    lines.finish();
  };

  // Every blob of the store within the cap, in git's order.
  std::vector<Blob> candidates;
  Result<void> sizes_read;
  const auto list_sizes = [&] {
    LineSplitter lines([&](std::string_view line) {
      const auto s1 = line.find(' ');
      if (s1 == std::string_view::npos) return;
      const auto s2 = line.find(' ', s1 + 1);
      // Accepts exactly three fields, such as "<id> blob 123".
      if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return;
      if (line.substr(s1 + 1, s2 - s1 - 1) != "blob") return;
      const auto size = text::parse_u64(line.substr(s2 + 1));
      if (!size || *size > kBlobCap) return;
      candidates.push_back(Blob{std::string(line.substr(0, s1)), *size});
    });
    // This lists the whole store, including objects that no ref reaches; `search` removes those
    // afterwards. "--unordered" lets git visit the objects in an order that suits reading their
    // contents, and the shares keep that order.
    sizes_read = g_stream(env, folder,
                          {"cat-file", "--batch-all-objects", "--unordered",
                           "--batch-check=%(objectname) %(objecttype) %(objectsize)"},
                          deadline, [&](std::string_view chunk) { return lines.feed(chunk); });
    lines.finish();
  };

  // The content search, once the objects and their sizes are known: the blobs within the cap
  // on a searched path, read by a few git processes at once for a large history (each takes
  // a run of consecutive blobs), their hits put together in the blobs' order.
  std::vector<std::vector<Hit>> noted;
  // Stays true when the search stops early. The cause of that stop is found by the checks at the
  // end, which come before this flag is looked at.
  bool read_whole = true;
  const auto search = [&] {
    // The exception is caught by the outer `together`, which turns it into "internal error".
    if (!together({list_refs, list_objects, list_sizes})) throw std::runtime_error("listing failed");
    // Returns without a message because the same conditions are judged again, in a fixed order,
    // once the name listing has finished too.
    if (!refs || text::trim(*refs).empty() || !objects_read || object_paths.empty() || !sizes_read || !keys.ok()) {
      return;
    }
    std::erase_if(candidates, [&](const Blob& b) {
      const auto id = parse_id(b.id);
      return !id || !object_paths.contains(*id);
    });
    const auto shares = reader_shares(candidates);
    candidates.clear();
    // Sized before any reader starts. Each reader then touches only its own element, and the
    // vector never grows under them.
    noted.resize(shares.size());
    // `char` rather than `bool`: a `std::vector<bool>` packs neighbours into shared bytes, so
    // readers setting their own flags would race.
    std::vector<char> complete(shares.size(), 0);
    std::vector<std::function<void()>> readers;
    for (std::size_t r = 0; r < shares.size(); ++r) {
      // `r` is captured by value because the loop changes it before the reader runs; the rest is
      // captured by reference and outlives the joins.
      readers.emplace_back([&, r] {
        // One hit per path and kind is enough, however many versions of the file hold a key. The
        // set belongs to one reader, so a pair found by two readers is merged later by `push_hit`.
        std::set<std::pair<std::uint32_t, std::string_view>> seen;  // (path, label) already noted
        complete[r] = git::cat_blobs(env, folder, shares[r], kBlobCap, deadline,
                                     [&](std::string_view hex, std::string_view content) {
                                       const auto id = parse_id(hex);
                                       if (!id) return;
                                       const auto it = object_paths.find(*id);
                                       if (it == object_paths.end()) return;
                                       const std::uint32_t path = it->second;
                                       keys.match(content, [&](const Pattern& row) {
                                         if (seen.emplace(path, row.label).second) {
                                           noted[r].push_back(Hit{paths.at(path), std::string(row.label), row.severity});
                                         }
                                       });
                                     });
      });
    }
    if (!together(readers)) throw std::runtime_error("reading failed");
    read_whole = std::ranges::all_of(complete, [](char c) { return c != 0; });
  };
  // The search comes first and so runs on the calling thread, while the names are read beside it.
  // Only after both are done are the results looked at.
  if (!together({search, list_names})) return fail("internal error");

  if (!refs) {
    // A repository whose configuration can't be neutralised fails every command.
    if (!git::settings_safe(env, folder)) return fail(std::string(kUnsafe));
    return fail(refs.error());
  }
  // Without refs there is no history to search, so this is a success with no hits, whatever the
  // other listings returned.
  if (text::trim(*refs).empty()) return std::vector<Hit>{};

  if (!names_read) return fail(names_read.error());
  // The set has no defined order; sorting makes the hits come out the same on every run.
  std::vector<std::string> sorted_names(names.begin(), names.end());
  names.clear();
  std::ranges::sort(sorted_names);
  std::vector<Hit> hits;
  for (auto& path : sorted_names) {
    // The label is worked out before the path is moved into the hit. Each path occurs once and
    // gets one label, so no duplicate check is needed here.
    if (auto label = name_label(path)) hits.push_back(Hit{std::move(path), std::move(*label), Severity::High});
  }
  sorted_names.clear();

  if (!objects_read) return fail(objects_read.error());
  if (object_paths.empty()) return hits;
  if (!sizes_read) return fail(sizes_read.error());
  if (!keys.ok()) return fail("internal pattern error");
  // A reader reports only that it didn't finish, so the clock decides which reason is given.
  if (!read_whole) return fail(std::string(Clock::now() < deadline ? kUnreadable : kTooBig));
  for (auto& share : noted) {
    for (auto& hit : share) push_hit(hits, std::move(hit));
  }
  return hits;
}

Result<std::vector<Finding>> findings_for(const Env& env, const fs::path& folder, std::vector<Hit> hits,
                                          Clock::time_point deadline) {
  if (hits.empty()) return std::vector<Finding>{};
  std::unordered_set<std::string> wanted;
  // The listing of the commit is filtered against these names as it streams in, so a large tree
  // isn't held in memory.
  for (const auto& h : hits) wanted.insert(h.file);
  // Whether a commit is checked out, and the files of HEAD, asked at the same time; the
  // listing counts only when there is a commit.
  std::unordered_set<std::string> current;
  bool has_commit = false;
  Result<void> listed;
  const bool ran = together({[&] { has_commit = git::git(env, folder, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).has_value(); },
                             [&] {
                               PieceSplitter splitter([&](std::string&& piece) {
                                 if (wanted.contains(piece)) current.insert(std::move(piece));
                               });
                               listed = g_stream(env, folder, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", "HEAD"},
                                                 deadline, [&](std::string_view chunk) { return splitter.feed(chunk); });
                               splitter.finish();
                             }});
  if (!ran) return fail("internal error");
  // In a repository whose branch has no commit yet, the listing of HEAD is bound to fail. That
  // failure is ignored, and the findings are kept as not being in the current files.
  if (!has_commit) {
    current.clear();
  } else if (!listed) {
    return fail(listed.error());
  }
  std::vector<Finding> out;
  out.reserve(hits.size());
  for (auto& h : hits) {
    // Looked up by the name as git gave it, before `printable` changes control characters; the
    // changed name would no longer match the listing.
    const bool in_current = current.contains(h.file);
    out.push_back(Finding{util::printable(h.file), std::move(h.kind), h.severity, in_current});
  }
  // High severity comes first, then files still in the checked-out commit, then file and kind: a
  // high finding that is only in the history precedes a lower one in the current files.
  std::ranges::stable_sort(out, [](const Finding& a, const Finding& b) {
    if (a.severity != b.severity) return a.severity == Severity::High;
    if (a.in_current_files != b.in_current_files) return a.in_current_files;
    if (a.file != b.file) return a.file < b.file;
    return a.kind < b.kind;
  });
  return out;
}

// ---- One repository -----------------------------------------------------------------------

Result<std::vector<Hit>> StoreCell::get(const std::function<Result<std::vector<Hit>>()>& compute) {
  // The lock is held for the whole computation, which is what makes the other projects of the
  // store wait. A failure is stored like a success, so it isn't tried again within the run.
  // `compute` must not ask the same cell, or it would wait for itself.
  std::lock_guard lock(mutex_);
  if (!value_) value_ = compute();
  return *value_;
}

namespace {

// An empty result is a normal answer: the report lists only repositories with findings, so one
// with a current signature but no entry had none.
std::vector<Finding> previous_findings(const Report& previous, const std::string& path) {
  for (const auto& p : previous.projects) {
    if (p.path == path) return p.findings;
  }
  return {};
}

// Points into the map, so it is valid only while the map isn't changed, which holds for the
// previous report.
const std::string* lookup(const SignatureMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Goes from cheap to expensive: metadata without git, then git's list of refs, then the scan of
// the history. Each step that can settle the matter returns, and carries its signatures into the
// run's maps so that the next run can use them.
Result<std::vector<Finding>> check_one(const Env& env, CheckContext& ctx, const fs::path& folder) {
  const auto deadline = Clock::now() + kDeadline;
  const std::string path = text::path_text(folder);
  // Taken before any other step. If the repository changes during the check, the recorded
  // signature is the older one, and the next run sees a difference and looks again.
  const auto stat_sig = stat_signature(folder);

  if (ctx.previous && stat_sig) {
    const Report& prev = *ctx.previous;
    if (const auto* old = lookup(prev.stat_sigs, path); old && *old == *stat_sig) {
      if (const auto* sig = lookup(prev.sigs, path)) {
        ctx.reused.fetch_add(1);
        put(ctx.sigs, path, *sig);
        record_stat_sig(ctx, path, stat_sig);
        return previous_findings(prev, path);
      }
      // The same state ran out of time before, so it fails at once instead of spending the whole
      // deadline again. This doesn't count as reused.
      if (const auto* sig = lookup(prev.too_big, path)) {
        put(ctx.too_big, path, *sig);
        record_stat_sig(ctx, path, stat_sig);
        return fail(std::string(kTooBig));
      }
    }
  }

  const auto root = is_repo_root(env, folder);
  if (!root) return fail(root.error());
  if (!*root) return std::vector<Finding>{};

  const auto content_sig = content_signature(env, folder);
  if (ctx.previous && content_sig) {
    const Report& prev = *ctx.previous;
    // Reached when only the metadata differs, for instance after refs were packed without moving.
    // The new metadata signature is recorded, so the next run can stop at the first comparison.
    if (const auto* old = lookup(prev.sigs, path); old && *old == *content_sig) {
      ctx.reused.fetch_add(1);
      put(ctx.sigs, path, *content_sig);
      record_stat_sig(ctx, path, stat_sig);
      return previous_findings(prev, path);
    }
    if (const auto* old = lookup(prev.too_big, path); old && *old == *content_sig) {
      put(ctx.too_big, path, *content_sig);
      record_stat_sig(ctx, path, stat_sig);
      return fail(std::string(kTooBig));
    }
  }

  const auto common = git::git(env, folder, {"rev-parse", "--git-common-dir"});
  if (!common) return fail(std::string(kUnsafe));
  fs::path store(std::string(text::trim(*common)));
  // Git may answer with a relative path such as ".git". Joining and resolving it gives one
  // spelling per store, so a repository and its linked worktrees share one cell and one scan.
  if (store.is_relative()) store = folder / store;
  std::error_code ec;
  store = fs::canonical(store, ec);
  if (ec) return fail(std::string(kUnsafe));

  std::shared_ptr<StoreCell> cell;
  {
    // This lock covers only finding or creating the cell. The scan runs under the cell's own lock,
    // so projects of other stores aren't held up.
    std::lock_guard lock(ctx.stores.mutex);
    auto& slot = ctx.stores.value[text::path_text(store)];
    if (!slot) slot = std::make_shared<StoreCell>();
    cell = slot;
  }
  const auto value = cell->get([&] { return history_hits(env, folder, ctx.keys, deadline); });
  if (!value) {
    // Only this failure is remembered, and only under a signature; after any other one the next
    // run tries again.
    if (value.error() == kTooBig && content_sig) {
      put(ctx.too_big, path, *content_sig);
      record_stat_sig(ctx, path, stat_sig);
    }
    return fail(value.error());
  }

  // The hits belong to the whole store, but which files are current depends on this folder's own
  // HEAD, so this part is done for each project. It gets a fresh deadline because waiting for
  // another project's scan may have used up the first.
  auto findings = findings_for(env, folder, *value, Clock::now() + kDeadline);
  if (!findings) return fail(findings.error());
  // Recorded only after both steps succeeded. Without a content signature the findings are still
  // returned, but the next run can't reuse them.
  if (content_sig) {
    put(ctx.sigs, path, *content_sig);
    record_stat_sig(ctx, path, stat_sig);
  }
  return findings;
}

}  // namespace dustpail::leaks
