#include "core/activity/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <simdjson.h>

#include "core/base/fd.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace dustpail::aiweek {

namespace {

constexpr std::size_t kReadSize = 128 * 1024;
constexpr std::size_t kLineCapacity = 64 * 1024;
constexpr std::size_t kTypeWindow = 1024;
constexpr std::size_t kTypeMax = 64;  // the closing quote lies within this many bytes
constexpr std::uint64_t kDeadlineEvery = 256;

constexpr std::string_view kTypeMarker = "\"type\":\"";
constexpr std::string_view kTimeMarker = "\"timestamp\":\"";

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (from > hay.size()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

// The last occurrence, looked for in windows from the end so a marker near the end of a long
// line is found without scanning the whole line.
std::size_t find_last(std::string_view hay, std::string_view needle) {
  constexpr std::size_t kWindow = 64 * 1024;
  std::size_t end = hay.size();
  while (end >= needle.size()) {
    const std::size_t start = end > kWindow ? end - kWindow : 0;
    const std::string_view window = hay.substr(start, end - start);
    std::size_t last = std::string_view::npos;
    for (std::size_t at = find(window, needle); at != std::string_view::npos; at = find(window, needle, at + 1)) {
      last = at;
    }
    if (last != std::string_view::npos) return start + last;
    if (start == 0) break;
    end = start + needle.size() - 1;  // windows overlap so a marker across their seam is seen
  }
  return std::string_view::npos;
}

std::optional<Millis> ts_at(std::string_view line, std::size_t marker) {
  const std::size_t start = marker + kTimeMarker.size();
  const std::size_t quote = line.find('"', start);
  if (quote == std::string_view::npos) return std::nullopt;
  return parse_ts(line.substr(start, quote - start));
}

// The line's type from its first type marker within the first 1,024 bytes; empty when there
// is none or its value doesn't close within 64 bytes.
std::string_view line_type(std::string_view line) {
  const std::size_t at = find(line.substr(0, std::min(line.size(), kTypeWindow)), kTypeMarker);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + kTypeMarker.size();
  const std::string_view rest = line.substr(start, std::min(line.size() - start, kTypeMax));
  const std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) return {};
  return rest.substr(0, quote);
}

// A top-level text member of a line read as JSON; nothing when the line isn't an object (or
// not valid JSON) or the member isn't text. Only for lines the byte searches can't read.
std::optional<std::string> member_text(std::string_view line, std::string_view key) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(line.data(), line.size(), true).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

// The line's type: the value of its first compact type marker within the first 1,024 bytes.
// A line with no compact marker anywhere was written with spaces (`"type": "user"`), which any
// JSON writer may do; its own top-level type is read from its JSON instead.
std::string type_of(std::string_view line) {
  if (const auto compact = line_type(line); !compact.empty()) return std::string(compact);
  if (find(line, kTypeMarker) != std::string_view::npos) return {};
  return member_text(line, "type").value_or("");
}

// The line's light time; for a line with no compact timestamp marker, its own top-level
// "timestamp" read from its JSON.
std::optional<Millis> time_of(std::string_view line, bool prefer_last) {
  if (auto light = light_ts(line, prefer_last)) return light;
  if (find(line, kTimeMarker) != std::string_view::npos) return std::nullopt;
  const auto text = member_text(line, "timestamp");
  return text ? parse_ts(*text) : std::nullopt;
}

// What a thread keeps for reading logs, reused from file to file: the read buffer, the line
// buffer and the line reader. What a line longer than 1 MiB made them take is given back when
// its file is done.
struct Reading {
  // Lines that lie whole in the read buffer are looked at in place; the spare bytes behind
  // the buffer keep them readable for the parser's wide loads.
  std::unique_ptr<char[]> buf{new char[kReadSize + LineReader::kPadding]()};
  std::string line;
  LineReader reader;

  Reading() { line.reserve(kLineCapacity); }

  void trim() {
    constexpr std::size_t kKeep = 1 << 20;
    if (line.capacity() > kKeep) {
      std::string().swap(line);
      line.reserve(kLineCapacity);
    }
    reader.trim(kKeep);
  }
};

Reading& thread_reading() {
  thread_local Reading reading;
  return reading;
}

// Feeds every line of a file (trailing line feeds and carriage returns removed, empty lines
// left out) to `on_line(line, readable)`, where `readable` is how many bytes from the line's
// start may be read. Checks the deadline before every 256th line.
template <class OnLine>
void each_line(const fs::path& file, const Context& ctx, Reading& reading, OnLine&& on_line) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  char* const buf = reading.buf.get();
  std::string& line = reading.line;
  std::size_t pos = 0, len = 0;
  std::uint64_t count = 0;
  for (;;) {
    line.clear();
    std::string_view view;
    std::size_t readable = 0;
    bool have = false, failed = false;
    for (;;) {
      if (pos == len) {
        ssize_t n;
        do n = ::read(fd.get(), buf, kReadSize);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
          failed = n < 0;
          break;
        }
        pos = 0;
        len = static_cast<std::size_t>(n);
      }
      const char* start = buf + pos;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len - pos));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : len - pos;
      pos += take;
      if (nl && line.empty()) {
        view = std::string_view(start, take);
        readable = kReadSize + LineReader::kPadding - static_cast<std::size_t>(start - buf);
        have = true;
        break;
      }
      line.append(start, take);
      if (nl) break;
    }
    if (!have) {
      // A read error drops the unfinished line; at the end of the file it still counts.
      if (line.empty() || failed) return;
      if (line.capacity() < line.size() + LineReader::kPadding) line.reserve(line.size() + LineReader::kPadding);
      view = line;
      readable = line.capacity();
    }
    if (++count % kDeadlineEvery == 0 && ctx.expired()) {
      ctx.partial.store(true, std::memory_order_relaxed);
      return;
    }
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
    if (!view.empty()) on_line(view, readable);
  }
}

bool valid_utf8(std::string_view line) { return simdjson::validate_utf8(line.data(), line.size()); }

std::string session_of(const fs::path& file, App app) {
  if (app == App::ClaudeCode) {
    const fs::path parent = file.parent_path();
    if (parent.filename() == "subagents") {
      const fs::path session = parent.parent_path().filename();
      if (!session.empty()) return text::path_text(session);
    }
  }
  return text::path_text(file.stem());
}

bool is_subagent_file(const fs::path& file) { return file.parent_path().filename() == "subagents"; }


}  // namespace

std::string_view display_name(App app) { return app == App::ClaudeCode ? "Claude Code" : "Codex"; }

int day_of(const Bounds& b, Millis at) {
  if (at < b.front() || at >= b.back()) return -1;
  return static_cast<int>(std::upper_bound(b.begin(), b.end(), at) - b.begin()) - 1;
}

bool Context::expired() const {
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  return now >= deadline;
}

FileOut FileOut::fresh(App app, std::string session) {
  FileOut out;
  out.app = app;
  out.session = std::move(session);
  return out;
}

std::uint32_t FileOut::cwd(const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return kNoFolder;
  for (std::size_t i = cwds.size(); i-- > 0;) {
    if (cwds[i] == *folder) return static_cast<std::uint32_t>(i);
  }
  cwds.push_back(*folder);
  return static_cast<std::uint32_t>(cwds.size() - 1);
}

bool FileOut::place(const Context& ctx, Millis at) {
  const int d = day_of(ctx.bounds, at);
  if (d < 0) return false;
  days |= std::uint64_t{1} << d;
  if (d >= kWeekFirstDay) return true;
  if (d >= kPrevFirstDay) prev.push_back(at);
  return false;
}

std::optional<Millis> parse_ts(std::string_view text) {
  const auto t = time::parse_rfc3339(text);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::milliseconds>(*t).time_since_epoch().count();
}

std::optional<Millis> light_ts(std::string_view line, bool prefer_last) {
  // The other end is only looked for when the preferred marker's value doesn't read.
  const std::size_t preferred = prefer_last ? find_last(line, kTimeMarker) : find(line, kTimeMarker);
  if (preferred == std::string_view::npos) return std::nullopt;
  if (auto t = ts_at(line, preferred)) return t;
  const std::size_t other = prefer_last ? find(line, kTimeMarker) : find_last(line, kTimeMarker);
  if (other == preferred) return std::nullopt;
  return ts_at(line, other);
}

FileOut claude_file(const fs::path& file, const Context& ctx) {
  if (ctx.expired()) {
    ctx.partial.store(true, std::memory_order_relaxed);
    return FileOut::fresh(App::ClaudeCode, {});
  }
  FileOut out = FileOut::fresh(App::ClaudeCode, session_of(file, App::ClaudeCode));
  const bool subagent = is_subagent_file(file);
  Reading& reading = thread_reading();
  LineReader& reader = reading.reader;
  each_line(file, ctx, reading, [&](std::string_view line, std::size_t readable) {
    const std::string type = type_of(line);
    if (type != "user" && type != "assistant" && type != "system" && type != "message") return;
    if (!valid_utf8(line)) return;
    const auto light = time_of(line, true);
    if (!light || !out.place(ctx, *light)) return;
    auto rec = reader.claude(line, readable);
    if (!rec) {
      out.events.push_back({*light, kNoFolder});
      return;
    }
    Millis at = *light;
    if (rec->timestamp) {
      if (const auto own = parse_ts(*rec->timestamp); own && ctx.in_week(*own)) at = *own;
    }
    const std::uint32_t folder = out.cwd(rec->cwd);
    out.events.push_back({at, folder});
    if (!rec->message) return;
    CcMsg& msg = *rec->message;
    if (rec->type == "assistant") {
      for (auto& path : msg.content.edited) out.edited.insert(std::move(path));
      if (msg.id && msg.model && *msg.model != "<synthetic>") {
        out.replies.insert_or_assign(std::move(*msg.id), Reply{std::move(*msg.model), msg.usage.value_or(CcUsage{})});
      }
    } else if (rec->type == "user") {
      const bool typed = !subagent && !rec->is_meta.value_or(false) && !rec->is_sidechain.value_or(false) &&
                         !rec->is_compact_summary.value_or(false) &&
                         (!rec->origin || rec->origin->kind == "human") && rec->prompt_source != "system" &&
                         msg.content.human;
      if (typed) out.prompts.push_back({at, folder});
    }
  });
  reading.trim();
  return out;
}

FileOut codex_file(const fs::path& file, const Context& ctx) {
  if (ctx.expired()) {
    ctx.partial.store(true, std::memory_order_relaxed);
    return FileOut::fresh(App::Codex, {});
  }
  FileOut out = FileOut::fresh(App::Codex, session_of(file, App::Codex));
  std::uint32_t folder = kNoFolder;
  std::string model;
  bool subagent = false;
  Reading& reading = thread_reading();
  LineReader& reader = reading.reader;
  each_line(file, ctx, reading, [&](std::string_view line, std::size_t readable) {
    const std::string type = type_of(line);
    const bool usage_record = type == "token_usage_record";
    const bool context_line = type == "session_meta" || type == "turn_context";
    if (!usage_record && !context_line && type != "response_item" && type != "event_msg") return;
    if (!valid_utf8(line)) return;
    const auto at = time_of(line, false);
    if (!at) return;
    if (usage_record) {
      if (!ctx.in_week(*at)) return;
      const auto rec = reader.codex(line, readable);
      if (rec && rec->payload && rec->payload->usage) {
        out.output_tokens += rec->payload->usage->output_tokens.value_or(0);
        out.total_tokens += rec->payload->usage->total_tokens.value_or(0);
      }
      return;
    }
    if (!out.place(ctx, *at) && !context_line) return;
    if (type == "event_msg") {
      out.events.push_back({*at, folder});
      return;
    }
    auto rec = reader.codex(line, readable);
    if (!rec || !rec->payload) {
      if (type == "response_item") out.events.push_back({*at, folder});
      return;
    }
    CxPayload& p = *rec->payload;
    if (type == "session_meta") {
      subagent = p.thread_source == "subagent" || p.parent_thread_id.has_value();
      if (p.parent_thread_id) out.session = std::move(*p.parent_thread_id);
      else if (p.id) out.session = std::move(*p.id);
      folder = out.cwd(p.cwd);
    } else if (type == "turn_context") {
      if (p.cwd) folder = out.cwd(p.cwd);
      if (p.model) model = std::move(*p.model);
    } else {
      out.events.push_back({*at, folder});
      if (p.type != "message") return;
      if (p.role == "user") {
        if (!subagent && p.content.human) out.prompts.push_back({*at, folder});
      } else if (p.role == "assistant" && !model.empty()) {
        ++out.models[model];
      }
    }
  });
  reading.trim();
  return out;
}

}  // namespace dustpail::aiweek
