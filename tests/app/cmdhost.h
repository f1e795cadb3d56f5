// tools/cmdhost driven over its pipes, as the browser harness speaks to it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "tests/support/support.h"

extern char** environ;

namespace dustpail::app {

using json::Json;

// One cmdhost in a test world: its HOME and state folder (World::child_env), a plain PATH,
// any extra variables and cmdhost's options ("--tools DIR", "--push-into BARE", "--model-port N").
class CmdHost {
 public:
  // `launcher` (a program by its full path and its arguments) runs cmdhost when given, as
  // strace does; `options` follow cmdhost's own path. `program` is cmdhost's file (a copy of it
  // elsewhere, say).
  explicit CmdHost(const dustpail::testing::World& world,
                   std::vector<std::pair<std::string, std::string>> extra_env = {},
                   std::vector<std::string> options = {},
                   std::vector<std::string> launcher = {},
                   std::string program = DUSTPAIL_CMDHOST) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
    for (auto& [k, v] : world.child_env()) env_text.push_back(k + "=" + v);
    for (auto& [k, v] : extra_env) env_text.push_back(k + "=" + v);
    // A sanitizer build's child reports by the same options (leak suppressions) as its test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env_text.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    launcher.push_back(std::move(program));
    for (auto& o : options) launcher.push_back(std::move(o));
    std::vector<char*> argv;
    for (auto& a : launcher) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = out[0];
  }
  ~CmdHost() {
    if (to_) std::fclose(to_);
    if (from_ >= 0) ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one line and reads lines until the answer with this id; the event lines read on the
  // way are kept.
  Json call(const Json& line) {
    send(line);
    return answer(line["id"]);
  }

  pid_t pid() const { return pid_; }

  // Sends one line without waiting for its answer.
  void send(const Json& line) {
    const std::string text = json::compact(line) + "\n";
    std::fputs(text.c_str(), to_);
    std::fflush(to_);
  }

  // Reads lines until the answer with this id (answers of other ids read on the way are
  // kept for a later `answer`); the event lines read on the way are kept.
  Json answer(const Json& id) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"] == id) {
        Json out = *it;
        answers_.erase(it);
        return out;
      }
    }
    for (;;) {
      auto got = read_line();
      if (!got) return Json("stream ended");
      if (got->contains("event")) {
        keep(*got);
        continue;
      }
      if ((*got)["id"] == id) return *got;
      answers_.push_back(*got);
    }
  }

  // True when the answer with this id was read already, on the way to another one.
  bool answered(const Json& id) const {
    return std::any_of(answers_.begin(), answers_.end(), [&](const Json& a) { return a["id"] == id; });
  }

  // Reads lines until the event of that name has come; answers it (null when the stream
  // ended first). Replies read on the way are kept for `answer`.
  std::optional<Json> wait_event(const std::string& name) {
    for (const auto& e : events) {
      if (e["event"] == name) return e;
    }
    while (auto got = read_line()) {
      if (!got->contains("event")) {
        answers_.push_back(*got);
        continue;
      }
      keep(*got);
      if ((*got)["event"] == name) return *got;
    }
    return std::nullopt;
  }

  // Closes standard input and reads what is left until the end.
  void finish() {
    std::fclose(to_);
    to_ = nullptr;
    while (auto got = read_line()) {
      if (got->contains("event")) keep(*got);
    }
  }

  // The first event of that name not yet taken, reading further lines until it comes ("stream
  // ended" when none does). The event taken leaves `events`; the others stay.
  Json take_event(const std::string& name) {
    for (;;) {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if ((*it)["event"] == name) {
          Json out = *it;
          events.erase(it);
          return out;
        }
      }
      auto got = read_line();
      if (!got) return Json("stream ended");
      if (got->contains("event")) {
        keep(*got);
      } else {
        answers_.push_back(*got);
      }
    }
  }

  // Control lines (the whole list is in app/README.md). Each answers cmdhost's reply line.
  Json confirm(const Json& answer, const Json& id = "c") { return call(control(id, "confirm", {{"answer", answer}})); }
  Json release(const Json& answer, const Json& id = "r") { return call(control(id, "release", {{"answer", answer}})); }
  Json dialog(const Json& answer, const Json& id = "d") { return call(control(id, "dialog", {{"answer", answer}})); }
  // What the doubles saw: {"confirms","opened","notified","clipboard","restarts"}.
  Json log() { return call(control("log", "log"))["value"]; }
  // One pass of a background loop ("digest" or "update") at a local time.
  Json pass(const char* loop, const char* at, const Json& id = "p") {
    return call(control(id, "pass", {{"loop", loop}, {"at", at}}));
  }

  static Json control(const Json& id, const char* name, Json fields = Json::object()) {
    Json line{{"id", id}, {"control", name}};
    for (auto& [k, v] : fields.items()) line[k] = v;
    return line;
  }

  std::vector<Json> events;
  // The names of all events read so far, in the order they came.
  std::vector<std::string> order;

 private:
  void keep(const Json& event) {
    events.push_back(event);
    order.push_back(event["event"].get<std::string>());
  }

  // The next line cmdhost writes. cmdhost answers every line and ends every job with an event,
  // so two minutes of silence means it (or the test) lost one: the wait fails saying what came
  // last, and cmdhost is stopped so the test ends instead of hanging.
  std::optional<Json> read_line() {
    constexpr int kSilenceLimitMs = 120'000;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        auto parsed = json::parse(line);
        EXPECT_TRUE(parsed) << line;
        return parsed ? std::optional<Json>(*parsed) : std::nullopt;
      }
      if (from_ < 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kSilenceLimitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ADD_FAILURE() << "cmdhost wrote nothing for two minutes; events read so far: "
                      << ::testing::PrintToString(order) << "; not yet taken: " << Json(events).dump()
                      << "; unread text: " << pending_;
        ::kill(pid_, SIGKILL);
      }
      char chunk[4096];
      const ssize_t got = ready > 0 ? ::read(from_, chunk, sizeof chunk) : 0;
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      ::close(from_);
      from_ = -1;
      if (pending_.empty()) return std::nullopt;
      pending_ += '\n';  // a last line without its line feed
    }
  }

  std::vector<Json> answers_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  int from_ = -1;
  std::string pending_;  // read from cmdhost, not yet a whole line
};

inline Json request(int id, const char* window, const char* cmd, Json args = Json::object()) {
  return Json{{"id", id}, {"window", window}, {"cmd", cmd}, {"args", std::move(args)}};
}

// The answer lines cmdhost writes for a request or a control line.
inline Json ok(const Json& id, Json value = nullptr) { return Json{{"id", id}, {"ok", true}, {"value", std::move(value)}}; }
inline Json err(const Json& id, const std::string& sentence) {
  return Json{{"id", id}, {"ok", false}, {"error", sentence}};
}
// A refusal of a kind the page acts on: "busy", "cancelled", "used_token" or "stale_token".
inline Json err(const Json& id, const std::string& sentence, const std::string& kind) {
  return Json{{"id", id}, {"ok", false}, {"error", sentence}, {"kind", kind}};
}

// One row of a command table: the request `cmd` with `args` from `window`, and the answer
// wanted: the error sentence when there is one, else the value.
struct Row {
  const char* window;
  const char* cmd;
  Json args;
  Json value = nullptr;
  const char* error = nullptr;
  const char* kind = nullptr;  // the refusal's kind, for those that have one
};

// Sends the rows in order, with ids from `id` on, and checks each answer line. Answers the
// next unused id.
inline int expect_rows(CmdHost& host, const std::vector<Row>& rows, int id = 1) {
  for (const auto& row : rows) {
    const auto got = host.call(request(id, row.window, row.cmd, row.args));
    const Json want = !row.error ? ok(id, row.value) : row.kind ? err(id, row.error, row.kind) : err(id, row.error);
    EXPECT_EQ(got, want) << row.window << " " << row.cmd;
    ++id;
  }
  return id;
}


}  // namespace dustpail::app
