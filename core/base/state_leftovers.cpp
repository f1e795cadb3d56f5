// The sweep of what killed processes left in the state folder: entries of the exact shapes the
// program gives its temporary files and work folders, whose maker is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/remove.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/platform/platform.h"

namespace dustpail::state {
namespace {

// A number as the program prints one: decimal digits, no leading zero unless it is "0".
bool plain_number(std::string_view s) { return text::all_digits(s) && (s.size() == 1 || s.front() != '0'); }

// A clock reading in nanoseconds as the program puts one into a name: ten digits or more (a
// clock at least a second past its start), which no date or version number has.
bool clock_reading(std::string_view s) { return plain_number(s) && s.size() >= 10; }

// A process id as the program prints its own: a plain number from 1 that fits 32 bits.
std::optional<std::uint32_t> pid_of(std::string_view s) {
  std::uint32_t pid = 0;
  if (!plain_number(s)) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size() || pid == 0) return std::nullopt;
  return pid;
}

// Splits `s` at every `sep`.
std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// `write_private`'s temporary file: ".<target>.<pid>.<clock>.<serial>.tmp".
std::optional<std::uint32_t> temp_file_owner(std::string_view name) {
  if (name.size() < 6 || !name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  // From the end: serial, clock, pid, each after a dot; the target's own name (which may hold
  // dots) before them is not empty.
  std::string_view parts[3];
  for (auto& part : parts) {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    part = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  if (rest.empty() || !plain_number(parts[0]) || !clock_reading(parts[1])) return std::nullopt;
  return pid_of(parts[2]);
}

// A cache run's folder: "run-<pid>-<clock>".
std::optional<std::uint32_t> run_folder_owner(std::string_view name) {
  if (!name.starts_with("run-")) return std::nullopt;
  const auto parts = split_at(name.substr(4), '-');
  if (parts.size() != 2 || !clock_reading(parts[1])) return std::nullopt;
  return pid_of(parts[0]);
}

// A backup's work folder: "backup-<pid>-<clock>-<serial>".
std::optional<std::uint32_t> work_folder_owner(std::string_view name) {
  if (!name.starts_with("backup-")) return std::nullopt;
  const auto parts = split_at(name.substr(7), '-');
  if (parts.size() != 3 || !clock_reading(parts[1]) || !plain_number(parts[2])) return std::nullopt;
  return pid_of(parts[0]);
}

// An update's download: ".update-<pid>-" and twelve lowercase hexadecimal digits.
std::optional<std::uint32_t> download_owner(std::string_view name) {
  if (!name.starts_with(".update-")) return std::nullopt;
  const auto parts = split_at(name.substr(8), '-');
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (parts.size() != 2 || parts[1].size() != 12 || !std::all_of(parts[1].begin(), parts[1].end(), hex)) {
    return std::nullopt;
  }
  return pid_of(parts[0]);
}

// Removes the entry when its maker is gone: a folder with the program's remover, a file
// unlinked; an entry of the other kind than its name says is left alone.
void remove_if_stale(const fs::path& entry, const Leftover& left) {
  struct stat st{};
  if (::lstat(entry.c_str(), &st) != 0) return;
  const bool kind_fits = left.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!kind_fits || !owner_gone(left.pid, st.st_mtim.tv_sec)) return;
  if (left.folder) {
    (void)remove::tree(entry, remove::Identity{st.st_dev, st.st_ino});
  } else {
    ::unlink(entry.c_str());
  }
}

}  // namespace

std::optional<Leftover> leftover_of(std::string_view name) {
  if (auto pid = temp_file_owner(name)) return Leftover{*pid, false};
  if (auto pid = download_owner(name)) return Leftover{*pid, false};
  if (auto pid = run_folder_owner(name)) return Leftover{*pid, true};
  if (auto pid = work_folder_owner(name)) return Leftover{*pid, true};
  return std::nullopt;
}

bool owner_gone(std::uint32_t pid, std::int64_t changed) {
  // This very process is never gone, whatever the file system's clock says of its entries.
  if (pid == static_cast<std::uint32_t>(::getpid())) return false;
  const auto process = platform::process_start(pid);
  if (!process.running) return true;
  return process.started && *process.started > changed + kClockSlack;
}

void sweep_leftovers(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::pair<fs::path, Leftover>> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto left = leftover_of(text::path_text(it->path().filename()))) found.emplace_back(it->path(), *left);
  }
  for (const auto& [entry, left] : found) remove_if_stale(entry, left);
}

void sweep_leftovers(const Env& env) {
  if (const auto d = secure_dir(env)) sweep_leftovers(*d);
}

}  // namespace dustpail::state
