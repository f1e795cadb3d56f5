// Stand-ins for the safety tests: a fake gh (the hosting service can't be reached here) and a
// git wrapper that logs every command line before handing it to the real git.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace dustpail::testing {

// A `gh` script in a tool folder of its own (mode 0755, so the trust check passes). Each call
// appends its arguments (one per line, then a line "--end--") to calls.log beside it and its
// whole environment to env.log, then runs `body`, a shell fragment that sees the arguments
// as "$@" and "$*".
class FakeGh {
 public:
  FakeGh(const fs::path& dir, const std::string& body) : dir_(dir) {
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0755);
    const std::string script = "#!/bin/sh\n"
                               "here=$(dirname \"$0\")\n"
                               // One write per call: calls made at once don't mix their lines.
                               "call=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end--)\n"
                               "printf '%s\\n' \"$call\" >> \"$here/calls.log\"\n"
                               "env >> \"$here/env.log\"\n"
                               "pwd > \"$here/cwd.log\"\n" +
                               body + "\n";
    write_file(dir_ / "gh", script, 0755);
  }
  const fs::path& dir() const { return dir_; }
  fs::path path() const { return dir_ / "gh"; }

  // Each call's arguments, in call order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::error_code ec;
    if (!fs::exists(dir_ / "calls.log", ec)) return out;
    std::vector<std::string> current;
    std::string text = read_file(dir_ / "calls.log");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto nl = text.find('\n', pos);
      const std::string line = text.substr(pos, nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (line == "--end--") {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return out;
  }
  std::string env_log() const {
    std::error_code ec;
    return fs::exists(dir_ / "env.log", ec) ? read_file(dir_ / "env.log") : std::string();
  }
  std::string cwd_log() const { return read_file(dir_ / "cwd.log"); }

 private:
  fs::path dir_;
};

// A program standing in for git: logs its arguments (one call per line) to `log`, then runs
// /usr/bin/git with them, unless `refuse` (a shell pattern over "$*") matches, when it fails
// at once.
class LoggingGit {
 public:
  LoggingGit(const fs::path& dir, const std::string& refuse = "") : dir_(dir) {
    fs::create_directories(dir_);
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + log().string() + "\"\n";
    if (!refuse.empty()) script += "case \"$*\" in " + refuse + ") exit 1;; esac\n";
    script += "exec /usr/bin/git \"$@\"\n";
    write_file(path(), script, 0755);
  }
  fs::path path() const { return dir_ / "git"; }
  fs::path log() const { return dir_ / "git.log"; }
  // How many logged calls hold the text.
  int count(const std::string& needle) const {
    std::error_code ec;
    if (!fs::exists(log(), ec)) return 0;
    const std::string text = read_file(log());
    int n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto nl = text.find('\n', pos);
      if (text.substr(pos, nl - pos).find(needle) != std::string::npos) ++n;
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return n;
  }
  void clear() const {
    std::error_code ec;
    fs::remove(log(), ec);
  }

 private:
  fs::path dir_;
};

// gh as the backup asks it, answering from files in "state" beside it: "login" holds the
// login (none: not logged in), "repos/OWNER/NAME" the JSON of an existing repository,
// "create-fails" the error text of a failing "repo create"; a made repository is empty,
// private and ours.
inline const std::string kBackupGhBody = R"SH(state="$here/state"
case "$1 $2" in
  "api user")
    [ -f "$state/login" ] || { echo "You are not logged into any GitHub hosts." >&2; exit 1; }
    cat "$state/login"; exit 0;;
  "repo view")
    [ -f "$state/repos/$3" ] || { echo "GraphQL: Could not resolve to a Repository with the name '$3'." >&2; exit 1; }
    cat "$state/repos/$3"; exit 0;;
  "repo create")
    if [ -f "$state/create-fails" ]; then cat "$state/create-fails" >&2; exit 1; fi
    mkdir -p "$(dirname "$state/repos/$3")"
    printf '%s' '{"isEmpty":true,"isPrivate":true,"description":"Backed up from my computer by DustPail"}' > "$state/repos/$3"
    exit 0;;
esac
echo "unknown command $*" >&2; exit 1)SH";

inline const std::string kReusableRepo = R"({"isEmpty":true,"isPrivate":true,"description":"Backed up from my computer by DustPail"})";
inline const std::string kTakenRepo = R"({"isEmpty":false,"isPrivate":true,"description":"Backed up from my computer by DustPail"})";

}  // namespace dustpail::testing
