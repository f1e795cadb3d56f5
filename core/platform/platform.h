// The only place that knows which operating system we run on. Callers name what they need;
// the Linux file implements it. Every function is safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/priority.h"
#include "core/base/result.h"

namespace dustpail::platform {

// Flushes a file's data and metadata to stable storage, retrying on EINTR.
// Returns 0 or the error number.
int full_flush(int fd);

// The names of a path's extended attributes, without following a final link, read into a
// buffer of `capacity` bytes. Nothing on failure, when there are none, or when they do not fit.
std::optional<std::vector<std::string>> xattr_names_nofollow(const char* path, std::size_t capacity);

struct VolumeStats {
  std::uint64_t fragment_size = 0;  // f_frsize
  std::uint64_t blocks = 0;         // f_blocks
  std::uint64_t blocks_free = 0;    // f_bfree
  std::uint64_t blocks_available = 0;  // f_bavail
};
std::optional<VolumeStats> volume_stats(const char* path);

// The creation time of a file, links followed (a link to a folder gives the folder's);
// nothing where the file system does not record one.
std::optional<std::int64_t> birth_time_seconds(const char* path);

// Puts the calling thread at the priority background work runs at: `utility` lowers it to
// nice 10 and the lowest best-effort I/O priority, `normal` leaves it as it is.
void set_background_priority(Background background);

// Folder prefixes under which external volumes are mounted ("/Volumes/" and the Linux ones).
const std::vector<std::string_view>& external_volume_prefixes();

// True when a path lies under one of the external-volume prefixes (plain text prefix test).
bool on_external_volume(std::string_view path_text);

// Whether a group may own or write a trusted tool or its folder (only root's group here).
bool trusted_tool_group(gid_t gid);

// The LANG value given to the outside tools the program runs with a cleared environment: a
// UTF-8 locale the system always has.
std::string_view tool_locale();

// True where /usr/bin holds launcher stubs that only work once the developer tools are
// installed (macOS), so a tool found there needs that check first. Never here: /usr/bin holds
// the real programs.
bool system_bin_holds_stubs();

// File flags that make a file unchangeable (immutable or append-only).
struct LockedFlags {
  bool immutable = false;
  bool append_only = false;
};
std::optional<LockedFlags> locked_flags_nofollow(const char* path);

// True when a process whose parent id is `ppid` has lost the parent that started it and was
// adopted: the parent is process 0 or 1, or a subreaper belonging to `uid` (on Linux the
// user's `systemd --user` instance, recognised by its command line, or this very process when
// it made itself a child subreaper; other processes' subreaper flag can't be read).
bool adopts_orphans(std::uint32_t ppid, uid_t uid);

// True when the process has ended but its parent has not collected its exit status yet (a
// zombie, or one being removed). Such a process still answers signals and still shows in the
// process table, but nothing of it runs. False when it runs or can't be read.
bool has_ended(std::uint32_t pid);

// Whether a process with this id is there, and when it started (Unix seconds) where that can
// be read. A zombie counts as gone: it runs no more.
struct ProcessStart {
  bool running = false;
  std::optional<std::int64_t> started;
};
ProcessStart process_start(std::uint32_t pid);

// A running process as the person may be told of it: its program's short name and whether it
// is stopped (by a signal or a debugger), so it won't go on by itself. Nothing when no process
// has the id (a zombie counts as gone) or it can't be looked at.
struct ProcessLook {
  std::string name;
  bool stopped = false;
};
std::optional<ProcessLook> process_look(std::uint32_t pid);

// The name of the program a process runs, for a person to read, from `short_name` (ps's comm,
// which the kernel cuts to 15 characters: "WebKitWebProces"): the file name of the process's
// executable, else of its first argument, when that begins with the short name; else the short
// name itself (a program run by an interpreter keeps its own name, never the interpreter's).
std::string program_name(std::uint32_t pid, std::string_view short_name);

// The table of the file systems this process sees mounted (/proc/self/mountinfo).
std::filesystem::path mount_table_path();

// Which mounted file system an open file lies on: its device, and the mount's own id where
// the kernel gives one (0 otherwise). Two bind mounts of one device differ in the id.
struct MountKey {
  std::uint64_t dev = 0;
  std::uint64_t mount_id = 0;
  bool operator==(const MountKey&) const = default;
};
std::optional<MountKey> mount_key(int fd);

// Moves a file or folder to the user's Trash with the desktop's own trash operation (the
// freedesktop Trash through GIO: the home volume's under the XDG data folder, another
// volume's in ".Trash-$UID" at its top). Nothing on success, else the reason.
Result<void> move_to_trash(const std::filesystem::path& path);

// The home folder the trash operation finds the user's Trash from. GIO reads it from the
// process's own HOME, so a caller working for another home must not move anything.
std::filesystem::path trash_home();

// What the speed report needs to know about memory.
struct MemoryFacts {
  std::uint64_t total_bytes = 0;      // physical memory; 0 when unknown
  std::uint64_t swap_used_bytes = 0;  // 0 when unknown
  std::uint32_t free_percent = 50;    // memory the system could hand out now; 50 when unknown
};

// Memory facts from a meminfo file (the system's is `meminfo_path()`): MemTotal, SwapTotal
// minus SwapFree, and MemAvailable × 100 / MemTotal. A missing file or line gives the
// unknown value of its field.
MemoryFacts memory_facts(const std::filesystem::path& meminfo);

// /proc/meminfo.
std::filesystem::path meminfo_path();

// The folders that may hold Docker Desktop's settings files ("settings-store.json",
// "settings.json"), in the order they are read: the macOS app's group container, then Docker
// Desktop for Linux's folder.
std::vector<std::filesystem::path> docker_settings_dirs(const std::filesystem::path& home);

}  // namespace dustpail::platform
