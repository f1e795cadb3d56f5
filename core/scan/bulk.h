// Folder listings with the status of each entry, read with as few system calls as possible.
//
// On Linux a listing is one `getdents64` call per 256 KiB of entries on an open folder, plus a
// status read relative to that folder (`fstatat`, links never followed) for the entries whose
// status the caller needs. An entry whose type the listing doesn't give (DT_UNKNOWN) has its
// type read with that status call; it is never passed over for lack of a type.
//
// Every function may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dustpail::bulk {

enum class Kind : std::uint8_t { folder, file, link, other };

// One listed entry. The status fields are only filled when `has_status` is set.
struct Entry {
  std::string name;               // the entry's name as bytes
  std::uint64_t alloc_size = 0;   // allocated bytes (blocks x 512); 0 for folders
  std::int64_t mtime = 0;         // modification time, whole seconds
  std::uint32_t mtime_nsec = 0;   // and its nanoseconds
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t nlink = 1;
  std::uint64_t length = 0;       // file length in bytes
  std::uint32_t mode = 0;         // type and permission bits
  std::int64_t mtime_ns = 0;      // modification time, nanoseconds since 1970
  std::int64_t ctime_ns = 0;      // status change time, nanoseconds since 1970
  Kind kind = Kind::other;
  bool has_status = false;
};

// Says, from an entry's name and type, whether its status is needed. An empty function means
// every entry's status is read.
using WantStatus = std::function<bool(std::string_view name, Kind kind)>;

// Every entry of the folder ("." and ".." left out) with its status, or nothing when the folder
// can't be opened or listed. An entry that vanished since the listing is left out, and so is one
// whose type can't be read; one whose status alone can't be read is kept with `has_status` clear.
std::optional<std::vector<Entry>> list(const std::filesystem::path& dir);

// Lists into `out` (cleared first, its capacity reused), reading the status only of entries
// `want` asks for (and of entries of unknown type), with the same rules as `list`. False when
// the folder couldn't be listed; `out` then holds nothing.
bool list_into(const char* dir, std::vector<Entry>& out, const WantStatus& want = {});
inline bool list_into(const std::filesystem::path& dir, std::vector<Entry>& out, const WantStatus& want = {}) {
  return list_into(dir.c_str(), out, want);
}

// Lists an open folder from its current position, with the same contract as `list_into`; the
// descriptor stays open.
bool list_fd(int fd, std::vector<Entry>& out, const WantStatus& want = {});

// The ordinary listing (opendir/readdir), with the same contract as `list_into`; for callers
// whose bulk listing failed.
bool list_plain(const char* dir, std::vector<Entry>& out, const WantStatus& want = {});
inline bool list_plain(const std::filesystem::path& dir, std::vector<Entry>& out, const WantStatus& want = {}) {
  return list_plain(dir.c_str(), out, want);
}

}  // namespace dustpail::bulk
