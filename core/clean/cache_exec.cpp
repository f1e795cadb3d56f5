#include "core/clean/cache_exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/base/spawn.h"
#include "core/base/state.h"
#include "core/base/text.h"
#include "core/base/tool_env.h"
#include "core/base/util.h"
#include "core/platform/platform.h"

namespace dustpail::caches {

namespace {

using namespace std::chrono_literals;

constexpr auto kTermGrace = 3s;
constexpr auto kPipeGrace = 5s;

}  // namespace

json::Json to_json(const Ran& ran) {
  json::Json j = json::Json::object();
  j["text"] = ran.text;
  j["ok"] = ran.ok;
  j["timed_out"] = ran.timed_out;
  return j;
}

Ran exec(const Env& env, const fs::path& tool, const std::vector<std::string>& args, std::chrono::milliseconds limit,
         const fs::path& cwd) {
  // A relative path would be looked up from the working folder the child starts in.
  if (!tool.is_absolute()) return Ran{.text = os_error_text(ENOENT)};
  spawn::Options o;
  o.program = tool.native();
  o.args = args;
  o.cwd = cwd;
  o.clear_env = true;
  o.set_env = util::tool_environment(env, tool);
  o.capture_stdout = true;
  o.capture_stderr = true;
  o.keep_bytes = kKeptOutput;
  o.deadline = spawn::deadline_after(limit);  // none when the clock can't hold it
  o.term_grace = kTermGrace;
  o.pipe_grace = kPipeGrace;
  o.stop = env.stop;

  auto r = spawn::run_or_errno(o);
  if (!r) return Ran{.text = os_error_text(r.error())};
  if (r->timed_out) return Ran{.timed_out = true};
  return Ran{.text = text::lossy(r->out) + text::lossy(r->err), .ok = r->exited_ok()};
}

Result<RunDir> RunDir::make(const Env& env) {
  auto state_dir = state::secure_dir(env);
  if (!state_dir) return fail(state_dir.error());
  // What runs whose process was killed left behind.
  state::sweep_leftovers(*state_dir);
  const auto since_epoch = env.now().time_since_epoch().count();
  const fs::path path =
      *state_dir / fmt::format("run-{}-{}", ::getpid(), since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch));
  if (::mkdir(path.c_str(), 0700) != 0) return fail(fmt::format("can't make a run folder ({})", os_error_text(errno)));
  const auto identity = remove::folder_identity(path);
  if (!identity) {
    ::rmdir(path.c_str());
    return fail(fmt::format("can't make a run folder ({})", os_error_text(ENOTDIR)));
  }
  return RunDir(path, *identity);
}

RunDir::RunDir(RunDir&& other) noexcept
    : path_(std::move(other.path_)), identity_(std::exchange(other.identity_, std::nullopt)) {}

RunDir& RunDir::operator=(RunDir&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    identity_ = std::exchange(other.identity_, std::nullopt);
  }
  return *this;
}

RunDir::~RunDir() { drop(); }

void RunDir::drop() {
  if (!identity_) return;
  // The remover opens every component without following links and checks the folder is still
  // the one made here; whatever else stands at the path is left alone. Failures are ignored.
  (void)remove::tree(path_, identity_);
  identity_.reset();
}

}  // namespace dustpail::caches
