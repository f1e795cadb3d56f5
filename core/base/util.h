// Outside-tool runners, trusted tool lookup, and small text, path and disk helpers.
//
// Nothing here keeps state between calls; every function may run on any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.h"
#include "core/base/result.h"

namespace dustpail::util {

namespace fs = std::filesystem;

// ---- Running outside tools -------------------------------------------------------------

// The first of /usr/bin, /bin, /usr/sbin, /sbin holding the tool; a name with "/" is kept;
// otherwise the bare name (then found through the inherited PATH).
std::string system_tool(const Env& env, std::string_view name);

// Runs a system tool (found by `system_tool`) to completion (no time limit); standard error is discarded. Standard
// output with trailing white space removed, or nothing when it could not start or failed.
std::optional<std::string> run(const Env& env, std::string_view tool, const std::vector<std::string>& args,
                               const std::optional<fs::path>& cwd = std::nullopt);

// Runs a system tool with extra environment entries under a time limit. Output when the tool
// succeeded or printed something; nothing when it failed silently, could not start or ran
// past the limit (it is then killed and reaped). The child works in `cwd` when one is given.
std::optional<std::string> run_limited_env(const Env& env, std::string_view tool,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& extra_env,
                                           std::chrono::milliseconds limit,
                                           const std::optional<fs::path>& cwd = std::nullopt);

// ---- Finding developer tools -----------------------------------------------------------

// The first trusted copy of the tool in the folders, or why none was usable.
std::expected<fs::path, std::string> find_in(const std::vector<fs::path>& dirs, std::string_view name);

// `find_in` over `env.tool_dirs`, the reason dropped. Empty names and names with "/" give
// nothing.
std::optional<fs::path> find_tool(const Env& env, std::string_view name);

// The canonical path of an executable that only root or the user can change, or a refusal.
std::expected<fs::path, std::string> trusted_bin(const fs::path& path);

// The tool's own folder followed by the given folders, joined by ":"; empty when any of
// them contains ":".
std::string child_path(const fs::path& tool, const std::vector<fs::path>& dirs);

// ---- Text, path and disk helpers ---------------------------------------------------------

std::string human_bytes(std::uint64_t n);

// a + b, or the largest value when the sum doesn't fit.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b);
std::string human_duration(std::uint64_t seconds);

// Control characters (U+0000–U+001F, U+007F–U+009F) replaced by "?"; one line, same length.
std::string printable(std::string_view text);

// `env.home` as text without trailing slashes ("/" stays), or "" when there is none.
std::string home_text(const Env& env);

// `env.home` shown as "~" when the text is the home folder or lies under it.
std::string tilde(const Env& env, std::string_view text);

// 64-bit FNV-1a (standard offset basis and prime) of the bytes.
std::uint64_t fnv1a(std::string_view bytes);

// 64-bit FNV-1a of the path's bytes (its text, for a valid UTF-8 name), as 16 lower-case hex
// digits.
std::string id_for(const fs::path& path);

// True when a cloud-sync provider marks the path (its own attributes, links not followed).
bool has_sync_xattr(const fs::path& path);

// (total bytes, bytes available to an unprivileged user) of the volume holding the path, as
// `disk_usage_of` reads the volume's figures.
std::optional<std::pair<std::uint64_t, std::uint64_t>> disk_usage(const fs::path& path);

// (total bytes, available bytes) of a volume from its statvfs figures: the fragment size, the
// blocks, the free blocks and those of them available to an unprivileged user. Read as df reads
// them: the total is what a person can fill, the blocks in use (all but the free ones) and the
// available ones, so (total - available) / total is df's "Use%" and the blocks kept for the
// superuser count neither as used nor as available.
std::pair<std::uint64_t, std::uint64_t> disk_usage_of(std::uint64_t fragment_size, std::uint64_t blocks,
                                                      std::uint64_t blocks_free, std::uint64_t blocks_available);

// Undoes lsof's escapes of unusual bytes in a path.
std::string lsof_path(std::string_view printed);

// The last non-blank line of a tool's output, printable, at most 240 characters.
std::string last_line(std::string_view output);

// True when `folder`'s components are the first components of `path` (a folder lies under
// itself; /a/bc is not under /a/b). Empty components (repeated or trailing "/") don't count.
bool path_under(const fs::path& path, const fs::path& folder);

// True when both paths have the same components (repeated and trailing "/" ignored).
bool same_path(const fs::path& a, const fs::path& b);

// The whole content of a regular file (a final link followed). Nothing for a missing or
// unreadable file and for anything that isn't a regular file (a FIFO never blocks the read).
std::optional<std::string> read_regular_file(const fs::path& path);

// 16 bytes from /dev/urandom as 32 lower-case hex digits.
Result<std::string> new_token();

}  // namespace dustpail::util
