#include "core/scan/git_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include "core/base/text.h"

namespace dustpail::git {

FileSig file_sig(const fs::path& path) {
  struct stat st {};
  FileSig s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.mode = static_cast<std::uint32_t>(st.st_mode);
  s.uid = static_cast<std::uint32_t>(st.st_uid);
  return s;
}

void Watched::add(const fs::path& path) {
  std::string key = path.lexically_normal().native();
  for (const auto& f : files) {
    if (f.first == key) return;
  }
  files.emplace_back(std::move(key), file_sig(path));
}

void Watched::add_tree(const fs::path& folder) {
  add(folder);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    add(it->path());
  }
}

bool Watched::unchanged() const {
  for (const auto& [path, sig] : files) {
    if (file_sig(path) != sig) return false;
  }
  return true;
}

std::int64_t Watched::newest_change() const {
  std::int64_t newest = 0;
  for (const auto& [path, sig] : files) {
    if (sig.exists) newest = std::max(newest, sig.ctime_ns);
  }
  return newest;
}

namespace {

// The folder named by a one-line pointer file ("gitdir: <path>" or a bare path for
// "commondir"), relative paths taken from `base`.
std::optional<fs::path> read_pointer(const fs::path& file, const fs::path& base, std::string_view prefix) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.starts_with(prefix)) return std::nullopt;
  line.erase(0, prefix.size());
  if (line.empty()) return std::nullopt;
  const fs::path p(line);
  return p.is_absolute() ? p : base / p;
}

}  // namespace

std::optional<GitDirs> git_dirs(const fs::path& folder) {
  const fs::path dot = folder / ".git";
  struct stat st {};
  if (::stat(dot.c_str(), &st) != 0) return std::nullopt;
  GitDirs d;
  if (S_ISDIR(st.st_mode)) {
    d.git_dir = dot;
  } else if (S_ISREG(st.st_mode)) {
    const auto target = read_pointer(dot, folder, "gitdir: ");
    if (!target) return std::nullopt;
    d.git_dir = *target;
  } else {
    return std::nullopt;
  }
  d.common_dir = read_pointer(d.git_dir / "commondir", d.git_dir, "").value_or(d.git_dir);
  return d;
}

namespace {

// The files every answer about a working folder rests on: its ".git" entry and the folder that
// names, the index, and the repository's own exclude file.
Watched working_state(const fs::path& folder, const GitDirs& dirs) {
  Watched w;
  w.add(folder / ".git");
  w.add(dirs.git_dir / "commondir");
  w.add(dirs.git_dir / "index");
  w.add(dirs.common_dir / "info" / "exclude");
  return w;
}

}  // namespace

// What each fact of git::info depends on, besides the configuration and the working tree:
//   commits, weekly, commit_count, roots, first_commit_at: HEAD, the refs it can point
//     through (loose, packed or in reftable tables), the shallow and graft lists;
//   dirty_files: the index, the working tree, the exclude files (the repository's own here,
//     the global one through the configuration's watched files), the repository's own
//     attributes file (a content check of a racily clean file converts through it);
//   unpushed: HEAD, the branch and remote-tracking refs, the upstream settings (configuration);
//   has_remote: the configuration and the legacy "remotes" and "branches" folders;
//   git, linked_worktree: the ".git" entry and the folder it points to.
std::optional<Watched> repo_state(const fs::path& folder) {
  const auto dirs = git_dirs(folder);
  if (!dirs) return std::nullopt;
  Watched w = working_state(folder, *dirs);
  w.add(dirs->git_dir / "HEAD");
  w.add(dirs->common_dir / "packed-refs");
  w.add(dirs->common_dir / "shallow");
  w.add(dirs->common_dir / "info" / "grafts");
  w.add(dirs->common_dir / "info" / "attributes");
  w.add(dirs->common_dir / "remotes");
  w.add(dirs->common_dir / "branches");
  // A repository made with the reftable format keeps every ref in the tables of its "reftable"
  // folder, a linked worktree's own refs in its own.
  for (const char* refs : {"refs", "reftable"}) {
    w.add_tree(dirs->common_dir / refs);
    if (dirs->git_dir != dirs->common_dir) w.add_tree(dirs->git_dir / refs);
  }
  return w;
}

std::optional<Watched> ignore_state(const fs::path& folder, std::string_view rel) {
  const auto dirs = git_dirs(folder);
  if (!dirs) return std::nullopt;
  Watched w = working_state(folder, *dirs);
  // The ignore files of the working folder and of every folder on the way to the path's own.
  fs::path at = folder;
  w.add(at / ".gitignore");
  for (const auto& part : fs::path(rel).parent_path()) {
    at /= part;
    w.add(at / ".gitignore");
  }
  return w;
}

std::string Cache::key(const fs::path& program, const fs::path& folder) {
  std::string k = program.native();
  k.push_back('\0');
  k += folder.lexically_normal().native();
  return k;
}

std::optional<Cache::Listing> Cache::listing(const fs::path& program, const fs::path& folder) const {
  std::optional<Listing> found;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = listings_.find(key(program, folder));
    if (it == listings_.end()) return std::nullopt;
    found = it->second;
  }
  if (!found->watched.unchanged()) return std::nullopt;
  return found;
}

void Cache::keep_listing(const fs::path& program, const fs::path& folder, Listing listing) {
  std::lock_guard<std::mutex> g(lock_);
  listings_.insert_or_assign(key(program, folder), std::move(listing));
}

std::optional<GitInfo> Cache::facts(const fs::path& program, const fs::path& folder, const Basis& basis) const {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = facts_.find(key(program, folder));
  if (it == facts_.end() || !(it->second.first == basis)) return std::nullopt;
  return it->second.second;
}

void Cache::keep_facts(const fs::path& program, const fs::path& folder, Basis basis, GitInfo info) {
  std::lock_guard<std::mutex> g(lock_);
  facts_.insert_or_assign(key(program, folder), std::make_pair(std::move(basis), std::move(info)));
}

std::optional<bool> Cache::ignored(const fs::path& program, const fs::path& folder, const std::string& rel,
                                   const Watched& config) const {
  std::optional<Ignore> found;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = ignores_.find(key(program, folder) + '\0' + rel);
    if (it == ignores_.end() || !(it->second.config == config)) return std::nullopt;
    found = it->second;
  }
  if (!found->files.unchanged()) return std::nullopt;
  return found->ignored;
}

void Cache::keep_ignored(const fs::path& program, const fs::path& folder, const std::string& rel, Ignore answer) {
  std::lock_guard<std::mutex> g(lock_);
  ignores_.insert_or_assign(key(program, folder) + '\0' + rel, std::move(answer));
}

Cache::Contents Cache::contents() const {
  // The key's parts: the program, the folder and, for an ignore answer, the path.
  const auto split = [](const std::string& k) {
    const auto nul = k.find('\0');
    const auto second = k.find('\0', nul + 1);
    return std::make_tuple(fs::path(k.substr(0, nul)), fs::path(k.substr(nul + 1, second - nul - 1)),
                           second == std::string::npos ? std::string() : k.substr(second + 1));
  };
  Contents out;
  std::lock_guard<std::mutex> g(lock_);
  out.listings.reserve(listings_.size());
  for (const auto& [k, listing] : listings_) {
    auto [program, folder, rel] = split(k);
    out.listings.push_back({std::move(program), std::move(folder), listing});
  }
  out.facts.reserve(facts_.size());
  for (const auto& [k, kept] : facts_) {
    auto [program, folder, rel] = split(k);
    out.facts.push_back({std::move(program), std::move(folder), kept.first, kept.second});
  }
  out.ignores.reserve(ignores_.size());
  for (const auto& [k, answer] : ignores_) {
    auto [program, folder, rel] = split(k);
    out.ignores.push_back({std::move(program), std::move(folder), std::move(rel), answer});
  }
  return out;
}

void Cache::add(Contents contents) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& l : contents.listings) listings_.try_emplace(key(l.program, l.folder), std::move(l.listing));
  for (auto& f : contents.facts) {
    facts_.try_emplace(key(f.program, f.folder), std::move(f.basis), std::move(f.info));
  }
  for (auto& i : contents.ignores) ignores_.try_emplace(key(i.program, i.folder) + '\0' + i.rel, std::move(i.answer));
}

bool Cache::claim_restore() {
  std::lock_guard<std::mutex> g(lock_);
  return !std::exchange(restore_claimed_, true);
}

}  // namespace dustpail::git
