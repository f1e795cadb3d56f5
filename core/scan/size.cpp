#include "core/scan/size.h"

#include <fcntl.h>
#include <fts.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "core/base/pool.h"
#include "core/scan/regen.h"

namespace dustpail::size {

namespace {

// A path's text with repeated "/" collapsed and trailing "/" removed ("/" stays), so that
// joined child paths compare equal to worktree paths exactly when their components do.
std::string normal_text(const fs::path& p) {
  const std::string& in = p.native();
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string join(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// One entry's share of a walk's signature, keyed by its place: `folder` is the hash of the path
// of the folder holding it, relative to the walk's root. So an entry that moves to another
// folder changes its share even when nothing of its own status changes (its parent's rename
// leaves its times alone), and two folders swapping names swap their entries' shares. The git
// facts kept in the state folder carry sums of these (core/scan/git_store.cpp): a change here
// is a change of that file's format.
std::uint64_t entry_signature(std::uint64_t folder, const bulk::Entry& e) {
  std::uint64_t h = mix(mix(folder ^ static_cast<std::uint64_t>(e.kind)) ^ std::hash<std::string_view>{}(e.name));
  if (e.has_status) {
    h = mix(h ^ e.ino);
    h = mix(h ^ e.length);
    h = mix(h ^ e.mode);
    h = mix(h ^ static_cast<std::uint64_t>(e.mtime_ns));
    h = mix(h ^ static_cast<std::uint64_t>(e.ctime_ns));
  }
  return h;
}

// One folder's share of `folder_times`: its place below the top folder, inode and times.
std::uint64_t folder_share(std::string_view rel, std::uint64_t ino, std::int64_t mtime_ns, std::int64_t ctime_ns) {
  std::uint64_t h = mix(std::hash<std::string_view>{}(rel));
  h = mix(h ^ ino);
  h = mix(h ^ static_cast<std::uint64_t>(mtime_ns));
  return mix(h ^ static_cast<std::uint64_t>(ctime_ns));
}

std::uint64_t folder_share(std::string_view rel, const bulk::Entry& e) {
  return folder_share(rel, e.ino, e.mtime_ns, e.ctime_ns);
}

void raise(std::optional<std::int64_t>& newest, std::int64_t t) {
  if (!newest || t > *newest) newest = t;
}

// Files dated before 1980, the earliest time a zip archive can hold, were stamped by a tool, not
// written by a person: they say nothing of when a project began.
constexpr std::int64_t kFirstFileTime = 315'532'800;

void take_older(std::optional<std::int64_t>& oldest, std::int64_t t) {
  if (t >= kFirstFileTime && (!oldest || t < *oldest)) oldest = t;
}

// Only candidate folders need their own status (their modification time); everything that
// isn't a folder always does, for its size.
const bulk::WantStatus kCandidateFolders = [](std::string_view name, bulk::Kind kind) {
  return kind != bulk::Kind::folder || regen::is_candidate(name);
};
const bulk::WantStatus kNoFolders = [](std::string_view, bulk::Kind kind) { return kind != bulk::Kind::folder; };
const bulk::WantStatus kOnlyFolders = [](std::string_view, bulk::Kind kind) { return kind == bulk::Kind::folder; };

// Open folders kept for their subfolders, at most this many at once over all walks of all
// sizers, so walks never run the process out of descriptors; past it subfolders are opened by
// their whole path.
constexpr int kMaxSharedFds = 256;
std::atomic<int> g_shared_fds{0};

// An open folder that its subfolders' jobs open theirs relative to, so the kernel needn't walk
// the whole path again for every folder. Closed when the last of them has let go.
struct DirFd {
  explicit DirFd(int f) : fd(f) {}
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() {
    ::close(fd);
    g_shared_fds.fetch_sub(1, std::memory_order_relaxed);
  }
  int fd;
};

}  // namespace

// What a folder's job knows about its ancestors.
struct Sizer::Ctx {
  std::shared_ptr<const DirFd> parent;           // the parent folder, open, when it was shared
  std::shared_ptr<const std::string> regen_dir;  // the regenerable folder the walk is inside
  std::shared_ptr<const std::string> worktree;   // the linked worktree the walk is inside
  bool counts_activity = false;                  // files below show work (build outputs, caches)
  bool in_git = false;                           // inside a ".git" folder
};

// One walk: its job group, the worktrees to recognise and the shared totals.
struct Sizer::Walk {
  tbb::task_group* group = nullptr;
  std::vector<std::string> worktrees;
  bool signature = false;
  bool defer_links = false;
  std::size_t root_length = 0;  // of the root's path text: what follows is a path's place in the walk
  std::mutex lock;
  TreeSize totals;
  std::vector<std::string> unsure;  // regenerable folders with a folder whose times couldn't be read
};

std::uint64_t Sizer::count_raw(std::uint64_t bytes, std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink) const {
  if (nlink < 2) return bytes;
  Shard& shard = seen_[ino % seen_.size()];
  bool fresh = false;
  {
    std::lock_guard<std::mutex> g(shard.lock);
    fresh = shard.seen.emplace(dev, ino).second;
  }
  return fresh ? bytes : 0;
}

// One folder's job as the pool holds it; the parent's descriptor is let go as soon as it is used.
struct Sizer::Job {
  const Sizer* sizer;
  Walk* walk;
  std::string path;
  mutable Ctx ctx;
  void operator()() const { sizer->folder_job(*walk, path, ctx); }
};

namespace {

// Lists the folder at `path` into `entries` (empty when it can't be listed), opened relative to
// its parent's descriptor when it was shared, which is let go here. Answers the folder's own
// descriptor when its subfolders may open theirs relative to it.
std::shared_ptr<const DirFd> list_folder(const std::string& path, std::shared_ptr<const DirFd>& parent,
                                         std::vector<Entry>& entries, const bulk::WantStatus& want) {
  constexpr int kOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  if (parent) {
    fd = ::openat(parent->fd, path.c_str() + path.rfind('/') + 1, kOpen);
    parent.reset();
  }
  if (fd < 0) fd = ::open(path.c_str(), kOpen);
  bool listed = fd >= 0 && bulk::list_fd(fd, entries, want);
  if (!listed) listed = bulk::list_plain(path.c_str(), entries, want);
  if (!listed) entries.clear();
  if (fd < 0) return nullptr;
  const bool has_folders =
      std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == bulk::Kind::folder; });
  if (has_folders && g_shared_fds.fetch_add(1, std::memory_order_relaxed) < kMaxSharedFds) {
    return std::make_shared<const DirFd>(fd);
  }
  if (has_folders) g_shared_fds.fetch_sub(1, std::memory_order_relaxed);
  ::close(fd);
  return nullptr;
}

}  // namespace

// What one folder's job counts before it adds it to the walk's totals.
struct Sizer::Folder {
  const std::string& path;
  const Ctx& ctx;
  const std::vector<Entry>& entries;
  std::shared_ptr<const DirFd> shared;  // for the subfolders' jobs
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  std::uint64_t bucket = 0;  // bytes for ctx's worktree or regenerable folder
  bool bucket_used = false;  // a folder gets its entry with its first object, not before
  std::optional<std::int64_t> newest, oldest;
  std::vector<std::pair<std::string, std::uint64_t>> cached;
  std::vector<std::pair<std::string, std::int64_t>> mtimes;
  std::vector<std::pair<std::string, std::uint64_t>> folder_shares;  // regenerable folders' own, or cached sums
  std::uint64_t folders = 0;  // the shares of the subfolders, inside a regenerable folder
  bool unsure = false;        // a subfolder's times couldn't be read
  std::vector<Link> links;
  std::uint64_t signature = 0;
  std::int64_t changed = 0;
};

// The folder's part of the tree signature: its entries but ".git", and the newest change among them.
void Sizer::sign_folder(const Walk& w, Folder& f) {
  const std::uint64_t folder = std::hash<std::string_view>{}(std::string_view(f.path).substr(w.root_length));
  for (const Entry& e : f.entries) {
    if (e.name == ".git") continue;
    f.signature += entry_signature(folder, e);
    if (e.has_status) f.changed = std::max(f.changed, e.ctime_ns);
  }
}

// Counts the objects in the folder that aren't folders; those with two or more links are put
// aside for the end of the walk when it defers them.
void Sizer::count_objects(const Walk& w, Folder& f) const {
  const Ctx& ctx = f.ctx;
  for (const Entry& e : f.entries) {
    // An object whose status can't be read can't be measured; it is left out.
    if (e.kind == bulk::Kind::folder || !e.has_status) continue;
    std::uint64_t counted = 0;
    if (w.defer_links && e.nlink >= 2) {
      Link l{e.dev, e.ino, e.alloc_size, Link::Bucket::none, {}};
      if (ctx.worktree) {
        l.bucket = Link::Bucket::worktree;
        l.folder = *ctx.worktree;
      } else if (ctx.regen_dir) {
        l.bucket = Link::Bucket::regen;
        l.folder = *ctx.regen_dir;
      }
      f.links.push_back(std::move(l));
    } else {
      counted = count_raw(e.alloc_size, e.dev, e.ino, e.nlink);
    }
    f.total += counted;
    const bool file = e.kind == bulk::Kind::file;
    if (ctx.worktree || ctx.regen_dir) {
      f.bucket += counted;
      f.bucket_used = true;
    } else if (file && !ctx.in_git) {
      ++f.files;
      take_older(f.oldest, e.mtime);
      const std::string_view n(e.name);
      if (n != ".DS_Store" && !n.ends_with(".log")) raise(f.newest, e.mtime);
    }
    if (ctx.counts_activity && file && !ctx.worktree) raise(f.newest, e.mtime);
  }
}

// Gives each subfolder its own job, with what it lies in; a regenerable folder that the size
// cache still answers for is counted from it instead.
void Sizer::queue_subfolders(Walk& w, Folder& f, bool inside) const {
  for (const Entry& e : f.entries) {
    if (e.kind != bulk::Kind::folder) continue;
    std::string sub = join(f.path, e.name);
    Ctx next = f.ctx;
    next.parent = f.shared;
    if (!inside) {
      if (std::find(w.worktrees.begin(), w.worktrees.end(), sub) != w.worktrees.end()) {
        next.worktree = std::make_shared<const std::string>(sub);
      } else if (e.name == ".git") {
        next.in_git = true;
      } else if (regen::is_candidate(e.name)) {
        if (!e.has_status) continue;  // its own time is unknown: left out like an unreadable entry
        f.mtimes.emplace_back(sub, e.mtime);
        const auto hit = cache_.find(sub);
        std::uint64_t folders = 0;
        if (hit != cache_.end() && cache_holds(sub, e, folders)) {
          f.total += hit->second.bytes;
          f.folder_shares.emplace_back(sub, folders);
          f.cached.emplace_back(std::move(sub), hit->second.bytes);
          continue;
        }
        f.folder_shares.emplace_back(sub, folder_share("", e));
        next.counts_activity = !regen::is_dependency_dir(sub, e.name);
        next.regen_dir = std::make_shared<const std::string>(sub);
      }
    }
    w.group->run(Job{this, &w, std::move(sub), std::move(next)});
  }
}

// Whether the cached size of the regenerable folder `dir` (listed as `e`) still holds: its own
// time is the cached one and so are the times of every folder beneath it.
bool Sizer::cache_holds(const std::string& dir, const Entry& e, std::uint64_t& folders) const {
  const auto hit = cache_.find(dir);
  if (hit == cache_.end() || hit->second.mtime != e.mtime) return false;
  const auto now = folder_times(dir);
  if (!now || *now != hit->second.folders) return false;
  folders = *now;
  return true;
}

void Sizer::add_to_totals(Walk& w, Folder& f) {
  const Ctx& ctx = f.ctx;
  std::lock_guard<std::mutex> g(w.lock);
  TreeSize& t = w.totals;
  t.total += f.total;
  t.files += f.files;
  if (f.bucket_used && ctx.worktree) {
    t.worktrees[*ctx.worktree] += f.bucket;
  } else if (f.bucket_used) {
    t.regen[*ctx.regen_dir] += f.bucket;
  }
  for (auto& [p, bytes] : f.cached) t.regen[p] += bytes;
  if (ctx.regen_dir && !ctx.worktree) {
    t.regen_signature[*ctx.regen_dir] += f.signature;
    auto& newest_change = t.regen_signature_changed[*ctx.regen_dir];
    newest_change = std::max(newest_change, f.changed);
    t.regen_folders[*ctx.regen_dir] += f.folders;
    if (f.unsure) w.unsure.push_back(*ctx.regen_dir);
  } else {
    t.signature += f.signature;
    t.signature_changed = std::max(t.signature_changed, f.changed);
  }
  if (w.signature) {
    for (const auto& c : f.cached) t.regen_cached.emplace_back(c.first);
  }
  for (auto& l : f.links) t.links.push_back(std::move(l));
  for (auto& [p, m] : f.mtimes) t.regen_mtime[p] = m;
  for (auto& [p, sum] : f.folder_shares) t.regen_folders[p] += sum;
  if (f.newest) raise(t.newest, *f.newest);
  if (f.oldest) take_older(t.oldest, *f.oldest);
}

void Sizer::folder_job(Walk& w, const std::string& path, Ctx& ctx) const {
  if (stop_.stop_requested()) return;
  // Jobs never wait inside, so a thread runs one job at a time and can keep one listing.
  thread_local std::vector<Entry> entries;
  const bool inside = ctx.worktree || ctx.regen_dir || ctx.in_git;
  // Inside a regenerable folder every subfolder's times are read too, for the size cache.
  const bool regen = ctx.regen_dir && !ctx.worktree;
  auto shared = list_folder(path, ctx.parent, entries,
                            regen ? bulk::WantStatus{} : inside ? kNoFolders : kCandidateFolders);
  Folder f{path, ctx, entries, std::move(shared)};
  if (regen) {
    const std::size_t skip = ctx.regen_dir->size() + 1;
    for (const Entry& e : entries) {
      if (e.kind != bulk::Kind::folder) continue;
      if (!e.has_status) {
        f.unsure = true;
        continue;
      }
      const std::string sub = join(path, e.name);
      f.folders += folder_share(std::string_view(sub).substr(skip), e);
    }
  }
  if (w.signature && !ctx.in_git) sign_folder(w, f);
  count_objects(w, f);
  queue_subfolders(w, f, inside);
  bytes_seen_.fetch_add(f.total, std::memory_order_relaxed);
  add_to_totals(w, f);
}

TreeSize Sizer::walk(const fs::path& path, const std::vector<fs::path>& worktrees) const {
  WalkOptions options;
  options.worktrees = worktrees;
  return walk(path, options);
}

TreeSize Sizer::walk(const fs::path& path, const WalkOptions& options) const {
  const auto& worktrees = options.worktrees;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) {
    TreeSize t;
    t.total = count_raw(static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_nlink));
    return t;
  }
  Walk w;
  w.signature = options.signature;
  w.defer_links = options.defer_links;
  w.worktrees.reserve(worktrees.size());
  for (const auto& wt : worktrees) w.worktrees.push_back(normal_text(wt));
  std::string root_text = normal_text(path);
  w.root_length = root_text.size();
  pool::scope([&](tbb::task_group& group) {
    w.group = &group;
    Ctx root;
    folder_job(w, root_text, root);
  });
  for (const auto& dir : w.unsure) w.totals.regen_folders.erase(dir);
  return std::move(w.totals);
}

std::uint64_t Sizer::size_path(const fs::path& path) const { return walk(path).total; }

Objects objects(const fs::path& dir) {
  Objects out;
  char* roots[] = {const_cast<char*>(dir.c_str()), nullptr};
  // The status is read here, with the birth time, rather than by the listing.
  FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV | FTS_NOSTAT, nullptr);
  if (!fts) return out;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, ObjectKeyHash> met;  // links met so far
  std::optional<std::uint64_t> device;
  while (FTSENT* e = ::fts_read(fts)) {
    if (e->fts_info == FTS_DP || e->fts_info == FTS_NS || e->fts_info == FTS_ERR || e->fts_info == FTS_DC) continue;
    struct statx sx{};
    if (::statx(AT_FDCWD, e->fts_path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) continue;
    const std::uint64_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (!device) device = dev;
    if (dev != *device) {
      // Another file system mounted here: the removal leaves it alone, and so does this count.
      if (e->fts_info == FTS_D) ::fts_set(fts, e, FTS_SKIP);
      continue;
    }
    const auto key = std::make_pair(dev, static_cast<std::uint64_t>(sx.stx_ino));
    Object o;
    o.bytes = static_cast<std::uint64_t>(sx.stx_blocks) * 512;
    if (sx.stx_mask & STATX_BTIME) {
      o.born = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    o.whole = S_ISDIR(sx.stx_mode) || sx.stx_nlink < 2 || ++met[key] >= sx.stx_nlink;
    out[key] = o;
  }
  ::fts_close(fts);
  return out;
}

std::uint64_t reclaimable(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& [key, o] : objects(dir)) {
    if (o.whole) total += o.bytes;
  }
  return total;
}

std::uint64_t gone_whole(const Objects& before, const Objects& after) {
  std::uint64_t total = 0;
  for (const auto& [key, o] : before) {
    if (!o.whole) continue;
    const auto now = after.find(key);
    if (now == after.end() || now->second.born != o.born) total += o.bytes;
  }
  return total;
}

std::optional<std::uint64_t> folder_times(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  std::uint64_t sum = folder_share("", static_cast<std::uint64_t>(st.st_ino), ns(st.st_mtim), ns(st.st_ctim));
  const std::string top = normal_text(dir);
  std::vector<std::string> todo{""};  // places below the top folder still to list
  std::vector<Entry> entries;
  while (!todo.empty()) {
    const std::string rel = std::move(todo.back());
    todo.pop_back();
    const std::string path = rel.empty() ? top : join(top, rel);
    // As the walk does: a folder that can't be listed adds its own times and nothing beneath.
    if (!bulk::list_into(path.c_str(), entries, kOnlyFolders) && !bulk::list_plain(path.c_str(), entries, kOnlyFolders)) {
      continue;
    }
    for (const Entry& e : entries) {
      if (e.kind != bulk::Kind::folder) continue;
      if (!e.has_status) return std::nullopt;
      std::string sub = rel.empty() ? e.name : join(rel, e.name);
      sum += folder_share(sub, e);
      todo.push_back(std::move(sub));
    }
  }
  return sum;
}

}  // namespace dustpail::size

namespace dustpail::size {

void Sizer::settle(const std::vector<TreeSize*>& walks) const {
  // The first walk to list an inode owns it; within that walk, the link met in the bucket that
  // sorts first carries it.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::size_t, const Link*>> owner;
  for (std::size_t i = 0; i < walks.size(); ++i) {
    for (const Link& l : walks[i]->links) {
      const auto key = std::make_pair(l.dev, l.ino);
      const auto [it, fresh] = owner.try_emplace(key, i, &l);
      if (fresh || it->second.first != i) continue;
      const Link& held = *it->second.second;
      if (std::tie(l.bucket, l.folder) < std::tie(held.bucket, held.folder)) it->second.second = &l;
    }
  }
  for (const auto& [key, at] : owner) {
    const auto& [i, link] = at;
    const std::uint64_t counted = count_raw(link->bytes, key.first, key.second, 2);
    if (counted == 0) continue;
    TreeSize& t = *walks[i];
    t.total += counted;
    if (link->bucket == Link::Bucket::regen) t.regen[link->folder] += counted;
    if (link->bucket == Link::Bucket::worktree) t.worktrees[link->folder] += counted;
    bytes_seen_.fetch_add(counted, std::memory_order_relaxed);
  }
  for (TreeSize* t : walks) t->links.clear();
}

}  // namespace dustpail::size
