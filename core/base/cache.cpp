#include "core/base/cache.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/state.h"
#include "core/base/text.h"

namespace dustpail::state {
namespace {

constexpr std::string_view kNoHome = "DustPail couldn't find your home folder.";

// What is at the list's path.
enum class ListFile {
  Absent,      // nothing there: no folder is protected
  Readable,    // read and parsed
  Damaged,     // read, but not a list of texts
  Unreadable,  // something is there that may not be read (a link, another user's, not UTF-8…)
};

struct ListRead {
  ListFile kind = ListFile::Absent;
  ProtectedSet folders;
  std::string content;  // the text of a damaged file
};

ListRead read_list(const fs::path& path) {
  ListRead out;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return out;
  auto content = read_private(path);
  if (!content) {
    out.kind = ListFile::Unreadable;
    return out;
  }
  if (auto set = protected_from_text(*content)) {
    out.kind = ListFile::Readable;
    out.folders = std::move(*set);
    return out;
  }
  out.kind = ListFile::Damaged;
  out.content = std::move(*content);
  return out;
}

// Puts the damaged text into "protected.json.bad" unless that file already holds it.
FileResult<void> keep_damaged(const Env& env, const std::string& content) {
  const auto bad = file(env, "protected.json.bad");
  if (!bad) return std::unexpected(FileError::other(std::string(kNoHome)));
  return write_private_if_changed(*bad, content);
}

std::string unreadable_sentence(const fs::path& path) {
  return fmt::format("DustPail couldn't read its list of protected folders, {}. Fix that file or move it aside, "
                     "then try again.",
                     text::path_text(path));
}

}  // namespace

std::optional<model::ScanReport> read_cache(const Env& env) {
  const auto path = file(env, "last-scan.json");
  if (!path) return std::nullopt;
  const auto content = read_private(*path);
  if (!content) return std::nullopt;
  auto report = model::report_from_text(*content);
  if (!report) return std::nullopt;
  return std::move(*report);
}

void save_cache(const Env& env, const model::ScanReport& report) {
  const auto path = file(env, "last-scan.json");
  if (!path) return;
  (void)write_private(*path, model::report_text(report));
}

std::string protected_text(const ProtectedSet& folders) {
  json::Json list = json::Json::array();
  for (const auto& f : folders) list.push_back(f);
  return json::pretty(list);
}

std::optional<ProtectedSet> protected_from_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  ProtectedSet out;
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.insert(item.get<std::string>());
  }
  return out;
}

Result<ProtectedSet> load_protected(const Env& env) {
  const auto path = file(env, "protected.json");
  if (!path) return ProtectedSet{};
  ListRead list = read_list(*path);
  switch (list.kind) {
    case ListFile::Absent:
      return ProtectedSet{};
    case ListFile::Readable:
      return std::move(list.folders);
    case ListFile::Unreadable:
      return fail(unreadable_sentence(*path));
    case ListFile::Damaged:
      break;
  }
  if (!keep_damaged(env, list.content)) return fail(unreadable_sentence(*path));
  return fail(fmt::format("DustPail couldn't read its list of protected folders, {}. A copy is kept in "
                          "protected.json.bad. Fix the list or move it aside, then try again.",
                          text::path_text(*path)));
}

FileResult<void> save_protected(const Env& env, const ProtectedSet& folders) {
  const auto path = file(env, "protected.json");
  if (!path) return std::unexpected(FileError::other(std::string(kNoHome)));
  const ListRead old = read_list(*path);
  if (old.kind == ListFile::Unreadable) return std::unexpected(FileError::other(unreadable_sentence(*path)));
  if (old.kind == ListFile::Damaged) {
    if (auto kept = keep_damaged(env, old.content); !kept) return kept;
  }
  return write_private(*path, protected_text(folders));
}

}  // namespace dustpail::state
