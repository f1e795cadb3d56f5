// What git runs can reuse from earlier runs without changing a single answer: a folder's
// configuration listing (and the overrides made from it), a repository's git facts, and git's
// answers to whether it ignores a path.
//
// Both are kept with the state of every file they were read from (inode, size, times, mode),
// and are used again only while each of those files is exactly as it was; a file that appeared
// or went counts as changed. Nothing here runs git.
//
// A Cache is shared through the Env, which a new world's is made with (core/scan/kept.h): every
// scan and git run given that Env or a copy of it reuses what is unchanged. The scan job keeps
// its contents in the state folder (core/scan/git_store.h), so a new process starts from them.
// Safe for concurrent use; one lock, held only to copy entries in or out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scan/git.h"

namespace dustpail::git {

// What a file looked like. A missing file has `exists` false and nothing else set.
struct FileSig {
  bool exists = false;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  bool operator==(const FileSig&) const = default;
};

// The status of a path, links followed.
FileSig file_sig(const fs::path& path);

// A set of files and how each looked when it was read.
struct Watched {
  std::vector<std::pair<std::string, FileSig>> files;
  void add(const fs::path& path);
  // Each file (and every file below each folder among them) added with its current state.
  void add_tree(const fs::path& folder);
  // Whether every file still looks as it did.
  bool unchanged() const;
  // The newest status change (nanoseconds since 1970) among the files that were there, 0 when
  // none was.
  std::int64_t newest_change() const;
  bool operator==(const Watched&) const = default;
};

// Where a working folder's repository keeps its own files (HEAD, index) and its shared ones
// (config, refs, objects), found from the folder's ".git" without running git. Nothing when the
// folder has no ".git" or its ".git" file can't be read as a "gitdir:" pointer.
struct GitDirs {
  fs::path git_dir;
  fs::path common_dir;
};
std::optional<GitDirs> git_dirs(const fs::path& folder);

// The files a repository's git facts depend on besides its configuration and its working
// tree: the ".git" entry, HEAD, the index, every ref (loose, packed or in reftable tables), the
// shallow and graft lists, the legacy remote folders and the repository's exclude and
// attributes files. Nothing when the folder's git folders can't be found.
std::optional<Watched> repo_state(const fs::path& folder);

// The files git's answer to whether it ignores `rel` (a path relative to the working folder
// `folder`) depends on besides the configuration (core.excludesFile and the default global
// ignore file are among the configuration listing's files): every ".gitignore" on the path
// from the working folder down to the one holding `rel`, the repository's exclude file, the
// index (a tracked path isn't asked about) and the ".git" entry. Nothing when the folder's git
// folders can't be found.
std::optional<Watched> ignore_state(const fs::path& folder, std::string_view rel);

class Cache {
 public:
  // ---- Configuration listings -------------------------------------------------------------
  struct Listing {
    Overrides overrides;
    Watched watched;  // the git program and every configuration file the listing read or could read
  };
  // The overrides listed for `folder` with `program`, when every file they came from is
  // unchanged.
  std::optional<Listing> listing(const fs::path& program, const fs::path& folder) const;
  void keep_listing(const fs::path& program, const fs::path& folder, Listing listing);

  // ---- Git facts ------------------------------------------------------------------------
  // What a repository's facts were gathered from: its files (repo_state), its configuration
  // files and its working tree's signature as the scan's walk measured it.
  struct Basis {
    Watched repo;
    Watched config;
    std::uint64_t tree = 0;
    bool operator==(const Basis&) const = default;
  };
  // The facts gathered on exactly this basis, if any.
  std::optional<GitInfo> facts(const fs::path& program, const fs::path& folder, const Basis& basis) const;
  void keep_facts(const fs::path& program, const fs::path& folder, Basis basis, GitInfo info);

  // ---- Whether git ignores a path ---------------------------------------------------------
  // An answer of `git check-ignore` about one path relative to a working folder, and what it
  // rests on.
  struct Ignore {
    bool ignored = false;
    Watched files;   // ignore_state of the path
    Watched config;  // the configuration listing's files when it was asked
  };
  // The answer kept for `rel` in `folder`, when the configuration listing's files are exactly
  // `config` and every other file it rests on is unchanged.
  std::optional<bool> ignored(const fs::path& program, const fs::path& folder, const std::string& rel,
                              const Watched& config) const;
  void keep_ignored(const fs::path& program, const fs::path& folder, const std::string& rel, Ignore answer);

  // ---- Everything it holds, to keep it beyond the process (core/scan/git_store.h) ---------
  struct KeptListing {
    fs::path program;
    fs::path folder;
    Listing listing;
  };
  struct KeptFacts {
    fs::path program;
    fs::path folder;
    Basis basis;
    GitInfo info;
  };
  struct KeptIgnore {
    fs::path program;
    fs::path folder;
    std::string rel;
    Ignore answer;
  };
  struct Contents {
    std::vector<KeptListing> listings;
    std::vector<KeptFacts> facts;
    std::vector<KeptIgnore> ignores;
  };
  Contents contents() const;
  // Takes in what it holds nothing of yet for the same program and folder; what it gathered
  // itself is newer and stays.
  void add(Contents contents);
  // True for the first caller only, who then reads the kept contents into this cache.
  bool claim_restore();

 private:
  static std::string key(const fs::path& program, const fs::path& folder);
  mutable std::mutex lock_;
  std::map<std::string, Listing> listings_;
  std::map<std::string, std::pair<Basis, GitInfo>> facts_;
  std::map<std::string, Ignore> ignores_;  // by key() of the folder, a NUL and the path
  bool restore_claimed_ = false;
};

}  // namespace dustpail::git
