/*
 * Turns the git cache's contents into one compact JSON text and back, and moves that text between
 * the state folder and a `Cache`. `save` copies the contents, drops the entries that are out of
 * scope and writes what `to_text` makes of the rest; `restore` reads the bytes and adds to the
 * cache what `from_text` accepts. The writers skip a single entry they can't express, while the
 * readers reject the whole text at the first part they can't read. Each writer and its reader must
 * agree on field names and array order.
 */
#include "core/scan/git_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"

namespace dustpail::git::store {
namespace {

using json::Json;

// Goes up whenever what is kept changes meaning: a fact of GitInfo, the files a basis watches,
// or the way a walk sums the working tree's signature (core/scan/size.cpp).
constexpr std::uint32_t kFormat = 2;

// ---- Writing --------------------------------------------------------------------------------

bool utf8(const fs::path& p) { return text::valid_utf8(p.native()); }

// A file's state: null when it was missing, else [dev, ino, size, mtime_ns, ctime_ns, mode, uid].
Json sig_json(const FileSig& s) {
  // A missing file is kept as a state of its own, so that its appearing later counts as a change.
  if (!s.exists) return Json(nullptr);
  // The position is the only key: `read_sig` picks the seven numbers by index, so both must change
  // together, along with `kFormat`.
  return Json::array({s.dev, s.ino, s.size, s.mtime_ns, s.ctime_ns, s.mode, s.uid});
}

// [[path, state], ...]; nothing when a path isn't valid UTF-8.
std::optional<Json> watched_json(const Watched& w) {
  Json out = Json::array();
  for (const auto& [path, sig] : w.files) {
    // One bad path gives up the whole list, and with it the caller's entry. Leaving out just that
    // path would keep an entry that no longer notices changes to one of its files.
    if (!text::valid_utf8(path)) return std::nullopt;
    out.push_back(Json::array({path, sig_json(sig)}));
  }
  return out;
}

// All or nothing, like `watched_json`: a shortened list would read back as a complete one.
std::optional<Json> texts_json(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& t : list) {
    if (!text::valid_utf8(t)) return std::nullopt;
    out.push_back(t);
  }
  return out;
}

// Nothing when a commit's text or a root isn't valid UTF-8; `to_text` then leaves out this
// repository's facts. The other fields are numbers and flags, which need no such check.
std::optional<Json> info_json(const GitInfo& gi) {
  Json commits = Json::array();
  for (const auto& c : gi.commits) {
    if (!text::valid_utf8(c.subject) || !text::valid_utf8(c.co_authors)) return std::nullopt;
    commits.push_back(Json::array({c.time, c.subject, c.co_authors}));
  }
  auto roots = texts_json(gi.roots);
  if (!roots) return std::nullopt;
  return Json{{"git", gi.git},
              {"linked_worktree", gi.linked_worktree},
              {"commits", std::move(commits)},
              {"weekly", gi.weekly},
              {"commit_count", gi.commit_count},
              {"roots", std::move(*roots)},
              {"first_commit_at", json::nullable(gi.first_commit_at)},
              {"dirty_files", gi.dirty_files},
              {"unpushed", gi.unpushed},
              {"has_remote", gi.has_remote}};
}

// `from_text` compares this as one whole value, so a member added here makes the files written
// before it count as another world's. The state of git's file is taken anew at each call: a git
// replaced at the same path no longer matches.
Json context_json(const Env& env) {
  return Json{{"git", text::path_text(env.git)},
              {"git_file", sig_json(file_sig(env.git))},
              {"home", json::nullable(env.var("HOME"))},
              {"xdg_config_home", json::nullable(env.var("XDG_CONFIG_HOME"))}};
}

// ---- Reading --------------------------------------------------------------------------------

Result<FileSig> read_sig(const Json& v) {
  // A default `FileSig` means a missing file; `exists` is set only once an array was found.
  if (v.is_null()) return FileSig{};
  if (!v.is_array() || v.size() != 7) return fail("Expected a file's state.");
  FileSig s;
  s.exists = true;
  // Each number is read in the type of its field. The times are signed, since a file can be dated
  // before 1970.
  const auto dev = json::read_integer<std::uint64_t>(v[0]);
  const auto ino = json::read_integer<std::uint64_t>(v[1]);
  const auto size = json::read_integer<std::uint64_t>(v[2]);
  const auto mtime = json::read_integer<std::int64_t>(v[3]);
  const auto ctime = json::read_integer<std::int64_t>(v[4]);
  const auto mode = json::read_integer<std::uint32_t>(v[5]);
  const auto uid = json::read_integer<std::uint32_t>(v[6]);
  // One unreadable number fails the whole state, before anything is copied into `s`.
  if (!dev || !ino || !size || !mtime || !ctime || !mode || !uid) return fail("Expected a file's state.");
  s.dev = *dev;
  s.ino = *ino;
  s.size = *size;
  s.mtime_ns = *mtime;
  s.ctime_ns = *ctime;
  s.mode = *mode;
  s.uid = *uid;
  return s;
}

// Reads one [path, state] pair as `watched_json` writes it.
Result<std::pair<std::string, FileSig>> read_watched_file(const Json& v) {
  if (!v.is_array() || v.size() != 2) return fail("Expected a path and its state.");
  auto path = json::read_text(v[0]);
  if (!path) return fail(path.error());
  auto sig = read_sig(v[1]);
  if (!sig) return fail(sig.error());
  return std::make_pair(std::move(*path), *sig);
}

Result<Watched> read_watched(const Json& v) {
  auto files = json::list_of(read_watched_file)(v);
  if (!files) return fail(files.error());
  return Watched{std::move(*files)};
}

// The order is time, subject, co-authors, as `info_json` writes it.
Result<Commit> read_commit(const Json& v) {
  if (!v.is_array() || v.size() != 3) return fail("Expected a commit.");
  const auto time = json::read_integer<std::int64_t>(v[0]);
  auto subject = json::read_text(v[1]);
  auto co = json::read_text(v[2]);
  if (!time || !subject || !co) return fail("Expected a commit.");
  return Commit{*time, std::move(*subject), std::move(*co)};
}

// `f` remembers failures while the fields are filled in, so `gi` may be half filled until
// `f.result()` is checked at the end. A field added here must be written by `info_json` too, or
// every kept file fails to read.
Result<GitInfo> read_info(const Json& v) {
  json::Fields f(v, "GitInfo");
  GitInfo gi;
  gi.git = f.required("git", json::read_flag);
  gi.linked_worktree = f.required("linked_worktree", json::read_flag);
  gi.commits = f.required("commits", json::list_of(read_commit));
  gi.weekly = f.required("weekly", json::list_of(json::read_integer<std::uint16_t>));
  gi.commit_count = f.required("commit_count", json::read_integer<std::uint32_t>);
  gi.roots = f.required("roots", json::list_of(json::read_text));
  // The one field read as optional, because a `GitInfo` may have no first commit time.
  gi.first_commit_at = f.optional("first_commit_at", json::read_integer<std::int64_t>);
  gi.dirty_files = f.required("dirty_files", json::read_integer<std::uint32_t>);
  gi.unpushed = f.required("unpushed", json::read_flag);
  gi.has_remote = f.required("has_remote", json::read_flag);
  if (auto r = f.result(); !r) return fail(r.error());
  return gi;
}

Result<Cache::KeptListing> read_listing(const Json& v) {
  json::Fields f(v, "Listing");
  Cache::KeptListing out;
  out.program = f.required("program", json::read_text);
  out.folder = f.required("folder", json::read_text);
  out.listing.overrides = f.required("overrides", json::list_of(json::read_text));
  out.listing.watched = f.required("files", read_watched);
  if (auto r = f.result(); !r) return fail(r.error());
  return out;
}

// The key "path" holds `rel`. The answer rests on two separate lists of watched files, "files" and
// "config", and both are required.
Result<Cache::KeptIgnore> read_ignore(const Json& v) {
  json::Fields f(v, "Ignore");
  Cache::KeptIgnore out;
  out.program = f.required("program", json::read_text);
  out.folder = f.required("folder", json::read_text);
  out.rel = f.required("path", json::read_text);
  out.answer.ignored = f.required("ignored", json::read_flag);
  out.answer.files = f.required("files", read_watched);
  out.answer.config = f.required("config", read_watched);
  if (auto r = f.result(); !r) return fail(r.error());
  return out;
}

// The basis is what the facts rest on: two lists of watched files and the working tree's signature
// as one 64-bit number.
Result<Cache::KeptFacts> read_facts(const Json& v) {
  json::Fields f(v, "Facts");
  Cache::KeptFacts out;
  out.program = f.required("program", json::read_text);
  out.folder = f.required("folder", json::read_text);
  out.basis.repo = f.required("repo", read_watched);
  out.basis.config = f.required("config", read_watched);
  out.basis.tree = f.required("tree", json::read_integer<std::uint64_t>);
  out.info = f.required("info", read_info);
  if (auto r = f.result(); !r) return fail(r.error());
  return out;
}

// Whether the folder is still a repository's working folder (its ".git" is there).
bool still_a_repository(const fs::path& folder) {
  // `lstat` doesn't follow a link, and the kind isn't checked, because a linked worktree has a
  // ".git" file instead of a folder. An error of any sort counts as gone.
  struct stat st {};
  return ::lstat((folder / ".git").c_str(), &st) == 0;
}

// Whether the file may keep what was gathered in `folder`.
bool in_scope(const fs::path& folder, const Scope& scope) {
  if (!still_a_repository(folder)) return false;
  std::error_code ec;
  // When the folder can't be resolved, `ec` is set and only the path as it stands is compared.
  const fs::path resolved = fs::canonical(folder, ec);
  const auto under = [&](const std::vector<fs::path>& tops) {
    return std::ranges::any_of(tops, [&](const fs::path& top) {
      // Either form is enough. On a Mac, /tmp leads to /private/tmp, so the folder /tmp/a lies
      // under a top /private/tmp only once resolved.
      return util::path_under(folder, top) || (!ec && util::path_under(resolved, top));
    });
  };
  // Exclusion wins: with the root /code and /code/old excluded, /code/old/x is left out. Without
  // roots nothing is in scope.
  return under(scope.roots) && !under(scope.excluded);
}

}  // namespace

// Each loop drops only the entries it can't write and keeps the others. An entry's parts are all
// converted and checked before they are moved into its object, so none is written half.
std::string to_text(const Env& env, const Cache::Contents& contents) {
  Json listings = Json::array();
  for (const auto& l : contents.listings) {
    if (!utf8(l.program) || !utf8(l.folder)) continue;
    auto overrides = texts_json(l.listing.overrides);
    auto files = watched_json(l.listing.watched);
    if (!overrides || !files) continue;
    listings.push_back(Json{{"program", l.program.native()},
                            {"folder", l.folder.native()},
                            {"overrides", std::move(*overrides)},
                            {"files", std::move(*files)}});
  }
  Json facts = Json::array();
  for (const auto& k : contents.facts) {
    if (!utf8(k.program) || !utf8(k.folder)) continue;
    auto repo = watched_json(k.basis.repo);
    auto config = watched_json(k.basis.config);
    auto info = info_json(k.info);
    if (!repo || !config || !info) continue;
    facts.push_back(Json{{"program", k.program.native()},
                         {"folder", k.folder.native()},
                         {"repo", std::move(*repo)},
                         {"config", std::move(*config)},
                         {"tree", k.basis.tree},
                         {"info", std::move(*info)}});
  }
  Json ignores = Json::array();
  for (const auto& i : contents.ignores) {
    if (!utf8(i.program) || !utf8(i.folder) || !text::valid_utf8(i.rel)) continue;
    auto files = watched_json(i.answer.files);
    auto config = watched_json(i.answer.config);
    if (!files || !config) continue;
    ignores.push_back(Json{{"program", i.program.native()},
                           {"folder", i.folder.native()},
                           {"path", i.rel},
                           {"ignored", i.answer.ignored},
                           {"files", std::move(*files)},
                           {"config", std::move(*config)}});
  }
  return json::compact(Json{{"format", kFormat},
                            {"context", context_json(env)},
                            {"listings", std::move(listings)},
                            {"facts", std::move(facts)},
                            {"ignores", std::move(ignores)}});
}

// `foreign` starts out true and turns false only once the whole text has been read, so each
// earlier return reports a text that isn't this format.
std::optional<Cache::Contents> from_text(const Env& env, std::string_view text, bool& foreign) {
  foreign = true;
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Fields f(*parsed, "git facts");
  const auto format = f.required("format", json::read_integer<std::uint32_t>);
  // Checked before the lists are read, since their meaning depends on it: a file with format 1 is
  // turned away here as foreign while `kFormat` is 2.
  if (!f.ok() || format != kFormat) return std::nullopt;
  const Json* context = f.find("context");
  if (!context) return std::nullopt;
  Cache::Contents out;
  out.listings = f.required("listings", json::list_of(read_listing));
  out.facts = f.required("facts", json::list_of(read_facts));
  out.ignores = f.required("ignores", json::list_of(read_ignore));
  // One malformed entry in a list is enough to reject all three lists.
  if (!f.ok()) return std::nullopt;
  foreign = false;
  // A well-formed file of another world: `foreign` is already false, so `restore` makes no bad
  // copy of it.
  if (*context != context_json(env)) return std::nullopt;
  return out;
}

void restore(const Env& env, Cache& cache) {
  // Claimed before the file is read, so an attempt that fails below isn't repeated for this cache.
  if (!cache.claim_restore()) return;
  const auto path = state::file(env, kFileName);
  if (!path) return;
  // A link, another user's file or no regular file isn't read; the next save replaces it.
  const auto bytes = state::read_private_bytes(*path, kMaxFileBytes);
  if (!bytes) return;
  bool foreign = false;
  auto contents = from_text(env, *bytes, foreign);
  if (!contents) {
    // Only a foreign text is worth a copy. Whether the copy succeeds changes nothing here.
    if (foreign) (void)state::keep_bad_copy(env, *path, *bytes);
    return;
  }
  cache.add(std::move(*contents));
}

void save(const Env& env, const Cache& cache, const Scope& scope) {
  // A copy of its own: the entries erased below stay in the cache and remain usable in this
  // process.
  Cache::Contents contents = cache.contents();
  // Each folder is judged once, whatever it holds.
  std::map<fs::path, bool> judged;
  const auto out_of_scope = [&](const fs::path& folder) {
    // `try_emplace` inserts the placeholder only for a folder not seen yet, and `fresh` then has
    // it replaced by the real answer. A folder with a listing, facts and two ignores is asked
    // about four times but looked up on disk once.
    const auto [it, fresh] = judged.try_emplace(folder, false);
    if (fresh) it->second = !in_scope(folder, scope);
    return it->second;
  };
  std::erase_if(contents.listings, [&](const Cache::KeptListing& l) { return out_of_scope(l.folder); });
  std::erase_if(contents.facts, [&](const Cache::KeptFacts& k) { return out_of_scope(k.folder); });
  std::erase_if(contents.ignores, [&](const Cache::KeptIgnore& i) { return out_of_scope(i.folder); });
  const auto path = state::file(env, kFileName);
  if (!path) return;
  const std::string text = to_text(env, contents);
  // The same limit that `restore` reads with, 32 MiB or 33,554,432 bytes; a text of exactly that
  // size is still written.
  if (text.size() > kMaxFileBytes) {
    // Too large to be read again: nothing is kept rather than what an older file holds.
    std::error_code ec;
    fs::remove(*path, ec);
    return;
  }
  (void)state::write_private_if_changed(*path, text);
}

}  // namespace dustpail::git::store
