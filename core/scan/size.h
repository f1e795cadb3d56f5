// Allocated-size measuring: how much disk space folders really take (allocated blocks, not
// file lengths), with every hard-linked file counted once per sizer, symbolic links measured as
// links and never followed. While it walks a project it also sorts the bytes into the buckets
// the scan needs: per regenerable folder (with that folder's modification time), per linked
// worktree, the count of ordinary files and the newest time of files that show work.
//
// One `Sizer` serves a whole scan. All its operations may be called from many threads at once;
// walks run one job per folder on the shared worker pool, and the caller of `walk` blocks
// until its tree is done. Locks: 64 hard-link shard locks, each held for one set insert, and
// one totals lock per walk, taken once per folder; no job holds two at once.
//
// A sizer given a stop token stops its walks between folders once the token fires: folders not
// yet listed are left out, so the totals undercount, and `walk` returns as soon as the jobs
// already running have ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/scan/bulk.h"

namespace dustpail::size {

namespace fs = std::filesystem;

using Entry = bulk::Entry;

// A regenerable folder's size from an earlier scan, valid while its own modification time
// (whole seconds) is unchanged and so is every folder beneath it: `folders` is the sum of
// `folder_times` as the walk that measured it found them.
struct CachedSize {
  std::int64_t mtime = 0;
  std::uint64_t bytes = 0;
  std::uint64_t folders = 0;
};

// Every object of the tree at `dir` (the folder itself included), by device and inode: its
// allocated bytes, whether the tree holds all its links (a folder always does; a file also
// linked from outside, as a package store's files are into projects, doesn't) and its birth
// time where the file system keeps one, which tells a new file apart from a removed one whose
// inode number it was given. Links are never followed and another file system mounted inside
// is not entered. Empty when `dir` can't be read.
struct Object {
  std::uint64_t bytes = 0;
  bool whole = false;
  std::int64_t born = 0;  // nanoseconds since 1970; 0 when unknown
};
struct ObjectKeyHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.second * 0x9e3779b97f4a7c15ULL ^ k.first);
  }
};
using Objects = std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Object, ObjectKeyHash>;
Objects objects(const fs::path& dir);

// What the disk gets back when the tree goes: the bytes of the objects it holds whole, folders'
// own blocks included (what `du` counts of it, less what is linked from elsewhere).
std::uint64_t reclaimable(const fs::path& dir);

// Of the objects `before` held whole, the bytes of those `after` no longer holds (or holds
// another object under the same inode, born since): what a clearing gave back to the disk,
// leaving out what others wrote meanwhile.
std::uint64_t gone_whole(const Objects& before, const Objects& after);

// A sum over the folder at `dir` and every folder beneath it (links never followed) of each
// one's place, inode and modification and status-change times. A file written into or removed
// from any of them, a package installed, a folder added, removed or renamed changes the time of
// the folder it lands in, so it changes the sum, where the top folder's own time stays as it
// was. Only folders are read (a listing of each and a status of its subfolders), never the
// files' own status. Nothing when the folder or a folder's status beneath it can't be read.
std::optional<std::uint64_t> folder_times(const fs::path& dir);

// Keyed by the folder's path bytes. The scan fills it from the previous report's text paths,
// so a folder whose path isn't valid UTF-8 never matches and is simply measured again.
using SizeCache = std::unordered_map<std::string, CachedSize>;

// A file with two or more links that a deferring walk met, and where: its bytes are credited
// later by `Sizer::settle`.
struct Link {
  enum class Bucket : std::uint8_t { none, regen, worktree };
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t bytes = 0;
  Bucket bucket = Bucket::none;
  std::string folder;  // the regenerable folder or worktree it lies in
};

// How to walk.
struct WalkOptions {
  std::vector<fs::path> worktrees;  // linked worktree folders whose bytes are kept apart
  bool signature = false;           // sum `TreeSize::signature`
  bool defer_links = false;         // list multiply-linked files in `links` instead of counting them
};

// The totals of one walk.
struct TreeSize {
  std::optional<std::int64_t> newest;           // newest mtime of files that count as activity
  std::optional<std::int64_t> oldest;           // oldest mtime from 1980 on of the files counted in `files`
  std::map<fs::path, std::uint64_t> regen;      // regenerable folder -> allocated bytes
  std::map<fs::path, std::int64_t> regen_mtime; // regenerable folder -> its own mtime
  // Regenerable folder -> `folder_times` as the walk met its folders (for a folder answered from
  // the cache, the cached sum, which was just found unchanged). A folder whose times couldn't all
  // be read has none.
  std::map<fs::path, std::uint64_t> regen_folders;
  std::map<fs::path, std::uint64_t> worktrees;  // linked worktree met in the walk -> bytes
  std::uint64_t total = 0;                      // allocated bytes of everything counted
  std::uint64_t files = 0;                      // regular files outside regen, worktrees, .git
  // With WalkOptions::signature: a sum over every entry outside ".git" folders of its path
  // relative to the walked folder, kind and (when read) inode, length, mode and times. Any file
  // or folder added, removed, renamed, moved to another folder, written or changed in mode
  // changes it (up to the file system's time resolution).
  // Entries inside regenerable folders are summed apart, per folder, in `regen_signature`;
  // folders answered from the size cache are not entered and are listed in `regen_cached`.
  std::uint64_t signature = 0;
  std::map<fs::path, std::uint64_t> regen_signature;
  // The newest status change (nanoseconds since 1970) among the entries summed into
  // `signature`, and per regenerable folder among those summed into `regen_signature`: a
  // change made within the file system's time resolution after that one could leave the sum
  // as it was.
  std::int64_t signature_changed = 0;
  std::map<fs::path, std::int64_t> regen_signature_changed;
  std::vector<fs::path> regen_cached;
  std::vector<Link> links;                      // with WalkOptions::defer_links, not yet counted
};

class Sizer {
 public:
  // A sizer with an empty cache.
  Sizer() = default;
  // A sizer that answers unchanged regenerable folders from `cache` instead of walking them,
  // and whose walks stop when `stop` fires.
  explicit Sizer(SizeCache cache, std::stop_token stop = {}) : cache_(std::move(cache)), stop_(std::move(stop)) {}
  static Sizer with_cache(SizeCache cache, std::stop_token stop = {}) {
    return Sizer(std::move(cache), std::move(stop));
  }

  Sizer(const Sizer&) = delete;
  Sizer& operator=(const Sizer&) = delete;

  // Measures `path`. A folder is walked; a file, link or other object is measured as itself.
  // `worktrees` are linked worktree folders whose bytes are kept apart. A path that can't be
  // read measures 0; a walk never fails, at worst it undercounts.
  TreeSize walk(const fs::path& path, const std::vector<fs::path>& worktrees = {}) const;
  TreeSize walk(const fs::path& path, const WalkOptions& options) const;

  // Credits the multiply-linked files that deferring walks listed: each file goes to the first
  // walk in `walks` that met it, once, into the bucket where that walk met it (the one whose
  // folder sorts first when it met it in several), unless this sizer had already counted it.
  // Each walk's `links` is emptied. So the split of shared bytes doesn't depend on which walk
  // got there first.
  void settle(const std::vector<TreeSize*>& walks) const;

  // The allocated bytes under `path`: the `total` of a walk without worktrees.
  std::uint64_t size_path(const fs::path& path) const;

  // The bytes to add for one object: `bytes`, or 0 when this inode (with two or more links)
  // was already counted by this sizer.
  std::uint64_t count_raw(std::uint64_t bytes, std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink) const;

  // Bytes counted by folder walks so far (cached bytes included); only grows.
  std::uint64_t bytes_seen() const { return bytes_seen_.load(std::memory_order_relaxed); }

 private:
  struct InodeHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.second * 0x9e3779b97f4a7c15ULL ^ k.first);
    }
  };
  struct Shard {
    std::mutex lock;
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, InodeHash> seen;
  };
  struct Walk;
  struct Ctx;
  struct Job;
  struct Folder;
  void folder_job(Walk& w, const std::string& path, Ctx& ctx) const;
  static void sign_folder(const Walk& w, Folder& f);
  void count_objects(const Walk& w, Folder& f) const;
  void queue_subfolders(Walk& w, Folder& f, bool inside) const;
  static void add_to_totals(Walk& w, Folder& f);
  bool cache_holds(const std::string& dir, const Entry& e, std::uint64_t& folders) const;

  mutable std::array<Shard, 64> seen_;
  SizeCache cache_;
  std::stop_token stop_;
  mutable std::atomic<std::uint64_t> bytes_seen_{0};
};

}  // namespace dustpail::size
