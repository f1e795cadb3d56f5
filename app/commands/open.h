// Commands that open things outside the program: a found project in an editor, the terminal
// or the file manager; one file of it at a line; a local port in the browser; the container
// app. Nothing here runs a shell or an editor's command line: everything goes through the
// `Opener` (URI schemes, desktop ids, the default terminal and browser).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace dustpail::app {

struct App;

// `with`: "cursor", "vscode", "terminal" or "finder".
Result<void> open_project(App& app, std::string path, std::string with);

// The `with` names of the apps open_project can open a project in that are installed here, in
// the order the page offers them ("cursor", "vscode", "terminal").
std::vector<std::string> editors_here(App& app);

// "cursor" and "vscode" open the editor's file link at the line; anything else reveals the file.
Result<void> open_code(App& app, std::string path, std::string file, std::uint32_t line, std::string with);

Result<void> open_port(App& app, std::uint16_t port);

Result<void> open_docker(App& app);

// The sentence for a failed reveal: the opener's own sentence for kind Other (it says what the
// desktop was missing), else the plain sentence for the item's file error.
std::string reveal_failure(const FileError& error);

}  // namespace dustpail::app
