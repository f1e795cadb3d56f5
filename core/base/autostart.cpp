/*
 * Turns starting at login on and off by writing or deleting one desktop entry, and reads that
 * entry back to tell whether it is on. The file itself is the only record, so reading and writing
 * must agree on its path, which both get from entry_path. When switching on, the program's path
 * passes through exec_value before the disk is touched, so a refused path leaves an existing entry
 * as it was.
 */
#include "core/base/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/base/state.h"
#include "core/base/text.h"

namespace dustpail::autostart {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_dir(const Env& env) {
  // A value that is empty or relative is passed over as if the variable were unset, so the folder
  // can't come to depend on the current directory.
  if (auto config = env.var("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
    return fs::path(*config) / "autostart";
  }
  if (!env.home) return std::nullopt;
  return *env.home / ".config" / "autostart";
}

}  // namespace

std::optional<fs::path> entry_path(const Env& env, std::string_view app_id) {
  auto dir = autostart_dir(env);
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}.desktop", app_id);
}

bool enabled(const Env& env, std::string_view app_id) {
  const auto path = entry_path(env, app_id);
  if (!path) return false;
  const auto content = state::read_private(*path);
  if (!content) return false;
  for (auto line : text::lines(*content)) {
    line = text::trim(line);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::optional<std::string> exec_value(const fs::path& program) {
  const std::string& bytes = program.native();
  if (bytes.empty() || bytes.front() != '/' || !text::valid_utf8(bytes)) return std::nullopt;
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; the value's own escaping
  // then doubles every backslash, and '%' is written "%%" (field codes).
  std::string out = "\"";
  for (const char c : bytes) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and be
    // refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes go in front, so a$b is written a\\$b: undoing the value's escapes leaves
      // \$ and undoing the quoting leaves the plain $.
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

FileResult<void> set(const Env& env, std::string_view app_id, std::string_view name, const fs::path& program, bool on) {
  const auto path = entry_path(env, app_id);
  if (!path) return std::unexpected(FileError{FileError::Kind::NotFound, "No home folder."});
  if (!on) {
    // An entry that is already gone counts as removed, so switching off twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(FileError::from_errno(errno));
    return {};
  }
  const auto exec = exec_value(program);
  if (!exec) return std::unexpected(FileError::other("The program's path can't be written into a desktop entry."));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(FileError::from_errno(ec.value()));
  const auto entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n", name,
      *exec);
  return state::write_private(*path, entry);
}

}  // namespace dustpail::autostart
