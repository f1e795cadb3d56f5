/*
 * Reads and writes the last scan's report and the list of protected folders as JSON files in the
 * state folder. The two treat trouble differently: a report that can't be read counts as missing,
 * while a protected list that is there but can't be read makes the operation fail, since an empty
 * answer would leave its folders open to cleaning. update_cache and update_protected take a lock
 * before they read and keep it past the write. Loading and saving the protected list both go
 * through read_list, so they judge the file alike.
 */
#include "core/base/cache.h"



#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/state.h"
#include "core/base/text.h"

namespace dustpail::state {
namespace {

// Far above any real file: a list of tens of thousands of folders, a report of tens of
// thousands of projects. A larger file is not read at all.
constexpr std::uint64_t kMaxListBytes = 16u << 20;
constexpr std::uint64_t kMaxReportBytes = 256u << 20;

// What is at the list's path.
enum class ListFile {
  Absent,      // nothing there: no folder is protected
  Readable,    // read and parsed
  Damaged,     // read, but not a list of texts (or not UTF-8)
  Unreadable,  // something is there that may not be read (a link, another user's…)
};

struct ListRead {
  ListFile kind = ListFile::Absent;
  ProtectedSet folders;
  std::string content;  // the bytes of a damaged file
  std::string why;      // why an unreadable one may not be read
};

// Sorts the outcome into one ListFile kind and fills only the field that goes with it: folders,
// content or why.
ListRead read_list(const Env& env, const fs::path& path) {
  ListRead out;
  auto file = read_state_file(env, path, kMaxListBytes, LinkRule::Refuse);
  if (file.state == FileState::Absent) return out;
  if (file.state == FileState::Unreadable) {
    out.kind = ListFile::Unreadable;
    out.why = std::move(file.why);
    return out;
  }
  if (text::valid_utf8(file.bytes)) {
    if (auto set = protected_from_text(file.bytes)) {
      out.kind = ListFile::Readable;
      out.folders = std::move(*set);
      return out;
    }
  }
  // Bytes in hand that don't read as a list, also ones that aren't UTF-8, are copied aside.
  out.kind = ListFile::Damaged;
  out.content = std::move(file.bytes);
  return out;
}

std::string unreadable_sentence(const fs::path& path, std::string_view why = {}) {
  return fmt::format("DustPail couldn't read its list of protected folders, {}{}. Fix that file or move it aside, "
                     "then try again.",
                     text::path_text(path), why.empty() ? std::string() : fmt::format(" ({})", why));
}

}  // namespace

std::optional<model::ScanReport> read_cache(const Env& env) {
  const auto path = file(env, "last-scan.json");
  if (!path) return std::nullopt;
  const auto content = read_private(*path, kMaxReportBytes);
  if (!content) return std::nullopt;
  auto report = model::report_from_text(*content);
  if (!report) return std::nullopt;
  return std::move(*report);
}

Result<model::ScanReport> saved_report(const Env& env) {
  // A failing state folder is reported as such only when dir(env) names one; with none at all the
  // failure is passed over and the missing report decides the answer.
  if (auto folder = secure_dir(env); !folder && dir(env)) return fail(folder.error());
  auto report = read_cache(env);
  if (!report) return fail("There's no saved scan to work from. Run a scan first.");
  return std::move(*report);
}

FileResult<void> save_cache(const Env& env, const model::ScanReport& report) {
  const auto path = locate(env, "last-scan.json");
  if (!path) return std::unexpected(FileError::other(path.error()));
  return write_private(*path, model::report_text(report));
}

std::optional<std::string> save_changed_cache(const Env& env, const model::ScanReport& report, std::string_view still) {
  auto saved = save_cache(env, report);
  if (saved) return std::nullopt;
  const auto why = unwritten(saved.error(), dir(env).value_or(fs::path()));
  // With a fix of "Free some space" the message ends "Free some space, then scan again."; without
  // one a general hint takes its place.
  const std::string next = why.fix.empty() ? "Scan again once that's fixed." : why.fix + ", then scan again.";
  return fmt::format("DustPail couldn't update your last scan{}, so it still {}. {}", why.because, still, next);
}

std::string with_warning(std::string_view sentence, const std::optional<std::string>& warning) {
  return warning ? fmt::format("{} {}", sentence, *warning) : std::string(sentence);
}

JobResult<void> update_cache(const Env& env, const std::function<bool(model::ScanReport&)>& change) {
  auto held = lock(env);
  if (!held) return std::unexpected(std::move(held.error()));
  auto report = read_cache(env);
  // The && keeps change from running without a report. The lock in held lasts until the function
  // returns, so it covers the save as well.
  if (report && change(*report)) save_cache(env, *report);
  return {};
}

std::string protected_text(const ProtectedSet& folders) {
  json::Json list = json::Json::array();
  for (const auto& f : folders) list.push_back(json::path_value(f));
  return json::pretty(list);
}

std::optional<ProtectedSet> protected_from_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  ProtectedSet out;
  for (const auto& item : *v) {
    auto folder = json::read_path(item);
    // One item that isn't a path rejects the whole list, since dropping it alone would silently
    // end that folder's protection.
    if (!folder) return std::nullopt;
    out.insert(std::move(*folder));
  }
  return out;
}

Result<ProtectedSet> load_protected(const Env& env) {
  const auto path = locate(env, "protected.json");
  if (!path) {
    // No path can mean two things: a state folder that can't be used, which is an error, or none
    // at all, where nothing can have been protected.
    if (dir(env)) return fail(path.error());
    return ProtectedSet{};
  }
  ListRead list = read_list(env, *path);
  switch (list.kind) {
    case ListFile::Absent:
      return ProtectedSet{};
    case ListFile::Readable:
      return std::move(list.folders);
    case ListFile::Unreadable:
      return fail(unreadable_sentence(*path, list.why));
    case ListFile::Damaged:
      break;
  }
  // Only a damaged list gets here. The load fails even when the copy succeeds; the copy only
  // changes the message, which then names it.
  const auto kept = keep_bad_copy(env, *path, list.content);
  if (!kept) return fail(unreadable_sentence(*path));
  return fail(fmt::format("DustPail couldn't read its list of protected folders, {}. A copy is kept in {}. Fix the "
                          "list or move it aside, then try again.",
                          text::path_text(*path), text::path_text(kept->filename())));
}

FileResult<void> save_protected(const Env& env, const ProtectedSet& folders) {
  const auto path = locate(env, "protected.json");
  if (!path) return std::unexpected(FileError::other(path.error()));
  // The file is read again before it is replaced, to tell whether its present bytes may be
  // overwritten; an unreadable one is left alone.
  const ListRead old = read_list(env, *path);
  if (old.kind == ListFile::Unreadable) {
    return std::unexpected(FileError::other(unreadable_sentence(*path, old.why)));
  }
  if (old.kind == ListFile::Damaged) {
    if (auto kept = keep_bad_copy(env, *path, old.content); !kept) return std::unexpected(kept.error());
  }
  return write_private(*path, protected_text(folders));
}

Result<ProtectedSet> update_protected(const Env& env, const std::function<void(ProtectedSet&)>& change) {
  const auto held = lock_change(env, "protected.json");
  if (!held && dir(env)) return fail(held.error());
  auto list = load_protected(env);
  // A damaged or unreadable list stops here, before change runs, so save_protected isn't reached
  // with a list built from nothing.
  if (!list) return fail(std::move(list.error()));
  change(*list);
  if (auto saved = save_protected(env, *list); !saved) return fail(plain_with_reason(saved.error(), "save the list"));
  return std::move(*list);
}

}  // namespace dustpail::state
