/*
 * Turns requests for something outside the program into calls on the app's `Opener`, and its
 * failures into sentences for the page. A project path has to pass `known_project` before anything
 * is opened; a file inside a project is also checked as text, then resolved on disk and compared
 * with the resolved folder. Ports and the container app belong to no project and skip those
 * checks.
 */
#include "app/commands/open.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "app/state/guards.h"
#include "core/base/text.h"
#include "core/platform/words.h"

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnlyFound = "DustPail only opens projects it found.";
constexpr std::string_view kNotInside = "That file isn't inside the project.";

// Desktop ids of the applications the program hands folders to.
constexpr std::string_view kCursorId = "cursor.desktop";
constexpr std::string_view kCodeId = "code.desktop";
constexpr std::string_view kDockerId = "docker-desktop.desktop";

// A relative path that stays below where it starts: not empty, not absolute, no ".." part.
bool stays_below(std::string_view file) {
  if (file.empty() || file.starts_with('/')) return false;
  std::size_t i = 0;
  // `<=` lets the part after the last slash be looked at too. In "src/../x" the parts are "src",
  // then ".." from 4 to 6, which refuses the path; "a..b" passes, because whole parts are
  // compared.
  while (i <= file.size()) {
    const auto j = std::min(file.find('/', i), file.size());
    if (file.substr(i, j - i) == "..") return false;
    i = j + 1;
  }
  return true;
}

// True when `inner` is `outer` or lies below it, whole components compared.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  // Going by components keeps /w/app2 out of /w/app, which a comparison of string prefixes would
  // let in. An `inner` that ends first lies above `outer`, so it fails.
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

struct Editor {
  std::string_view with, name, desktop_id;  // an empty id: the terminal
};
// The order here is the order `editors_here` answers in. "finder" has no row, so `open_project`
// has to handle it before the lookup, which would answer "Unknown app."
constexpr Editor kEditors[] = {
    {"cursor", "Cursor", kCursorId}, {"vscode", "Visual Studio Code", kCodeId}, {"terminal", "Terminal", ""}};

}  // namespace

std::vector<std::string> editors_here(App& app) {
  std::vector<std::string> out;
  for (const auto& editor : kEditors) {
    if (app.services.opener.has_app(std::string(editor.desktop_id))) out.emplace_back(editor.with);
  }
  return out;
}

Result<void> open_project(App& app, std::string path, std::string with) {
  auto project = known_project(app.env, path, kOnlyFound);
  if (!project) return fail(std::move(project.error()));
  auto& opener = app.services.opener;
  if (with == "finder") {
    // The project's folder itself, on its files, not the folder that holds it.
    if (auto opened = opener.open_path(project->path); !opened) return fail(plain(opened.error(), "open the folder"));
    return {};
  }
  const auto* editor = std::ranges::find(kEditors, with, &Editor::with);
  if (editor == std::end(kEditors)) return fail("Unknown app.");
  const auto opened = editor->desktop_id.empty() ? opener.open_terminal(path)
                                                 : opener.open_app(std::string(editor->desktop_id), path);
  if (!opened) return fail(fmt::format("Couldn't open it in {0}. Is {0} installed?", editor->name));
  return {};
}

Result<void> open_code(App& app, std::string path, std::string file, std::uint32_t line, std::string with) {
  auto project = known_project(app.env, path, kOnlyFound);
  if (!project) return fail(std::move(project.error()));
  if (!stays_below(file)) return fail(std::string(kNotInside));
  std::error_code ec;
  // Both paths are resolved, so a link inside the project that leads out of it shows its real
  // place and fails `within`. `canonical` needs the path to exist, hence the "gone" sentences.
  const auto folder = fs::canonical(path, ec);
  if (ec) return fail("The project folder is gone.");
  const auto resolved = fs::canonical(folder / file, ec);
  if (ec) return fail("That file is gone.");
  struct stat st {};
  // A file of "." passes `stays_below` and `within`, and is stopped here because a folder isn't a
  // regular file.
  if (!within(folder, resolved) || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(std::string(kNotInside));
  }
  if (with == "cursor" || with == "vscode") {
    // Built from the resolved path, so the editor gets the file that was checked, not the path as
    // it was asked for.
    const auto link = fmt::format("{}://file{}:{}", with, text::percent_encode(text::path_text(resolved), "/"), line);
    if (!app.services.opener.open_uri(link)) return fail("Couldn't open it. Is the editor installed?");
    return {};
  }
  if (auto shown = app.services.opener.reveal(resolved.string()); !shown) return fail(reveal_failure(shown.error()));
  return {};
}

Result<void> open_port(App& app, std::uint16_t port) {
  if (port == 0) return fail("No port.");
  if (auto opened = app.services.opener.open_uri(fmt::format("http://localhost:{}", port)); !opened) {
    return fail(plain(opened.error(), "open the browser"));
  }
  return {};
}

Result<void> open_docker(App& app) {
  if (!app.services.opener.open_app(std::string(kDockerId), std::nullopt)) return fail("Couldn't open Docker.");
  return {};
}

std::string reveal_failure(const FileError& error) {
  // An `Other` error without text falls through to the plain sentence, so the page isn't given an
  // empty one.
  if (error.kind == FileError::Kind::Other && !error.text.empty()) return error.text;
  return plain(error, fmt::format("show it in {}", platform::words().file_manager));
}

}  // namespace dustpail::app
