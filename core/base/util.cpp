/*
 * Runs outside tools and captures their output, looks up executables and vets who can change them,
 * and offers small helpers for text, paths and volumes. A tool's name goes through system_tool
 * before spawn::run starts it, and both runners turn the raw output into trimmed, valid text. The
 * lookup for developer tools is separate: find_tool calls find_in, which has trusted_bin judge
 * each candidate by the owner and mode of the file and of the folders around it. Failures come
 * back as an empty optional or a reason, so callers must test the result. The functions share no
 * mutable state and work from their arguments, the Env passed in and the system.
 */
#include "core/base/util.h"

#include "core/base/fd.h"

#include "core/base/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/base/spawn.h"
#include "core/base/text.h"
#include "core/platform/platform.h"

namespace dustpail::util {

// ---- Running outside tools -------------------------------------------------------------

std::string system_tool(const Env& env, std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (const auto& dir : env.system_dirs) {
    const fs::path candidate = dir / fs::path(name);
    // stat follows links, so a link to a regular file counts. Execute bits aren't looked at here;
    // a file that can't run fails later, when it is started.
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate.native();
  }
  return std::string(name);
}


std::optional<std::string> run(const Env& env, std::string_view tool, const std::vector<std::string>& args,
                               const std::optional<fs::path>& cwd) {
  spawn::Options o;
  o.program = system_tool(env, tool);
  o.args = args;
  o.cwd = cwd;
  o.stop = env.stop;
  const auto r = spawn::run(o);
  // A non-zero exit discards the output. A tool that succeeds without printing gives an empty
  // string, which callers must tell apart from nothing.
  if (!r || !r->exited_ok()) return std::nullopt;
  return std::string(text::trim_end(text::lossy(r->out)));
}

std::optional<std::string> run_limited_env(const Env& env, std::string_view tool,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& extra_env,
                                           std::chrono::milliseconds limit, const std::optional<fs::path>& cwd) {
  spawn::Options o;
  o.program = system_tool(env, tool);
  o.args = args;
  o.set_env = extra_env;
  o.cwd = cwd;
  o.deadline = spawn::deadline_after(limit);
  o.stop = env.stop;
  const auto r = spawn::run(o);
  // The time-out is tested before the output, so text printed before the limit is dropped rather
  // than passed on as if complete.
  if (!r || r->timed_out) return std::nullopt;
  // Unlike in run, a non-zero exit is forgiven when something was printed: exit status 1 with two
  // lines gives those lines, exit status 1 with no output gives nothing.
  if (r->exited_ok() || !r->out.empty()) return std::string(text::trim_end(text::lossy(r->out)));
  return std::nullopt;
}

// ---- Finding developer tools -----------------------------------------------------------

namespace {

// Only root or the user may own it; nobody else may write it.
bool owner_and_mode_safe(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (st.st_mode & 0002) return false;
  // A group-writable file or folder passes only when the platform code accepts its group; the
  // owner and the world-write bit have been judged by then.
  if ((st.st_mode & 0020) && !platform::trusted_tool_group(st.st_gid)) return false;
  return true;
}

}  // namespace

std::expected<fs::path, std::string> find_in(const std::vector<fs::path>& dirs, std::string_view name) {
  std::string reason = fmt::format("{} isn't installed", name);
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / fs::path(name);
    struct stat st{};
    // lstat sees the link itself, so a dangling link counts as present. trusted_bin then refuses
    // it, and its "not found" replaces the "isn't installed" text.
    if (::lstat(candidate.c_str(), &st) != 0) continue;
    auto trusted = trusted_bin(candidate);
    // The path is returned as it was found, with links unresolved, not the canonical path that
    // trusted_bin gives.
    if (trusted) return candidate;
    // The search goes on after a refusal, so a later folder can still supply the tool. If none
    // does, the last refusal is the one reported.
    reason = trusted.error();
  }
  return std::unexpected(reason);
}

std::optional<fs::path> find_tool(const Env& env, std::string_view name) {
  // A slash must be refused before the join: appending an absolute path to a folder with fs::path
  // replaces the folder, and "../x" would leave it.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  auto found = find_in(env.tool_dirs, name);
  if (!found) return std::nullopt;
  return *found;
}

std::expected<fs::path, std::string> trusted_bin(const fs::path& path) {
  // With a null buffer realpath allocates the result, so it is copied into a path and freed before
  // any of the returns below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::string("not found"));
  const fs::path canonical(resolved);
  std::free(resolved);

  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  // One execute bit of the three is enough, so this doesn't prove that the current user may run
  // the file.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    return std::unexpected(fmt::format("{} isn't a program", text::path_text(canonical)));
  }
  if (!owner_and_mode_safe(st)) {
    return std::unexpected(fmt::format("{} can be changed by other users", text::path_text(canonical)));
  }

  const auto parent_of = [](const fs::path& p) -> std::optional<fs::path> {
    if (!p.has_relative_path()) return std::nullopt;  // "/" or empty
    fs::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
  };
  // Both folders matter when the path is a link. For /a/bin/x pointing to /b/lib/x, whoever can
  // write /a/bin can replace the link, and whoever can write /b/lib can replace the file.
  const auto a = parent_of(path);
  const auto b = parent_of(canonical);
  if (!a && !b) return canonical;
  const auto check = [](const fs::path& dir) -> std::optional<std::string> {
    struct stat ds{};
    if (::stat(dir.c_str(), &ds) != 0) return os_error_text(errno);
    if (!owner_and_mode_safe(ds)) return fmt::format("{} can be changed by other users", text::path_text(dir));
    return std::nullopt;
  };
  if (auto refusal = check(a ? *a : *b)) return std::unexpected(*refusal);
  // A bare name has no parent folder in its text, so only the canonical file's folder exists to
  // check, and the line above has done that.
  if (!a || !b) return canonical;
  if (auto refusal = check(*b)) return std::unexpected(*refusal);
  return canonical;
}

std::string child_path(const fs::path& tool, const std::vector<fs::path>& dirs) {
  std::vector<std::string> parts;
  if (tool.has_relative_path() && !tool.parent_path().empty()) parts.push_back(tool.parent_path().native());
  for (const auto& d : dirs) parts.push_back(d.native());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // PATH has no way to escape a colon, so such a folder would be read as two. The whole result
    // is given up, not just that folder.
    if (parts[i].find(':') != std::string::npos) return {};
    if (i) out += ':';
    out += parts[i];
  }
  return out;
}

// ---- Text, path and disk helpers ---------------------------------------------------------

std::string human_bytes(std::uint64_t n) {
  // snprintf's fixed-point conversion rounds the exact binary value, ties to even.
  char buf[64];
  // Units are decimal. 2,500,000 bytes is exactly 2.5 MB and prints as "2 MB", while the KB branch
  // divides integers and cuts off, so 1,999 bytes gives "1 KB".
  const double v = static_cast<double>(n);
  const double g = v / 1'000'000'000.0;
  if (g >= 100.0) {
    std::snprintf(buf, sizeof buf, "%.0f GB", g);
  } else if (g >= 1.0) {
    std::snprintf(buf, sizeof buf, "%.1f GB", g);
  } else if (const double m = v / 1'000'000.0; m >= 1.0) {
    std::snprintf(buf, sizeof buf, "%.0f MB", m);
  } else {
    std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(n / 1000));
  }
  return buf;
}

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Comparing with kMax - a can't wrap, whereas testing a + b afterwards would need to detect the
  // overflow.
  return b > kMax - a ? kMax : a + b;
}

std::string human_duration(std::uint64_t s) {
  // For 90,061 seconds d is 1 and h is 1, giving "1d 1h"; 3,900 gives "1h 05m"; anything under a
  // minute gives "0m".
  const std::uint64_t d = s / 86'400, h = (s % 86'400) / 3'600, m = (s % 3'600) / 60;
  if (s >= 86'400) return fmt::format("{}d {}h", d, h);
  if (h >= 1) return fmt::format("{}h {:02}m", h, m);
  return fmt::format("{}m", m);
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for values
    // below 0x20, turning all non-ASCII text into question marks.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += '?';  // C1 controls U+0080–U+009F
      // Skips the second byte of the pair, so one character becomes one "?" and no stray
      // continuation byte is left to break the UTF-8.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string home_text(const Env& env) {
  if (!env.home) return "";
  std::string out = text::path_text(*env.home);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string tilde(const Env& env, std::string_view s) {
  const std::string home_text = util::home_text(env);
  // An empty HOME names no folder; nothing is shown as "~".
  if (home_text.empty()) return std::string(s);
  if (s == home_text) return "~";
  // The root folder needs its own case because its text already ends in the slash that the test
  // below looks for: "/etc" becomes "~/etc".
  if (home_text == "/") return s.starts_with('/') ? "~" + std::string(s) : std::string(s);
  // The slash after the prefix keeps sibling names apart: with home /home/al, "/home/al/x" becomes
  // "~/x" but "/home/alice" stays whole.
  if (s.size() > home_text.size() && s.starts_with(home_text) && s[home_text.size()] == '/') {
    return "~" + std::string(s.substr(home_text.size()));
  }
  return std::string(s);
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast stops a negative char from being sign-extended over the upper bits of the hash. The
    // multiplication wraps modulo 2^64, as FNV requires.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The raw spelling is hashed, so "/a" and "/a/" get different ids even though same_path calls them
// equal.
std::string id_for(const fs::path& path) { return fmt::format("{:016x}", fnv1a(path.native())); }

bool has_sync_xattr(const fs::path& path) {
  const std::string& native = path.native();
  // c_str() would end at an embedded NUL, and the attributes of a different, shorter path would be
  // read.
  if (native.find('\0') != std::string::npos) return false;
  const auto names = platform::xattr_names_nofollow(native.c_str(), 4096);
  if (!names) return false;
  for (std::string_view n : *names) {
    // Linux keeps attributes copied from macOS in the "user." namespace.
    if (n.starts_with("user.")) n.remove_prefix(5);
    if (n.starts_with("com.apple.file-provider-domain-id") || n.starts_with("com.apple.icloud")) return true;
  }
  return false;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> disk_usage(const fs::path& path) {
  const std::string t = text::path_text(path);
  if (t.find('\0') != std::string::npos) return std::nullopt;
  const auto s = platform::volume_stats(t.c_str());
  if (!s) return std::nullopt;
  return disk_usage_of(s->fragment_size, s->blocks, s->blocks_free, s->blocks_available);
}

std::pair<std::uint64_t, std::uint64_t> disk_usage_of(std::uint64_t fragment_size, std::uint64_t blocks,
                                                      std::uint64_t blocks_free, std::uint64_t blocks_available) {
  // As df reads it: the blocks in use are those that aren't free, and a person can fill only
  // those and the available ones. The free blocks kept for the superuser (5 % of an ext4 disk by
  // default, often more) count neither way, else a nearly empty disk reads as largely full.
  const std::uint64_t used = blocks > blocks_free ? blocks - blocks_free : 0;
  // With 100 blocks, 20 free and 15 available, 80 are in use, so the total is 95 fragments and 15
  // are available. The 5 reserved ones appear in neither figure.
  return std::pair{fragment_size * (used + blocks_available), fragment_size * blocks_available};
}

std::string lsof_path(std::string_view in) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '\\' && i + 1 < in.size()) {
      const char n = in[i + 1];
      if (n == '\\') { bytes += '\\'; i += 2; continue; }
      if (n == 'n') { bytes += '\n'; i += 2; continue; }
      if (n == 'r') { bytes += '\r'; i += 2; continue; }
      if (n == 't') { bytes += '\t'; i += 2; continue; }
      // Two characters must follow the "x". "\x2f" becomes byte 47, a slash, and a "+" in the
      // first place leaves a single digit. An escape that fits no case keeps its backslash as
      // ordinary text.
      if (n == 'x' && i + 3 < in.size()) {
        const char a = in[i + 2], b = in[i + 3];
        int value = -1;
        if (a == '+' && hex(b) >= 0) value = hex(b);
        else if (hex(a) >= 0 && hex(b) >= 0) value = hex(a) * 16 + hex(b);
        if (value >= 0) {
          bytes += static_cast<char>(value);
          i += 4;
          continue;
        }
      }
    }
    bytes += c;
    ++i;
  }
  // UTF-8 repair has to wait until all escapes are undone, because one character may be spread
  // over several, as in "\xc3\xa9".
  std::string out = text::lossy(bytes);
  constexpr std::string_view firmlink = "/System/Volumes/Data";
  // macOS shows the data volume's folders at the root too, so "/System/Volumes/Data/Users/x"
  // becomes "/Users/x". The slash test leaves the bare mount point and longer names alone.
  if (out.size() > firmlink.size() && out.starts_with(firmlink) && out[firmlink.size()] == '/') {
    out.erase(0, firmlink.size());
  }
  return out;
}

std::string last_line(std::string_view output) {
  std::size_t end = output.size();
  while (true) {
    // Walks backwards a line at a time, where end is just past the current line. For "a\n" the
    // first pass sees the empty text after the newline, the second sees "a".
    std::size_t start = end == 0 ? 0 : output.rfind('\n', end - 1);
    start = (start == std::string_view::npos) ? 0 : start + 1;
    if (end == 0) start = 0;
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) return text::take_scalars(printable(trimmed), 240);
    if (start == 0) return {};
    // Moves end onto the newline before this line, which leaves that newline out of the next one.
    // start is above 0 here, so the subtraction can't wrap.
    end = start - 1;
  }
}

namespace {

// The next non-empty component of a path's text at or after `pos`; empty at the end.
std::string_view next_component(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && s[pos] == '/') ++pos;
  const std::size_t start = pos;
  while (pos < s.size() && s[pos] != '/') ++pos;
  return s.substr(start, pos - start);
}

// Compares components of `a` against all components of `b`; true when `b` runs out first
// (or both together) with every component equal, and, for `whole`, `a` runs out too.
bool components_match(std::string_view a, std::string_view b, bool whole) {
  // next_component drops leading slashes, so without this test "/a" and "a" would compare equal.
  const bool a_abs = a.starts_with('/');
  const bool b_abs = b.starts_with('/');
  if (a_abs != b_abs) return false;
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    const auto cb = next_component(b, j);
    const auto ca = next_component(a, i);
    // b is tested first, so a prefix match ends here even when a has more components. A folder of
    // "/" has no components and therefore holds every absolute path.
    if (cb.empty()) return !whole || ca.empty();
    if (ca != cb) return false;
  }
}

}  // namespace

bool path_under(const fs::path& path, const fs::path& folder) {
  // Only text is compared: links aren't resolved, and "." and ".." count as ordinary names.
  return components_match(path.native(), folder.native(), false);
}

bool same_path(const fs::path& a, const fs::path& b) { return components_match(a.native(), b.native(), true); }

std::optional<std::string> read_regular_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then checked
  // on the descriptor, so the file examined is the very one that is read.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return files::read_all(file.get(), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

Result<std::string> new_token() {
  std::array<unsigned char, 16> bytes{};
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so the loop runs until
  // all 16 have arrived; a partly filled array never becomes a token.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail("/dev/urandom ended early.");
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  token.reserve(32);
  // The fixed width keeps leading zeros: byte 7 gives "07", so the token always has 32 digits.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

}  // namespace dustpail::util
