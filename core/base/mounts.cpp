/*
 * Parses the text of the system's mount table into mount points and file system types. The two
 * parsers work on text handed to them; the functions that ask about this machine read the table
 * anew on each call and pass it on. Lines are cut at spaces before any escape is undone, because
 * an undone escape may itself be a space.
 */
#include "core/base/mounts.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core/base/text.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::mounts {
namespace {

bool octal(char c) { return c >= '0' && c <= '7'; }

// The field with its "\NNN" escapes undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands. For "\040" the
    // digits give 0 << 6 | 4 << 3 | 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> points_from(std::string_view table) {
  std::vector<std::string> out;
  for (const std::string_view line : text::lines(table)) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...; separated by single
    // spaces (the kernel escapes a space, tab, line break or backslash inside a field, and
    // nothing else, so other white space belongs to the path).
    std::string_view rest = line;
    // A line with too few fields leaves `rest` empty, so it fails the slash test below and is
    // skipped.
    for (int skip = 0; skip < 4 && !rest.empty(); ++skip) {
      const std::size_t space = rest.find(' ');
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    const std::string_view point = rest.substr(0, rest.find(' '));
    if (!point.starts_with('/')) continue;
    out.push_back(unescaped(point));
  }
  return out;
}

std::optional<std::string> type_from(std::string_view table, std::string_view path) {
  std::optional<std::string> type;
  std::size_t best = 0;
  for (const std::string_view line : text::lines(table)) {
    // Fields: mount id, parent id, major:minor, root, mount point, options, optional fields,
    // "-", type, source, super options.
    std::vector<std::string_view> fields;
    // `<=` lets a trailing space yield a last empty field; neighbouring spaces yield empty fields
    // too, so positions stay true.
    for (std::size_t start = 0; start <= line.size();) {
      const std::size_t space = line.find(' ', start);
      const std::size_t end = space == std::string_view::npos ? line.size() : space;
      fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() < 5) continue;
    // The number of optional fields varies, so the type is found from the dash and not by index.
    // The size check above keeps `begin() + 5` within the vector.
    const auto dash = std::find(fields.begin() + 5, fields.end(), std::string_view("-"));
    if (dash == fields.end() || dash + 1 == fields.end()) continue;
    const std::string point = unescaped(fields[4]);
    if (!point.starts_with('/')) continue;
    // The character after the prefix must be a slash: "/srv/a" holds "/srv/a/b" but not "/srv/ab".
    // The root already ends in one, so it is tested apart.
    const bool holds = point == "/" || path == point || (path.starts_with(point) && path.size() > point.size() &&
                                                          path[point.size()] == '/');
    // An equal length passes, so a later mount on the same point replaces the earlier one.
    if (!holds || point.size() < best) continue;
    best = point.size();
    type = unescaped(*(dash + 1));
  }
  return type;
}

bool remote_type(std::string_view type) {
  static constexpr std::string_view kNetwork[] = {
      "nfs",   "nfs4",   "cifs",     "smb3",   "smbfs",  "9p",      "ceph",  "afs",    "coda",    "ncpfs",
      "ncp",   "lustre", "gfs2",     "ocfs2",  "beegfs", "orangefs", "pvfs2", "davfs",  "virtiofs", "vboxsf",
      "vmhgfs", "prl_fs", "glusterfs",
  };
  static constexpr std::string_view kFuseNetwork[] = {
      "sshfs", "rclone", "s3fs", "gcsfuse", "glusterfs", "ceph", "ceph-fuse", "curlftpfs", "smbnetfs",
      "gvfsd-fuse", "goofys", "juicefs", "vmhgfs-fuse", "davfs2", "sftpfs", "mountpoint-s3",
  };
  if (std::ranges::find(kNetwork, type) != std::end(kNetwork)) return true;
  // A bare "fuse" names no subtype and counts as local.
  if (!type.starts_with("fuse.")) return false;
  return std::ranges::find(kFuseNetwork, type.substr(5)) != std::end(kFuseNetwork);
}

bool on_remote_file_system(const std::string& folder) {
  // `c_str()` would end at an embedded NUL and a different, shorter path would be resolved.
  if (folder.find('\0') != std::string::npos) return false;
  // Given a null buffer, `realpath` allocates the result, which has to be freed here.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return false;
  const std::string real(resolved);
  std::free(resolved);
  const auto table = util::read_regular_file(platform::mount_table_path());
  if (!table) return false;
  const auto type = type_from(*table, real);
  return type && remote_type(*type);
}

std::optional<std::vector<std::string>> points() {
  const auto table = util::read_regular_file(platform::mount_table_path());
  if (!table) return std::nullopt;
  return points_from(*table);
}

}  // namespace dustpail::mounts
