/*
 * Measures what slows the machine down and offers two remedies: unloading a local model and
 * keeping regenerable folders out of Time Machine backups. One `ps` sample feeds the app list, the
 * Spotlight load and the Docker figures, so all three describe the same moment. The model server
 * is reached over a raw loopback socket with short deadlines, one connection per request. Backup
 * changes go through `tmutil` in batches and are judged by a query afterwards; a private list file
 * remembers what was excluded here, so that the undo knows what to take back. Readings that fail
 * come back as empty or zero rather than as errors.
 */
#include "core/clean/speed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/util.h"
#include "core/clean/plan.h"
#include "core/platform/platform.h"

namespace dustpail::speed {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;
// One byte less than 200 MiB (209,715,200), because `top_apps` compares with `>`: a total of
// exactly 200 MiB is still listed.
constexpr std::uint64_t kApp = 209'715'199;  // an app is listed from 200 MiB on
constexpr std::size_t kApps = 6;
constexpr std::uint64_t kPsLimitSecs = 10;
// Compared with the sum over the indexing processes, not with one of them: 25 percent and 15
// percent together reach it.
constexpr float kSpotlightBusy = 40.0f;

constexpr auto kConnect = milliseconds(300);
// Applies to each `send` call, while `kRead` covers the whole reply.
constexpr auto kWrite = milliseconds(2000);
constexpr auto kRead = milliseconds(3000);
// Floor for the receive timeout. The time left is cut to whole milliseconds and may become 0, and
// a zero `SO_RCVTIMEO` means waiting without limit.
constexpr auto kMinRead = milliseconds(10);
constexpr std::size_t kReadChunk = 8192;
// Checked after a chunk was appended, so the buffer can briefly exceed this by up to one
// `kReadChunk`. A longer reply is dropped whole, not cut.
constexpr std::size_t kMaxReply = 1'048'576;

constexpr std::size_t kQueryBatch = 100;
// No larger than `kQueryBatch`, so the query that follows each change fits in a single `tmutil`
// run.
constexpr std::size_t kChangeBatch = 50;
constexpr std::uint64_t kDestinationSecs = 5;
// The time limits hold per `tmutil` run, not per call into this code. 120 folders to change make 3
// batches, each with up to 60 seconds for the change and 30 for the query, so up to 270 seconds in
// all.
constexpr std::uint64_t kQuerySecs = 30;
constexpr std::uint64_t kChangeSecs = 60;
constexpr std::uint64_t kCandidateBytes = 1'048'576;

// Sums and products of sizes stick at the maximum instead of wrapping, so an absurd input can't
// turn into a small total.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Dividing first finds the overflow before it happens; `b != 0` guards that division.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// A decimal floating-point number, the whole text (one leading "+" allowed).
template <class F>
std::optional<F> parse_float(std::string_view s) {
  // `from_chars` accepts a minus but no plus, so the plus is removed by hand. A second sign after
  // it is refused here, otherwise "+-1" would be read as -1.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  F value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Reading must end exactly at the end of the text: "12abc" gives nothing, not 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A JSON value that is a whole number of at least 0.
std::optional<std::uint64_t> non_negative(const json::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Covers values stored as signed integers. A fraction or a number with a decimal point, such as
  // 3.0, is neither kind and gives nothing.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The column order must match `parse_sample`, and the "=" after each name suppresses the header
// line. When `ps` gives no output the rows are empty, which reads as no apps, an idle Spotlight
// and Docker not running.
std::vector<Sampled> sample(const Env& env) {
  // "-ww": the command column is never cut to a terminal's width.
  // The process ids let each short name be read out in full (platform::program_name).
  const auto out = util::run_limited_env(env, util::system_tool(env, "ps"), {"-ww", "-axo", "pid=,rss=,pcpu=,comm="},
                                         {}, std::chrono::seconds(kPsLimitSecs));
  return out ? parse_sample(*out, platform::program_name) : std::vector<Sampled>{};
}

// ---- tmutil ------------------------------------------------------------------------------

// tmutil from the system folders only, never through PATH; nothing where there is none.
std::optional<std::string> tmutil(const Env& env) {
  std::string found = util::system_tool(env, "tmutil");
  // A name without a slash is not a path to a program that was found. Running it would bring PATH
  // back into play.
  if (found.find('/') == std::string::npos) return std::nullopt;
  return found;
}

std::optional<std::string> run_tmutil(const Env& env, const std::string& program, const std::vector<std::string>& args,
                                      std::uint64_t limit_secs) {
  return util::run_limited_env(env, program, args, {}, std::chrono::seconds(limit_secs));
}

// 250 paths with a size of 100 give groups of 100, 100 and 50, in the original order. No paths
// give no groups, so callers then start no program at all. `size` must be above 0, or the loop
// would not advance.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& paths, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < paths.size(); i += size) {
    out.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(i),
                     paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), i + size)));
  }
  return out;
}

// Collects the paths from the lines marked "[Excluded]", with the padding after the marker
// trimmed, and callers look their own paths up by exact text. A batch without a reply adds nothing
// and the remaining batches are still asked.
std::set<std::string> excluded_by(const Env& env, const std::string& program, const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& batch : batches(paths, kQueryBatch)) {
    std::vector<std::string> args{"isexcluded"};
    args.insert(args.end(), batch.begin(), batch.end());
    const auto reply = run_tmutil(env, program, args, kQuerySecs);
    if (!reply) continue;
    for (const auto line : text::lines(*reply)) {
      const auto rest = text::trim_start(line);
      if (!rest.starts_with("[Excluded]")) continue;
      out.emplace(text::trim(rest.substr(std::string_view("[Excluded]").size())));
    }
  }
  return out;
}

// Runs a change ("addexclusion" or "removeexclusion") over the paths in batches of 50, each
// followed by the exclusion query on the batch; the change's own output and status are not
// used. Hands over every path with whether the query now reports it excluded, in order.
void change_in_batches(const Env& env, const std::string& program, const char* verb, const std::vector<std::string>& paths,
                       const std::function<void(const std::string&, bool)>& each) {
  for (const auto& batch : batches(paths, kChangeBatch)) {
    std::vector<std::string> args{verb, "--"};
    args.insert(args.end(), batch.begin(), batch.end());
    (void)run_tmutil(env, program, args, kChangeSecs);
    const auto now_excluded = excluded_by(env, program, batch);
    for (const auto& p : batch) each(p, now_excluded.contains(p));
  }
}

// Entries of the list file go one a line: a path holding a line break could not be read back
// as itself, and only absolute paths mean the same folder later.
bool listable(const std::string& path) {
  // Both line break characters are refused because the list file is split into lines again by
  // `skipped`.
  return path.starts_with('/') && path.find('\n') == std::string::npos && path.find('\r') == std::string::npos;
}

// Puts line breaks between entries only, with none after the last; an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += '\n';
    out += list[i];
  }
  return out;
}

// ---- The model server's socket ------------------------------------------------------------

timeval as_timeval(milliseconds d) {
  // Splits into whole seconds and the remainder in microseconds, as `tv_usec` must stay below one
  // million: 2500 ms becomes 2 s and 500,000 µs.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

// The socket starts non-blocking so that the connection attempt can be bounded by `kConnect`, and
// is handed over in blocking mode. Each failure gives an invalid descriptor, which the caller must
// test; the half-open socket is closed by its owner on the way out.
UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return UniqueFd();
    pollfd p{.fd = fd.get(), .events = POLLOUT, .revents = 0};
    // A fixed end time rather than a fresh wait per round: a signal that interrupts `poll` leads
    // to another round with only the time that is left.
    const auto until = Clock::now() + kConnect;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) return UniqueFd();
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0) break;
      if (r == 0 || errno != EINTR) return UniqueFd();
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket only means that the attempt has ended. A refused connection wakes `poll`
    // as well, and `SO_ERROR` tells the two apart.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return UniqueFd();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // The send and receive timeouts set later need a blocking socket. Left non-blocking, `recv`
  // would fail at once whenever the reply hasn't arrived yet.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  const timeval limit = as_timeval(kWrite);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // `send` may take only part of the bytes, hence the loop and the offset. `MSG_NOSIGNAL` turns
    // a connection closed by the server into an error return; without it SIGPIPE would by default
    // end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the server sends until it closes the connection, within the read deadline.
std::optional<std::string> read_until_closed(int fd) {
  const auto deadline = Clock::now() + kRead;
  std::string reply;
  char buf[kReadChunk];
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // The timeout is set anew before each receive from what remains of the deadline, so a server
    // that trickles out bytes can't stretch the total by restarting the clock.
    const auto left = std::max(std::chrono::duration_cast<milliseconds>(deadline - now), kMinRead);
    const timeval limit = as_timeval(left);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A closed connection is the only successful end. This relies on the "Connection: close"
    // header in `request_text`.
    if (n == 0) return reply;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.size() > kMaxReply) return std::nullopt;
  }
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

json::Json to_json(const Memory& m) {
  return {{"total_bytes", m.total_bytes},
          {"free_percent", m.free_percent},
          {"swap_used_bytes", m.swap_used_bytes},
          {"level", m.level}};
}

json::Json to_json(const AppUse& a) { return {{"name", a.name}, {"bytes", a.bytes}}; }

json::Json to_json(const Docker& d) {
  return {{"running", d.running}, {"limit_bytes", d.limit_bytes}, {"vm_bytes", d.vm_bytes}};
}

json::Json to_json(const Speed& s) {
  json::Json apps = json::Json::array();
  for (const auto& a : s.apps) apps.push_back(to_json(a));
  json::Json models = json::Json::array();
  for (const auto& m : s.ollama) models.push_back(to_json(m));
  json::Json j = json::Json::object();
  j["memory"] = to_json(s.memory);
  j["apps"] = std::move(apps);
  // The key is present in either case, with null when no Docker settings gave a memory limit.
  j["docker"] = s.docker ? to_json(*s.docker) : json::Json(nullptr);
  j["ollama"] = std::move(models);
  j["spotlight"] = s.spotlight;
  j["spotlight_busy"] = s.spotlight_busy;
  j["time_machine"] = s.time_machine;
  j["tm_folders"] = s.tm_folders;
  j["tm_bytes"] = s.tm_bytes;
  j["tm_skipped"] = s.tm_skipped;
  return j;
}

// ---- Memory and the report ------------------------------------------------------------------

std::string_view level_of(std::uint32_t free_percent, std::uint64_t swap_used_bytes) {
  // The bad case is tested first, and one bad value is enough for it, while "ok" needs both values
  // good. 50 percent free with 7 GiB of swap is "short"; 15 percent with no swap is "tight". The
  // limits themselves belong to the milder side: exactly 10 percent or 6 GiB is not yet "short",
  // and 20 percent with 2 GiB is "ok".
  if (swap_used_bytes > 6 * kGiB || free_percent < 10) return "short";
  if (free_percent >= 20 && swap_used_bytes <= 2 * kGiB) return "ok";
  return "tight";
}

Memory memory() {
  const auto facts = platform::memory_facts(platform::meminfo_path());
  return Memory{.total_bytes = facts.total_bytes,
                .free_percent = facts.free_percent,
                .swap_used_bytes = facts.swap_used_bytes,
                .level = std::string(level_of(facts.free_percent, facts.swap_used_bytes))};
}

// `report` may be null; the backup candidates are then not counted. They are also left out when
// Time Machine has no destination, which spares the folder checks.
Speed speed(const Env& env, const model::ScanReport* report) {
  Speed s;
  const auto rows = sample(env);
  s.spotlight = has_spotlight(env);
  s.spotlight_busy = s.spotlight && spotlight_busy(rows);
  s.time_machine = time_machine_on(env);
  if (s.time_machine && report) {
    // Called without the exclusion query, so no `tmutil` run per batch is needed here; folders
    // that are already excluded are counted too.
    for (const auto& c : tm_candidates(env, *report, false)) {
      ++s.tm_folders;
      s.tm_bytes = add_sat(s.tm_bytes, c.bytes);
    }
  }
  s.memory = memory();
  s.apps = top_apps(rows, kApps);
  if (env.home) s.docker = docker(*env.home, rows);
  s.ollama = ollama_loaded(env);
  s.tm_skipped = skipped(env).size();
  return s;
}

// ---- Readers ---------------------------------------------------------------------------------

std::uint64_t parse_swap_used(std::string_view text) {
  // Takes the first word after "used =" and scales it by its unit letter: "used = 1.50G" gives 1.5
  // × 1,073,741,824 = 1,610,612,736 bytes. Without a letter the number is taken as bytes. Text
  // that can't be read counts as no swap in use.
  constexpr std::string_view kUsed = "used =";
  const auto at = text.find(kUsed);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + kUsed.size());
  rest = rest.substr(0, rest.find(kUsed));
  const auto words = text::split_white_space(rest);
  if (words.empty()) return 0;
  std::string_view word = words.front();
  double factor = 1;
  if (word.ends_with('G')) {
    factor = static_cast<double>(kGiB);
  } else if (word.ends_with('M')) {
    factor = static_cast<double>(kMiB);
  } else if (word.ends_with('K')) {
    factor = 1024;
  }
  if (factor != 1) word.remove_suffix(1);
  const auto number = parse_float<double>(word);
  if (!number) return 0;
  const double bytes = *number * factor;
  // Written as a negated comparison so that a NaN, for which every comparison is false, ends here
  // along with zero and negative numbers.
  if (!(bytes > 0)) return 0;
  // The constant is 2^64. Converting a double of that size or more to a 64-bit integer is
  // undefined, so it is clamped first.
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(bytes);
}

std::optional<std::uint32_t> parse_free_percent(std::string_view text) {
  for (const auto line : text::lines(text)) {
    if (line.find("free percentage") == std::string_view::npos) continue;
    // With no colon in the line, `rfind` gives `npos`, and adding 1 wraps to 0, so the whole line
    // is taken as the value.
    std::string_view value = text::trim(line.substr(line.rfind(':') + 1));
    while (value.ends_with('%')) value.remove_suffix(1);
    // The first line with the phrase decides; if its number can't be read the answer is nothing,
    // and later lines aren't tried.
    return text::parse_u32(value);
  }
  return std::nullopt;
}

// Each line holds the process id, the resident size in KiB, the CPU share and the command, which
// may itself contain spaces and therefore takes all the remaining words. A line with fewer than
// four words or an unreadable number is dropped alone; the others still count. `name_of` may be
// empty, and the command then stays as printed.
std::vector<Sampled> parse_sample(std::string_view output, const NameOf& name_of) {
  std::vector<Sampled> rows;
  for (const auto line : text::lines(output)) {
    const auto words = text::split_white_space(line);
    if (words.size() < 4) continue;
    const auto pid = text::parse_u32(words[0]);
    const auto rss = text::parse_u64(words[1]);
    const auto cpu = parse_float<float>(words[2]);
    if (!pid || !rss || !cpu) continue;
    std::string command = text::join_words(words, 3);
    if (name_of) command = name_of(*pid, command);
    rows.push_back(Sampled{.rss_kib = *rss, .cpu_percent = *cpu, .command = std::move(command)});
  }
  return rows;
}

std::string app_name(std::string_view command) {
  // The first ".app/" is the outermost bundle, so helpers nested inside an app count towards it:
  // "/Applications/Foo.app/Contents/Frameworks/Bar.app/Contents/MacOS/Bar" gives "Foo". Outside a
  // bundle the last path component is the name.
  if (const auto bundle = command.find(".app/"); bundle != std::string_view::npos) command = command.substr(0, bundle);
  if (const auto slash = command.rfind('/'); slash != std::string_view::npos) command = command.substr(slash + 1);
  return std::string(command);
}

// Adds up the processes that share an app name before the size limit is applied, so an app made of
// many small processes can still be listed. Equal sizes are ordered by name, which keeps the
// result stable between runs.
std::vector<AppUse> top_apps(const std::vector<Sampled>& sample, std::size_t count) {
  std::map<std::string, std::uint64_t> totals;
  for (const auto& row : sample) {
    auto& total = totals[app_name(row.command)];
    total = add_sat(total, mul_sat(row.rss_kib, 1024));
  }
  std::vector<AppUse> apps;
  for (auto& [name, bytes] : totals) {
    if (bytes > kApp) apps.push_back(AppUse{name, bytes});
  }
  std::stable_sort(apps.begin(), apps.end(), [](const AppUse& a, const AppUse& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
  });
  if (apps.size() > count) apps.resize(count);
  return apps;
}

bool has_spotlight(const Env& env) { return util::system_tool(env, "mdutil").find('/') != std::string::npos; }

bool spotlight_busy(const std::vector<Sampled>& sample) {
  float sum = 0;
  for (const auto& row : sample) {
    const std::string_view c = row.command;
    // The leading slash makes the match cover the whole program name, so this needs commands given
    // with their full path; a bare "mds" doesn't count.
    if (c.ends_with("/mds") || c.ends_with("/mds_stores") || c.ends_with("/mdworker_shared")) sum += row.cpu_percent;
  }
  return sum >= kSpotlightBusy;
}

// The memory limit comes from the first settings file with a usable value, and without one there
// is no Docker record, even if its processes are running. Files that are missing, malformed or
// lack the key are passed over.
std::optional<Docker> docker(const fs::path& home, const std::vector<Sampled>& sample) {
  std::optional<std::uint64_t> mib;
  for (const auto& dir : platform::docker_settings_dirs(home)) {
    for (const char* name : {"settings-store.json", "settings.json"}) {
      const auto content = util::read_regular_file(dir / name);
      if (!content) continue;
      const auto doc = json::parse(*content, {.duplicates = json::Duplicates::KeepLast});
      if (!doc || !doc->is_object()) continue;
      // The capitalised key wins when a file has both. If its value is unusable, the other key
      // isn't tried and the search moves on to the next file.
      const char* key = doc->contains("MemoryMiB") ? "MemoryMiB" : "memoryMiB";
      if (!doc->contains(key)) continue;
      mib = non_negative(doc->at(key));
      if (mib) break;
    }
    if (mib) break;
  }
  if (!mib) return std::nullopt;
  Docker d;
  d.limit_bytes = mul_sat(*mib, kMiB);
  d.running = std::any_of(sample.begin(), sample.end(), [](const Sampled& row) {
    return row.command.find("com.docker.backend") != std::string::npos ||
           row.command.find("com.docker.virtualization") != std::string::npos;
  });
  // The system's virtual machine process doesn't carry Docker's name, so its memory is counted
  // only once a process of Docker itself has been seen.
  if (d.running) {
    for (const auto& row : sample) {
      if (row.command.find("com.apple.Virtualization.VirtualMachine") != std::string::npos ||
          row.command.find("com.docker.virtualization") != std::string::npos) {
        d.vm_bytes = add_sat(d.vm_bytes, mul_sat(row.rss_kib, 1024));
      }
    }
  }
  return d;
}

// ---- The local model server ------------------------------------------------------------------

std::string request_text(std::string_view method, std::string_view path, std::string_view body) {
  return fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      method, path, body.size(), body);
}

// Gives the body of a 200 answer, and nothing for a failed connection, a missed deadline, a reply
// without a complete header or another status. Callers can't tell these cases apart.
std::optional<std::string> ollama(const Env& env, std::string_view method, std::string_view path,
                                  std::string_view body) {
  const UniqueFd fd = connect_loopback(env.model_port);
  if (!fd.valid()) return std::nullopt;
  if (!write_all(fd.get(), request_text(method, path, body))) return std::nullopt;
  const auto raw = read_until_closed(fd.get());
  if (!raw) return std::nullopt;
  const std::string reply = text::lossy(*raw);
  const auto split = reply.find("\r\n\r\n");
  if (split == std::string::npos) return std::nullopt;
  const std::string_view head(reply.data(), split);
  if (head.size() < 12 || !head.starts_with("HTTP/1.1 200")) return std::nullopt;
  return reply.substr(split + 4);
}

std::vector<AppUse> parse_loaded(std::string_view body) {
  std::vector<AppUse> models;
  // Keeps what lies between the first and the last brace, so that text around the JSON doesn't
  // spoil it, such as the size lines around the single chunk of a chunked reply.
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return models;
  const auto doc = json::parse(body.substr(open, close - open + 1), {.duplicates = json::Duplicates::KeepLast});
  if (!doc || !doc->is_object()) return models;
  const auto list = doc->find("models");
  if (list == doc->end() || !list->is_array()) return models;
  for (const auto& m : *list) {
    if (!m.is_object()) continue;
    const auto name = m.find("name");
    if (name == m.end() || !name->is_string()) continue;
    const auto size = m.find("size");
    // A model without a readable size is still listed, with 0 bytes, since `ollama_unload` needs
    // only its name.
    models.push_back(AppUse{name->get<std::string>(), size == m.end() ? 0 : non_negative(*size).value_or(0)});
  }
  return models;
}

std::vector<AppUse> ollama_loaded(const Env& env) {
  const auto body = ollama(env, "GET", "/api/ps", "");
  return body ? parse_loaded(*body) : std::vector<AppUse>{};
}

Result<void> ollama_unload(const Env& env, std::string_view name) {
  // Checked against the live list first, because a generate request for a model that isn't loaded
  // could make the server load it.
  const auto loaded = ollama_loaded(env);
  if (std::none_of(loaded.begin(), loaded.end(), [&](const AppUse& m) { return m.name == name; })) {
    return fail("That model isn't loaded any more.");
  }
  json::Json first = json::Json::object();
  first["keep_alive"] = 0;
  first["model"] = std::string(name);
  // A `keep_alive` of 0 asks the server to drop the model right after the request. Models made
  // only for embeddings refuse generate requests, so a failure here leads to a second try through
  // the embed endpoint.
  if (ollama(env, "POST", "/api/generate", json::compact(first))) return {};
  json::Json second = json::Json::object();
  second["input"] = "";
  second["keep_alive"] = 0;
  second["model"] = std::string(name);
  if (ollama(env, "POST", "/api/embed", json::compact(second))) return {};
  return fail("Ollama didn't answer.");
}

// ---- Backup exclusions ------------------------------------------------------------------------

std::optional<fs::path> skipped_log(const Env& env) { return state::file(env, "time-machine-skipped.txt"); }

std::vector<std::string> skipped(const Env& env) {
  std::vector<std::string> list;
  const auto path = skipped_log(env);
  if (!path) return list;
  const auto content = state::read_private(*path);
  if (!content) return list;
  for (const auto line : text::lines(*content)) {
    // Empty lines are left out; the file ends with a line break after `tm_skip` and may be empty
    // after `tm_unskip`.
    if (!line.empty()) list.emplace_back(line);
  }
  return list;
}

bool time_machine_on(const Env& env) {
  const auto program = tmutil(env);
  if (!program) return false;
  const auto out = run_tmutil(env, *program, {"destinationinfo"}, kDestinationSecs);
  return out && (out->find("Name") != std::string::npos || out->find("ID") != std::string::npos);
}

std::set<std::string> excluded(const Env& env, const std::vector<std::string>& paths) {
  const auto program = tmutil(env);
  if (!program) return {};
  return excluded_by(env, *program, paths);
}

// Offers existing folders that the scan marked as regenerable, of at least 1 MiB, largest first,
// with the folder's path in `name`. With `query` set, those that Time Machine already leaves out
// are removed, at the cost of `tmutil` runs.
std::vector<AppUse> tm_candidates(const Env& env, const model::ScanReport& report, bool query) {
  std::vector<AppUse> out;
  // Without a readable protected list nothing is offered: any folder might be protected.
  const auto protected_set = clean::protected_folders(env);
  if (!protected_set) return out;
  const auto is_protected = [&](const std::string& path) {
    return std::any_of(protected_set->begin(), protected_set->end(),
                       [&](const std::string& folder) { return util::path_under(path, folder); });
  };
  for (const auto& project : report.projects) {
    if (std::any_of(protected_set->begin(), protected_set->end(),
                    [&](const std::string& folder) { return project.path.starts_with(folder); })) {
      continue;
    }
    for (const auto& f : project.findings) {
      if (f.detector != "regenerable_dir" || f.tier != model::Tier::Regenerable || f.bytes < kCandidateBytes ||
          !f.path || is_protected(*f.path)) {
        continue;
      }
      std::error_code ec;
      // The report may be older than the disk, so a folder deleted since the scan is dropped here.
      // The error code form keeps an unreadable path from throwing.
      if (!fs::is_directory(*f.path, ec)) continue;
      out.push_back(AppUse{*f.path, f.bytes});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AppUse& a, const AppUse& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
  });
  out.erase(std::unique(out.begin(), out.end(), [](const AppUse& a, const AppUse& b) { return a.name == b.name; }),
            out.end());
  if (query) {
    std::vector<std::string> paths;
    for (const auto& c : out) paths.push_back(c.name);
    const auto done = excluded(env, paths);
    std::erase_if(out, [&](const AppUse& c) { return done.contains(c.name); });
  }
  return out;
}

Result<std::uint64_t> tm_skip(const Env& env, const std::vector<std::string>& paths) {
  const auto program = tmutil(env);
  if (!program) return fail("Time Machine has no backup disk set up.");
  const auto list_path = skipped_log(env);
  if (!list_path) return fail("No DustPail data folder.");
  auto list = skipped(env);

  std::vector<std::string> folders;
  for (const auto& p : paths) {
    struct stat st{};
    // `lstat` doesn't follow links, so a symbolic link to a folder is left out, as are files and
    // paths that are gone.
    if (listable(p) && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(p);
  }

  std::uint64_t count = 0;
  change_in_batches(env, *program, "addexclusion", folders, [&](const std::string& p, bool now_excluded) {
    if (!now_excluded) return;
    ++count;
    // A path already on the list is counted but not added again, so repeated calls don't grow the
    // file with duplicates.
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
  });

  if (!state::write_private(*list_path, joined(list) + "\n")) return fail("Couldn't write the list for undo.");
  return count;
}

// Takes back the exclusions on the list and gives the number of folders no longer reported as
// excluded. Without `tmutil` nothing is changed and the list stays as it is.
Result<std::uint64_t> tm_unskip(const Env& env) {
  const auto program = tmutil(env);
  if (!program) return 0;
  const auto list_path = skipped_log(env);
  if (!list_path) return fail("No DustPail data folder.");

  std::vector<std::string> present;
  for (const auto& p : skipped(env)) {
    std::error_code ec;
    // Paths that no longer exist are neither passed to `tmutil` nor counted, and they drop off the
    // list when it is rewritten below.
    if (listable(p) && fs::exists(p, ec)) present.push_back(p);
  }

  std::vector<std::string> stays;
  std::uint64_t count = 0;
  change_in_batches(env, *program, "removeexclusion", present, [&](const std::string& p, bool still_excluded) {
    if (still_excluded) {
      // Folders still reported as excluded remain on the list, so a later call tries them again.
      stays.push_back(p);
    } else {
      ++count;
    }
  });

  if (!state::write_private(*list_path, joined(stays))) return fail("Couldn't update the list.");
  return count;
}

}  // namespace dustpail::speed
